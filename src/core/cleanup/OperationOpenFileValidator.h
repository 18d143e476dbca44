#pragma once

#include "platform/FileUrl.h"
#include "platform/Process.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace brivane {

// What an open-file check found out about one file. Only `closed` lets the file go on; the others
// say why it is refused.
enum class OpenFileState {
    closed,
    // Some process holds it open (or the answer could not be matched with certainty).
    open,
    // It no longer exists where it was asked about.
    gone,
    // The check could not be made (the tool or the process table could not be read in time).
    unchecked,
};

// One file asked about: where it lies, and the device and inode it had when it was analysed, so that
// a checker that reads the kernel's tables can recognise it without looking its path up.
struct OpenFileQuestion {
    platform::FileUrl url;
    std::int32_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const OpenFileQuestion&) const = default;
};

using OpenFileStates = std::map<platform::FileUrl, OpenFileState>;

// Whether processes hold files open. The cleanup executor refuses a file that is not known to be
// closed; any doubt of an implementation must answer "open" (or "unchecked").
class OpenFileChecking {
public:
    virtual ~OpenFileChecking() = default;

    // True only when no process has the item open.
    virtual bool isClosed(const platform::FileUrl& url, const std::stop_token& stop) = 0;

    // The subset of the locations that no process has open, or nothing when this checker cannot
    // answer a batch (the default), in which case callers ask `isClosed` one file at a time.
    virtual std::optional<std::set<platform::FileUrl>> closedURLs(const std::vector<platform::FileUrl>& urls,
                                                                  const std::stop_token& stop) {
        (void)urls;
        (void)stop;
        return std::nullopt;
    }

    // The state of every asked file (keyed by its URL as asked), or nothing when this checker cannot
    // answer a batch. The default asks `closedURLs` and counts every file not found closed as open.
    virtual std::optional<OpenFileStates> states(const std::vector<OpenFileQuestion>& questions,
                                                 const std::stop_token& stop);
    // One file's state. The default asks `isClosed`.
    virtual OpenFileState state(const OpenFileQuestion& question, const std::stop_token& stop) {
        return isClosed(question.url, stop) ? OpenFileState::closed : OpenFileState::open;
    }
};

// Asks lsof which of up to 32 files some process holds open. One tool run per batch, under the timed
// runner in the guards' own slots with a 4-second deadline; the tool gets SIGTERM after 3 seconds and
// SIGKILL half a second later. Every doubt answers "nothing is known to be closed": the tool did not
// start, ran out of time, was ended by a signal, wrote to standard error, printed more than 4 MiB, or
// named a file that was not asked about. Never answers a batch with nothing, so a validator keeps its
// batches. The stand-in where /proc cannot be read (`ProcOpenFileChecker` reads the same tables
// in-process).
class SystemOpenFileChecker final : public OpenFileChecking {
public:
    static constexpr std::size_t maximumBatch = 32;
    static constexpr std::size_t outputLimit = 4'194'304;

    // The tool and its time limits (tests put a stand-in and shorter limits in their place).
    struct Tool {
        std::string executable = "/usr/bin/lsof";
        std::chrono::steady_clock::duration terminateAfter = std::chrono::seconds(3);
        std::chrono::steady_clock::duration killGrace = std::chrono::milliseconds(500);
        std::chrono::steady_clock::duration deadline = std::chrono::seconds(4);
    };

    SystemOpenFileChecker() = default;
    explicit SystemOpenFileChecker(Tool tool);

    // True only when a tool run over this one file succeeded and found it closed.
    bool isClosed(const platform::FileUrl& url, const std::stop_token& stop) override;
    // The asked files (in the form they were asked) that no process holds open; empty for 0 or more
    // than 32 files without starting the tool.
    std::optional<std::set<platform::FileUrl>> closedURLs(const std::vector<platform::FileUrl>& urls,
                                                          const std::stop_token& stop) override;

    // As `closedURLs`, saying for each file that is not closed why: a run that failed leaves its files
    // unchecked, except a file that the tool reported missing ("status error on PATH: No such file
    // or directory"), which is gone.
    std::optional<OpenFileStates> states(const std::vector<OpenFileQuestion>& questions,
                                         const std::stop_token& stop) override;

    // The run over `urls`: `-w -nP -F0n --` and the paths unchanged, standard output and standard error
    // to pipes, the application's own environment.
    platform::Process::Options toolRun(const std::vector<platform::FileUrl>& urls) const;

    // The answer for a finished run over `requested`.
    static std::set<platform::FileUrl> closedAfter(const std::vector<platform::FileUrl>& requested,
                                                   const platform::Process::Result& run);
    // The state of each requested file after a finished run (nothing for a run that could not be made:
    // every file unchecked).
    static OpenFileStates statesAfter(const std::vector<platform::FileUrl>& requested,
                                      const std::optional<platform::Process::Result>& run);

private:
    Tool tool_;
};

// The open-file questions of one cleanup or purge run. Asking about a file asks the checker about the
// next files of the run in one batch (at most 32) and reuses that answer for half a second, so a run
// over many files starts about one check per 32 files. Once the checker answers a batch with nothing,
// every later question of the run goes to its single-file `isClosed`.
//
// Questions are answered one at a time; a validator may be shared between threads.
class OperationOpenFileValidator {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t maximumBatch = 32;
    static constexpr std::chrono::milliseconds reuseInterval{500};

    explicit OperationOpenFileValidator(OpenFileChecking& checker);
    // With another monotonic clock (tests move time on by hand).
    OperationOpenFileValidator(OpenFileChecking& checker, Clock clock);

    // Whether `url` is known to be closed. `upcoming` lists the files the run asks about next, the asked
    // file first; a file that is not among its first 32 is not in the new batch and so counts as open.
    bool isClosed(const platform::FileUrl& url, const std::vector<platform::FileUrl>& upcoming,
                  const std::stop_token& stop);
    // The same question with each file's analysed identity, answered with the file's state.
    OpenFileState state(const OpenFileQuestion& question, const std::vector<OpenFileQuestion>& upcoming,
                        const std::stop_token& stop);

private:
    OpenFileChecking& checker_;
    Clock clock_;
    std::mutex mutex_;
    bool supportsBatch_ = true;
    // The last batch's answer, one state per URL of the batch.
    OpenFileStates answered_;
    std::optional<std::chrono::steady_clock::time_point> sampled_;
};

} // namespace brivane
