/*
 * Answers the audit's questions by running a tool, reading a small file or testing a path, each
 * under a time limit on a shared worker pool. The caller gets the result, a timeout or a
 * cancellation, while the work itself may run on. The process list is built on the same tool run:
 * it asks ps for the user's processes, turns a timeout or a failed exit into its own message and
 * parses the text.
 */
#include "core/BrivaneError.h"
#include "core/SystemDiagnostics.h"
#include "core/TimedDirectoryReader.h"
#include "platform/Dispatch.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace brivane {

CommandObservation SystemDiagnosticCommandReader::runTool(const std::string& tool,
                                                          const std::vector<std::string>& arguments) {
    platform::Process::Options options;
    options.executable = tool;
    options.arguments = arguments;
    // The C locale keeps the tool's words and number formats the same whatever language the user
    // has set, so the text can be parsed.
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
    // Output cut at the limit is refused as a whole, because a truncated answer could be read as a
    // complete one.
    if (result.outputOverflowed) {
        throw BrivaneError(BrivaneError::Kind::limit);
    }
    // A tool ended by a signal has no exit code, so the signal's number takes its place: one
    // killed by SIGKILL reports 9.
    const int status = result.exitCode ? *result.exitCode : result.terminationSignal.value_or(0);
    return CommandObservation::fromOutput(status, result.standardOutput);
}

CommandObservation SystemDiagnosticCommandReader::read(const std::string& tool,
                                                       const std::vector<std::string>& arguments,
                                                       const std::stop_token& stop) {
    // The body captures copies of the tool and its arguments, since it may still be running after
    // this call has given up and the caller's strings are gone.
    return TimedFileRead::perform(timeout, platform::UtilityPool::shared(), stop,
                                  [tool, arguments] { return runTool(tool, arguments); });
}

std::optional<std::string> SystemDiagnosticCommandReader::readFile(const std::string& path,
                                                                   const std::stop_token& stop) {
    return TimedFileRead::perform(timeout, platform::UtilityPool::shared(), stop,
                                  [path]() -> std::optional<std::string> {
        // O_NOCTTY keeps a terminal device at this path from becoming the controlling terminal of
        // the process.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (descriptor < 0) {
            // ENOTDIR means that a parent in the path is no folder, so the file cannot exist
            // either. Other errors, such as a denied permission, are thrown and not reported as
            // absence.
            if (errno == ENOENT || errno == ENOTDIR) {
                return std::nullopt;
            }
            throw std::system_error(errno, std::generic_category());
        }
        std::string content;
        char buffer[16384];
        for (;;) {
            const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                const int error = errno != 0 ? errno : EIO;
                ::close(descriptor);
                throw std::system_error(error, std::generic_category());
            }
            if (count == 0) {
                break;
            }
            content.append(buffer, static_cast<std::size_t>(count));
            // Checked after each append, so the text can pass the limit by less than one buffer
            // before it is refused, and a file of endless length cannot fill the memory. Reaching
            // the limit exactly is refused too.
            if (content.size() >= outputLimit) {
                ::close(descriptor);
                throw BrivaneError(BrivaneError::Kind::limit);
            }
        }
        ::close(descriptor);
        return content;
    });
}

bool SystemDiagnosticCommandReader::exists(const std::string& path, const std::stop_token& stop) {
    return TimedFileRead::perform(timeout, platform::UtilityPool::shared(), stop, [path] {
        struct ::stat status {};
        // stat follows symbolic links, so a dangling link counts as absent, as does a path that
        // may not be searched.
        return ::stat(path.c_str(), &status) == 0;
    });
}

std::vector<ProcessResourceUsage> ProcessResourceInventory::load(const std::stop_token& stop) {
    CommandObservation observation;
    try {
        // The "=" after each column name leaves its header empty, and with all headers empty ps
        // prints no header line. The numeric user id limits the list to this user's processes.
        observation = SystemDiagnosticCommandReader().read(
            "/bin/ps", {"-U", std::to_string(::getuid()), "-o", "pid=,pcpu=,pmem=,comm="}, stop);
    } catch (const BrivaneError& error) {
        // The reader's own timeout speaks of a folder; the list says what did not answer.
        if (error.kind() == BrivaneError::Kind::readTimeout) {
            throw BrivaneError::denied(std::string(timeoutMessage));
        }
        throw;
    }
    // The reader hands back a non-zero status as a plain result, so it has to be turned into an
    // error here, before the output is parsed.
    if (observation.status != 0) {
        throw BrivaneError::denied(std::string(failureMessage));
    }
    return parse(observation.output);
}

} // namespace brivane
