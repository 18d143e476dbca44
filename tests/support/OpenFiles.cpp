/*
 * Lists this process's descriptors from /proc/self/fd and, for the path queries, resolves each
 * link and keeps those whose target matches. Each call takes a new snapshot, so descriptors that
 * other threads open or close meanwhile can change the result.
 */
#include "support/OpenFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace brivane::test {
namespace {

std::vector<int> openDescriptors() {
    DIR* stream = ::opendir("/proc/self/fd");
    if (stream == nullptr) {
        throw std::system_error(errno, std::generic_category(), "opendir /proc/self/fd");
    }
    // Listing the folder opens a descriptor itself, which would otherwise be counted.
    const int own = ::dirfd(stream);
    std::vector<int> descriptors;
    while (const dirent* entry = ::readdir(stream)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        int descriptor = std::atoi(entry->d_name);
        if (descriptor != own) {
            descriptors.push_back(descriptor);
        }
    }
    ::closedir(stream);
    return descriptors;
}

} // namespace

std::size_t openDescriptorCount() {
    return openDescriptors().size();
}

// The descriptors whose target `matches`.
template <class Matches> std::vector<OpenDescriptor> descriptorsWhere(Matches matches) {
    std::vector<OpenDescriptor> found;
    for (int descriptor : openDescriptors()) {
        std::string link = "/proc/self/fd/" + std::to_string(descriptor);
        char target[4096];
        ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        // readlink adds no terminator, so the length bounds the text. A descriptor closed since
        // the listing fails here and is skipped.
        if (length < 0 || !matches(std::string_view(target, static_cast<std::size_t>(length)))) {
            continue;
        }
        int flags = ::fcntl(descriptor, F_GETFD);
        found.push_back({descriptor, flags >= 0 && (flags & FD_CLOEXEC) != 0});
    }
    return found;
}

std::vector<OpenDescriptor> descriptorsOpenOn(const std::string& path) {
    return descriptorsWhere([&](std::string_view target) { return target == path; });
}

std::vector<OpenDescriptor> descriptorsOpenBelow(const std::string& folder) {
    return descriptorsWhere([&](std::string_view target) {
        // The slash test keeps siblings out: for folder "/tmp/a", "/tmp/a/x" matches but "/tmp/ab"
        // does not.
        return target == folder ||
               (target.starts_with(folder) && target.size() > folder.size() && target[folder.size()] == '/');
    });
}

} // namespace brivane::test
