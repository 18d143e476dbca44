#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace brivane::platform {

// Runs one child process to its end: posix_spawn of an executable with an argument vector (no shell,
// no search of PATH), an explicit or inherited environment, standard input from a file (/dev/null
// unless given), standard output and standard error each to a pipe or to /dev/null. The child gets
// descriptors 0 to 2 only: every other inherited descriptor is closed in it, whether or not it was
// opened close-on-exec, and its signal mask and dispositions start from the defaults.
//
// The calling thread reads the pipes, runs the kill timer and reaps the child, so a run owns nothing
// but its own locals and may run on any thread, also as an operation of TimedFileRead. The child is
// signalled through a pidfd and reaped before `run` returns, also when `run` throws after the start.
//
// Ending the child: the kill timer, a cancellation through `stop` and output beyond the cap each send
// SIGTERM, and SIGKILL follows `killGrace` later if the child has not ended by then. A child that has
// exited while something it started still holds a pipe open is read for `killGrace` more, then
// `run` returns with what it has.
class Process {
public:
    enum class Output { pipe, discard };

    struct Options {
        // The file to run, as given (an absolute path is expected). It is also the child's argv[0].
        std::string executable;
        // The arguments after argv[0], passed unchanged.
        std::vector<std::string> arguments;
        // "NAME=value" entries; nothing: the environment of this process.
        std::optional<std::vector<std::string>> environment;
        std::string standardInput = "/dev/null";
        Output standardOutput = Output::pipe;
        Output standardError = Output::discard;
        // Bytes kept of each piped stream. One byte more stops the reading of that stream and ends the
        // child.
        std::size_t outputLimit = 4 * 1024 * 1024;
        // SIGTERM this long after the start; nothing: no timer.
        std::optional<std::chrono::steady_clock::duration> terminateAfter;
        // How long after SIGTERM the child gets SIGKILL.
        std::chrono::steady_clock::duration killGrace = std::chrono::milliseconds(500);
    };

    struct Result {
        pid_t pid = -1;
        // Exactly one of the two is present: the code of a normal exit, or the signal that ended it.
        std::optional<int> exitCode;
        std::optional<int> terminationSignal;
        // At most `outputLimit` bytes each; empty for a stream that was not piped.
        std::string standardOutput;
        std::string standardError;
        // A piped stream brought more than `outputLimit` bytes.
        bool outputOverflowed = false;
        // The kill timer fired while the child was running.
        bool timedOut = false;
        // `stop` was requested while the child was running.
        bool cancelled = false;
        // A pipe was still open when the reading stopped (after the exit or because of the cap), so the
        // output may lack its end.
        bool outputIncomplete = false;

        // True only for a normal exit with `code`; a death by a signal never counts.
        bool exitedWith(int code) const { return exitCode && *exitCode == code; }
    };

    // Starts the child and waits for its end. Throws std::system_error when the child cannot be
    // started (the executable or the standard input cannot be opened, no pipe or process is available);
    // nothing runs then.
    static Result run(const Options& options, const std::stop_token& stop = {});

    // This process's environment with each named variable set to the given value (added when missing,
    // every earlier entry of that name replaced), in the order of the environment.
    static std::vector<std::string>
    inheritedEnvironment(const std::vector<std::pair<std::string, std::string>>& replacing = {});
};

} // namespace brivane::platform
