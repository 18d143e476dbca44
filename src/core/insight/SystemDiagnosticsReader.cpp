#include "core/insight/SystemDiagnostics.h"
#include "core/io/TimedFileRead.h"
#include "core/records/BrivaneError.h"
#include "platform/Dispatch.h"
#include "platform/Process.h"
#include "platform/SmallFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

namespace brivane {

CommandObservation SystemDiagnosticCommandReader::runTool(const std::string& tool,
                                                          const std::vector<std::string>& arguments) {
    platform::Process::Options options;
    options.executable = tool;
    options.arguments = arguments;
    options.environment = platform::Process::inheritedEnvironment({{"LC_ALL", "C"}, {"LANG", "C"}});
    options.standardOutput = platform::Process::Output::pipe;
    options.standardError = platform::Process::Output::discard;
    // One byte less than the refused size is kept; the next one ends the tool.
    options.outputLimit = outputLimit - 1;
    options.terminateAfter = terminateAfter;
    // SIGKILL at the caller's deadline: a tool that ignores SIGTERM is reaped then.
    options.killGrace = timeout - terminateAfter;
    // The tool keeps running after a cancellation of its caller, so the run gets no stop token.
    const platform::Process::Result result = platform::Process::run(options);
    if (result.outputOverflowed) {
        throw BrivaneError(BrivaneError::Kind::limit);
    }
    const int status = result.exitCode ? *result.exitCode : result.terminationSignal.value_or(0);
    return CommandObservation::fromOutput(status, result.standardOutput);
}

CommandObservation SystemDiagnosticCommandReader::read(const std::string& tool,
                                                       const std::vector<std::string>& arguments,
                                                       const std::stop_token& stop) {
    return TimedFileRead::perform(timeout, platform::UtilityPool::shared(), stop,
                                  [tool, arguments] { return runTool(tool, arguments); });
}

std::optional<std::string> SystemDiagnosticCommandReader::readFile(const std::string& path,
                                                                   const std::stop_token& stop) {
    return TimedFileRead::perform(
        timeout, platform::UtilityPool::shared(), stop, [path]() -> std::optional<std::string> {
            // As with a tool's output, one byte less than the refused size is kept.
            platform::SmallFile file = platform::readSmallFile(
                path, {.limit = outputLimit - 1, .overflow = platform::SmallFileOptions::Overflow::fail});
            switch (file.failure) {
            case platform::SmallFile::Failure::none:
                return std::move(file.content);
            case platform::SmallFile::Failure::open:
                if (file.error == ENOENT || file.error == ENOTDIR) {
                    return std::nullopt;
                }
                break;
            case platform::SmallFile::Failure::tooLarge:
                throw BrivaneError(BrivaneError::Kind::limit);
            case platform::SmallFile::Failure::status:
            case platform::SmallFile::Failure::notRegular:
            case platform::SmallFile::Failure::read:
                break;
            }
            throw std::system_error(file.error != 0 ? file.error : EIO, std::generic_category());
        });
}

bool SystemDiagnosticCommandReader::exists(const std::string& path, const std::stop_token& stop) {
    return TimedFileRead::perform(timeout, platform::UtilityPool::shared(), stop, [path] {
        struct ::stat status {};
        return ::stat(path.c_str(), &status) == 0;
    });
}

std::vector<ProcessResourceUsage> ProcessResourceInventory::load(const std::stop_token& stop) {
    // The parent's id comes along so that this program's own children (ps itself, above all, busy
    // while it lists) can be left out.
    CommandObservation observation;
    try {
        observation = SystemDiagnosticCommandReader().read(
            "/bin/ps", {"-U", std::to_string(::getuid()), "-o", "pid=,ppid=,pcpu=,pmem=,comm="}, stop);
    } catch (const BrivaneError& error) {
        // The reader's own timeout speaks of a folder; the list says what did not answer.
        if (error.kind() == BrivaneError::Kind::readTimeout) {
            throw BrivaneError::denied(std::string(timeoutMessage));
        }
        throw;
    }
    if (observation.status != 0) {
        throw BrivaneError::denied(std::string(failureMessage));
    }
    return parse(withoutChildrenOf(observation.output, ::getpid()));
}

std::string ProcessResourceInventory::withoutChildrenOf(std::string_view output, std::int64_t parent) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
    std::string kept;
    kept.reserve(output.size());
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        // The first two pieces: the process id, then its parent's.
        std::size_t i = 0;
        while (i < line.size() && isSpace(line[i])) {
            ++i;
        }
        const std::size_t pidEnd =
            std::find_if(line.begin() + static_cast<std::ptrdiff_t>(i), line.end(), isSpace) - line.begin();
        std::size_t j = pidEnd;
        while (j < line.size() && isSpace(line[j])) {
            ++j;
        }
        const std::size_t parentEnd =
            std::find_if(line.begin() + static_cast<std::ptrdiff_t>(j), line.end(), isSpace) - line.begin();
        const std::string_view parentText = line.substr(j, parentEnd - j);
        std::int64_t parentID = 0;
        const auto [stop, error] =
            std::from_chars(parentText.data(), parentText.data() + parentText.size(), parentID);
        if (parentText.empty() || error != std::errc() || stop != parentText.data() + parentText.size()) {
            continue; // not a line of the listing
        }
        if (parentID == parent) {
            continue;
        }
        kept.append(line.substr(0, pidEnd));
        kept.append(line.substr(parentEnd));
        kept.push_back('\n');
    }
    return kept;
}

} // namespace brivane
