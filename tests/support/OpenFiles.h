#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brivane::test {

// The number of descriptors open in this process (the entries of /proc/self/fd, not counting the one
// used to list them).
std::size_t openDescriptorCount();

struct OpenDescriptor {
    int descriptor = -1;
    bool closeOnExec = false;
};

// The descriptors of this process open on `path` (compared with the target of /proc/self/fd/N).
std::vector<OpenDescriptor> descriptorsOpenOn(const std::string& path);

// The descriptors of this process open on `folder` or on anything below it.
std::vector<OpenDescriptor> descriptorsOpenBelow(const std::string& folder);

} // namespace brivane::test
