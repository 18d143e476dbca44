#pragma once

#include <string>
#include <vector>

namespace brivane::test {

struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs a tool with only the given environment, in `directory`, feeding `input` and collecting its
// standard output (its standard error is dropped). `status` is the exit status, -1 after a signal.
ToolRun runTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                const std::string& directory, const std::string& input = {});

} // namespace brivane::test
