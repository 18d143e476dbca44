/*
 * Runs a child program, optionally capturing its output, under a time limit, an output cap and
 * cancellation. The run call describes the child's descriptors and signal state, spawns it and
 * hands the pid to an owner that kills and reaps it if an exception cuts the call short. One poll
 * loop then watches the pipes, the child's exit and a wake-up descriptor. Timeout, overflow and
 * cancellation share one path, SIGTERM and later SIGKILL, and after the exit the pipes get a last
 * grace period. Building an environment list for a child is a separate helper.
 */
#include "platform/Process.h"

#include "platform/FileDescriptor.h"

#include "platform/SystemError.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace brivane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Both ends stay empty for a stream that is not captured, which run later uses to tell the cases
// apart.
struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// A pipe whose two ends close on exec; the reading end (ours) does not block.
Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throwSystemError(errno);
    }
    Pipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
    // Set on the reading end alone: asking pipe2 for it would make the child's output non-blocking
    // too, and programs seldom expect that.
    const int flags = ::fcntl(pipe.read.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.read.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throwSystemError(errno);
    }
    return pipe;
}

// Called through syscall, so it does not depend on a C library wrapper. It gives -1 where the
// kernel refuses, and run then falls back to looking at the child every 10 ms.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Owns the list of descriptor changes that the child makes before it executes the program. They
// are carried out in the order in which they were added, so the order of the calls in run matters.
class SpawnActions {
public:
    SpawnActions() {
        if (const int error = ::posix_spawn_file_actions_init(&actions_); error != 0) {
            throwSystemError(error);
        }
    }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    void open(int fd, const std::string& path, int flags) {
        // The mode is 0, so the flags must not include O_CREAT.
        check(::posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0));
    }
    void dup2(int from, int to) { check(::posix_spawn_file_actions_adddup2(&actions_, from, to)); }
    void closeFrom(int fd) { check(::posix_spawn_file_actions_addclosefrom_np(&actions_, fd)); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    // The posix_spawn family returns its error number instead of setting errno.
    static void check(int error) {
        if (error != 0) {
            throwSystemError(error);
        }
    }
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    // Default dispositions and an empty mask: an ignored SIGPIPE or a blocked SIGTERM of this process
    // must not carry over into the child.
    SpawnAttributes() {
        if (const int error = ::posix_spawnattr_init(&attributes_); error != 0) {
            throwSystemError(error);
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        int error = ::posix_spawnattr_setsigmask(&attributes_, &none);
        if (error == 0) {
            error = ::posix_spawnattr_setsigdefault(&attributes_, &all);
        }
        if (error == 0) {
            // The mask and the default set take effect only when these flags name them.
            error = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        // A destructor does not run for an object whose constructor throws, so the attributes are
        // released by hand.
        if (error != 0) {
            ::posix_spawnattr_destroy(&attributes_);
            throwSystemError(error);
        }
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Builds the null-terminated array that exec-style calls expect; three strings give four pointers.
// The pointers borrow from the strings, which must outlive the result and stay unchanged.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (const auto& text : strings) {
        result.push_back(const_cast<char*>(text.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

// Milliseconds until `due` for poll, rounded up so that a wake-up is never early; -1 without a due
// time.
int pollTimeout(std::optional<Clock::time_point> due) {
    if (!due) {
        return -1;
    }
    const auto now = Clock::now();
    if (*due <= now) {
        return 0;
    }
    // A remaining 1.2 ms becomes 2; rounding down would wake the loop before the deadline and make
    // it poll again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    // A wait beyond the range of int is cut to INT_MAX; the loop then wakes, finds nothing due and
    // computes the rest anew.
    return static_cast<int>(std::min<std::int64_t>(wait, INT_MAX));
}

// A missing time means "no deadline", so it loses to one that is set; the result is missing only
// when both are.
std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return std::min(*a, *b);
}

Clock::time_point after(Clock::time_point start, Clock::duration duration) {
    // Saturates instead of overflowing for a huge duration.
    if (duration >= Clock::time_point::max() - start) {
        return Clock::time_point::max();
    }
    return start + duration;
}

// One piped stream of the child, read until its end or the cap.
struct Stream {
    FileDescriptor fd;
    // Points into the Result of run, which outlives the stream.
    std::string* sink = nullptr;
    std::size_t limit = 0;

    // Reads what is available. False when the stream has ended or went over the cap (then it is
    // closed); `overflowed` tells which.
    bool drain(bool& overflowed) {
        std::array<char, 65536> buffer;
        while (true) {
            const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
            if (count > 0) {
                // Cannot wrap, because no more than the remaining room is ever appended. With a
                // limit of 100 and 90 bytes held, a read of 25 keeps 10 and overflows, while a
                // read of exactly 10 fills the sink without overflowing.
                const auto room = limit - sink->size();
                const auto received = static_cast<std::size_t>(count);
                sink->append(buffer.data(), std::min(room, received));
                if (received > room) {
                    overflowed = true;
                    fd.reset();
                    return false;
                }
                continue;
            }
            if (count == 0) {
                fd.reset();
                return false;
            }
            if (errno == EINTR) {
                continue;
            }
            // The pipe is empty but still has a writer, so the stream stays open for the next
            // poll.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            // A read error ends the stream like its end.
            fd.reset();
            return false;
        }
    }
};

// The started child: signalled through its pidfd, and reaped by the destructor when `run` leaves early.
class Child {
public:
    Child(pid_t pid, FileDescriptor pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    ~Child() {
        if (!reaped_) {
            // SIGKILL cannot be caught or ignored, so the wait that follows does not depend on the
            // child's cooperation.
            signal(SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const noexcept { return pid_; }
    int pidfd() const noexcept { return pidfd_.get(); }
    bool reaped() const noexcept { return reaped_; }

    void signal(int number) {
        // Once reaped, the pid may belong to an unrelated process.
        if (reaped_) {
            return;
        }
        if (pidfd_) {
            pidfdSendSignal(pidfd_.get(), number);
        } else {
            // Without a pidfd the pid is still safe to signal: it cannot be reused before it is reaped,
            // and only this object reaps it.
            ::kill(pid_, number);
        }
    }

    // Reaps the child if it has ended; true once reaped.
    bool reap(bool block, Process::Result& result) {
        if (reaped_) {
            return true;
        }
        int status = 0;
        pid_t answer;
        do {
            answer = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        } while (answer < 0 && errno == EINTR);
        // Only the non-blocking form returns 0, which means that the child is still running.
        if (answer == 0) {
            return false;
        }
        if (answer < 0) {
            // Someone else reaped it (SIGCHLD ignored by the application): its status is lost.
            reaped_ = true;
            throwSystemError(errno);
        }
        // From here on the destructor neither signals nor waits.
        reaped_ = true;
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.terminationSignal = WTERMSIG(status);
        }
        pidfd_.reset();
        return true;
    }

private:
    pid_t pid_;
    FileDescriptor pidfd_;
    bool reaped_ = false;
};

} // namespace

// Returns when the child is reaped and each captured stream has closed, or when the grace period
// after the exit runs out. Failures of system calls are thrown, while timeout, cancellation and
// overflow are reported in the result.
Process::Result Process::run(const Options& options, const std::stop_token& stop) {
    Result result;
    SpawnActions actions;
    actions.open(STDIN_FILENO, options.standardInput, O_RDONLY);

    Pipe outputPipe;
    Pipe errorPipe;
    if (options.standardOutput == Output::pipe) {
        outputPipe = makePipe();
        actions.dup2(outputPipe.write.get(), STDOUT_FILENO);
    } else {
        actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    }
    if (options.standardError == Output::pipe) {
        errorPipe = makePipe();
        actions.dup2(errorPipe.write.get(), STDERR_FILENO);
    } else {
        actions.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    }
    // Must come after the dup2 actions, whose source descriptors lie in the range closed here.
    actions.closeFrom(STDERR_FILENO + 1);
    SpawnAttributes attributes;

    // Wakes the loop below when `stop` is requested.
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        throwSystemError(errno);
    }

    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(options.arguments.size() + 1);
    // By convention the first argument is the program itself.
    argumentStrings.push_back(options.executable);
    argumentStrings.insert(argumentStrings.end(), options.arguments.begin(), options.arguments.end());
    auto argv = pointers(argumentStrings);
    std::vector<char*> envp;
    // A given but empty list yields just the terminator, so the child gets an empty environment;
    // only an absent list passes on this process's own.
    if (options.environment) {
        envp = pointers(*options.environment);
    }

    pid_t pid = -1;
    // Unlike posix_spawnp this does not search PATH, so the executable must be given as a path.
    const int spawnError = ::posix_spawn(&pid, options.executable.c_str(), actions.get(), attributes.get(),
                                         argv.data(), options.environment ? envp.data() : environ);
    if (spawnError != 0) {
        throwSystemError(spawnError);
    }
    const auto started = Clock::now();
    // Takes ownership right after the spawn, so that a throw further down cannot leave the child
    // running or as a zombie. The pid is still valid for pidfd_open, even if the child has already
    // ended, because nothing here has reaped it.
    Child child(pid, FileDescriptor(pidfdOpen(pid)));
    result.pid = pid;
    // Only the child writes to the pipes now: their ends arrive at EOF when it (and whatever it started)
    // is done.
    outputPipe.write.reset();
    errorPipe.write.reset();

    std::vector<Stream> streams;
    if (outputPipe.read) {
        streams.push_back(Stream{std::move(outputPipe.read), &result.standardOutput, options.outputLimit});
    }
    if (errorPipe.read) {
        streams.push_back(Stream{std::move(errorPipe.read), &result.standardError, options.outputLimit});
    }

    const int wakeFd = wake.get();
    // Runs on the thread that requests the stop, or right here if that has already happened. It is
    // declared after the eventfd and so destroyed before it; the destructor waits for a callback
    // running on another thread, which keeps the write from hitting a closed descriptor.
    std::stop_callback onStop(stop, [wakeFd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    });

    std::optional<Clock::time_point> terminateAt;
    if (options.terminateAfter) {
        terminateAt = after(started, *options.terminateAfter);
    }
    // Set by the first SIGTERM, whereas readUntil is set once the child is reaped. With a limit of
    // 5 s and a grace of 2 s, SIGTERM goes out at 5 s, SIGKILL at 7 s, and pipes still held open
    // are read until about 2 s after the exit.
    std::optional<Clock::time_point> killAt;
    std::optional<Clock::time_point> readUntil;
    bool terminating = false;

    const auto terminate = [&] {
        // Several causes can meet, but only the first sends SIGTERM and starts the grace period.
        // Clearing terminateAt also keeps a run that is already being stopped from being marked as
        // timed out later.
        if (terminating || child.reaped()) {
            return;
        }
        terminating = true;
        terminateAt.reset();
        child.signal(SIGTERM);
        killAt = after(Clock::now(), options.killGrace);
    };

    while (true) {
        const bool open =
            std::any_of(streams.begin(), streams.end(), [](const Stream& s) { return bool(s.fd); });
        // Both are needed: the child may close its output long before it exits, and a process it
        // started may keep the pipes open after it.
        if (child.reaped() && !open) {
            break;
        }
        if (readUntil && Clock::now() >= *readUntil) {
            // What is already in the pipes still counts; only a writer that keeps them open is cut off.
            for (auto& stream : streams) {
                bool overflowed = false;
                if (stream.fd && !stream.drain(overflowed) && overflowed) {
                    result.outputOverflowed = true;
                }
            }
            result.outputIncomplete =
                std::any_of(streams.begin(), streams.end(), [](const Stream& s) { return bool(s.fd); });
            break;
        }

        std::vector<pollfd> fds;
        std::vector<Stream*> polled;
        for (auto& stream : streams) {
            if (stream.fd) {
                // Streams go in first, so that an index into polled is also the index into fds.
                fds.push_back(pollfd{stream.fd.get(), POLLIN, 0});
                polled.push_back(&stream);
            }
        }
        // SIZE_MAX stands for "not polled".
        std::size_t pidfdIndex = SIZE_MAX;
        if (!child.reaped() && child.pidfd() >= 0) {
            pidfdIndex = fds.size();
            fds.push_back(pollfd{child.pidfd(), POLLIN, 0});
        }
        std::size_t wakeIndex = SIZE_MAX;
        // The eventfd is never read and stays readable once written; polling it after the
        // cancellation would make the loop spin.
        if (!child.reaped() && !result.cancelled) {
            wakeIndex = fds.size();
            fds.push_back(pollfd{wakeFd, POLLIN, 0});
        }

        auto due = earliest(earliest(terminateAt, killAt), readUntil);
        if (!child.reaped() && child.pidfd() < 0) {
            // Without a pidfd the exit is noticed by looking now and then.
            due = earliest(due, Clock::now() + std::chrono::milliseconds(10));
        }
        const int ready = ::poll(fds.data(), fds.size(), pollTimeout(due));
        // After EINTR the revents hold no answer, so the checks below demand a positive count,
        // while the deadlines are still examined.
        if (ready < 0 && errno != EINTR) {
            throwSystemError(errno);
        }

        for (std::size_t index = 0; index < polled.size(); ++index) {
            // Any event leads to a read, not just POLLIN, because the end of a pipe may show up as
            // POLLHUP alone.
            if (ready > 0 && fds[index].revents != 0) {
                bool overflowed = false;
                if (!polled[index]->drain(overflowed) && overflowed) {
                    result.outputOverflowed = true;
                    terminate();
                }
            }
        }
        if (ready > 0 && wakeIndex < fds.size() && fds[wakeIndex].revents != 0) {
            result.cancelled = true;
            terminate();
        }

        const auto now = Clock::now();
        if (terminateAt && now >= *terminateAt && !child.reaped()) {
            result.timedOut = true;
            terminate();
        }
        if (killAt && now >= *killAt && !child.reaped()) {
            // Cleared so that a deadline in the past does not turn each following poll into a zero
            // timeout while the exit is awaited.
            killAt.reset();
            child.signal(SIGKILL);
        }
        const bool exited = pidfdIndex < fds.size() && ready > 0 && fds[pidfdIndex].revents != 0;
        // A readable pidfd means that the child has ended, so the blocking wait returns promptly;
        // without a pidfd the wait must not block.
        if (!child.reaped() && (exited || child.pidfd() < 0) && child.reap(exited, result)) {
            // Neither signal has a target any more, and a leftover deadline would keep shortening
            // the poll timeout.
            terminateAt.reset();
            killAt.reset();
            readUntil = after(Clock::now(), options.killGrace);
        }
    }
    if (result.outputOverflowed) {
        // Bytes beyond the cap were dropped, so the captured text is not the whole output.
        result.outputIncomplete = true;
    }
    return result;
}

// Walks this process's environment and swaps in the new values where the names occur, then appends
// the names that were not there. With A=1, B=2, A=3 and replacements A=9 and C=4 the result is
// A=9, B=2, C=4: a replaced name that occurs twice keeps only its first place.
std::vector<std::string>
Process::inheritedEnvironment(const std::vector<std::pair<std::string, std::string>>& replacing) {
    std::vector<std::string> result;
    std::vector<bool> placed(replacing.size(), false);
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // An entry without "=" counts as a name in full.
        const auto name = text.substr(0, text.find('='));
        const auto match = std::find_if(replacing.begin(), replacing.end(),
                                        [&](const auto& pair) { return pair.first == name; });
        if (match == replacing.end()) {
            result.emplace_back(text);
            continue;
        }
        const auto index = static_cast<std::size_t>(match - replacing.begin());
        if (!placed[index]) {
            placed[index] = true;
            result.push_back(match->first + "=" + match->second);
        }
    }
    for (std::size_t index = 0; index < replacing.size(); ++index) {
        if (!placed[index]) {
            result.push_back(replacing[index].first + "=" + replacing[index].second);
        }
    }
    return result;
}

} // namespace brivane::platform
