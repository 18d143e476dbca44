/*
 * Decides which files of a cleanup some process holds open, by running lsof over a batch and
 * judging its exit code, standard error and output. The validator hands the next files of a run to
 * a checker and keeps the answer under its mutex, so later questions within half a second need no
 * new run. In the lsof checker a question goes from `states` through `toolRun` and the timed
 * runner to `statesAfter`, which relies on `closedAfter` for the closed files. Doubt about a run
 * leaves its files open or unchecked, not closed.
 */
#include "core/cleanup/OperationOpenFileValidator.h"

#include "core/io/TimedFileRead.h"
#include "core/records/Json.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace brivane {

std::optional<OpenFileStates> OpenFileChecking::states(const std::vector<OpenFileQuestion>& questions,
                                                       const std::stop_token& stop) {
    std::vector<platform::FileUrl> urls;
    urls.reserve(questions.size());
    for (const auto& question : questions) {
        urls.push_back(question.url);
    }
    const auto closed = closedURLs(urls, stop);
    if (!closed) {
        return std::nullopt;
    }
    OpenFileStates answer;
    for (const auto& url : urls) {
        answer[url] = closed->contains(url) ? OpenFileState::closed : OpenFileState::open;
    }
    return answer;
}

SystemOpenFileChecker::SystemOpenFileChecker(Tool tool) : tool_(std::move(tool)) {}

bool SystemOpenFileChecker::isClosed(const platform::FileUrl& url, const std::stop_token& stop) {
    const auto closed = closedURLs({url}, stop);
    return closed && closed->contains(url);
}

// Open, gone and unchecked files all drop out, so a failed run gives an empty set and not nullopt.
std::optional<std::set<platform::FileUrl>>
SystemOpenFileChecker::closedURLs(const std::vector<platform::FileUrl>& urls, const std::stop_token& stop) {
    std::vector<OpenFileQuestion> questions;
    for (const auto& url : urls) {
        questions.push_back({url});
    }
    std::set<platform::FileUrl> closed;
    const auto answer = states(questions, stop);
    // The dereference holds because each return path of `states` carries a value, a failed run
    // included.
    for (const auto& [url, state] : *answer) {
        if (state == OpenFileState::closed) {
            closed.insert(url);
        }
    }
    return closed;
}

std::optional<OpenFileStates> SystemOpenFileChecker::states(const std::vector<OpenFileQuestion>& questions,
                                                            const std::stop_token& stop) {
    std::vector<platform::FileUrl> urls;
    for (const auto& question : questions) {
        urls.push_back(question.url);
    }
    // No files give an empty map, and 33 different files give 33 unchecked ones, both without a
    // tool run.
    if (urls.empty() || urls.size() > maximumBatch) {
        return statesAfter(urls, std::nullopt);
    }
    try {
        // The operation owns its copies: it may outlive this call after a deadline or a cancel. It
        // takes the stop token along, so a cancel also ends the tool and frees the runner's slot.
        const auto result = TimedFileRead::perform(
            TimedSlots::guards, tool_.deadline, platform::UtilityPool::shared(), stop,
            [options = toolRun(urls), stop] { return platform::Process::run(options, stop); });
        return statesAfter(urls, result);
    } catch (...) {
        // Whatever the runner throws ends here as unchecked files, so the caller gets a state for
        // each file instead of an exception.
        return statesAfter(urls, std::nullopt);
    }
}

OpenFileStates SystemOpenFileChecker::statesAfter(const std::vector<platform::FileUrl>& requested,
                                                  const std::optional<platform::Process::Result>& run) {
    OpenFileStates answer;
    if (!run) {
        for (const auto& url : requested) {
            answer[url] = OpenFileState::unchecked;
        }
        return answer;
    }
    const auto closed = closedAfter(requested, *run);
    // A run that wrote to standard error or did not end normally proves nothing about any file of the
    // batch; one that ended normally and named files says they are open.
    const bool failed = !run->standardError.empty() || run->outputOverflowed || run->outputIncomplete ||
                        run->timedOut || run->cancelled || !run->exitCode ||
                        (*run->exitCode != 0 && *run->exitCode != 1);
    // One missing file spoils the answer for its whole batch: its own message makes it gone, while
    // the others, not proved closed by that run, become unchecked. The path is matched between the
    // fixed words on both sides, so a message about /a/bc does not mark /a/b as gone.
    for (const auto& url : requested) {
        if (closed.contains(url)) {
            answer[url] = OpenFileState::closed;
        } else if (failed && run->standardError.find("status error on " + url.path() +
                                                     ": No such file or directory") != std::string::npos) {
            answer[url] = OpenFileState::gone;
        } else {
            answer[url] = failed ? OpenFileState::unchecked : OpenFileState::open;
        }
    }
    return answer;
}

platform::Process::Options SystemOpenFileChecker::toolRun(const std::vector<platform::FileUrl>& urls) const {
    platform::Process::Options options;
    options.executable = tool_.executable;
    // `-w` keeps warnings off standard error, where a single byte voids the run. `-n` and `-P`
    // spare lookups of host and port names, `-F0n` prints name fields ended by NUL, and `--` keeps
    // a path that begins with a dash from being read as an option.
    options.arguments = {"-w", "-nP", "-F0n", "--"};
    for (const auto& url : urls) {
        options.arguments.push_back(url.path());
    }
    options.standardOutput = platform::Process::Output::pipe;
    options.standardError = platform::Process::Output::pipe;
    options.outputLimit = outputLimit;
    options.terminateAfter = tool_.terminateAfter;
    options.killGrace = tool_.killGrace;
    return options;
}

std::set<platform::FileUrl>
SystemOpenFileChecker::closedAfter(const std::vector<platform::FileUrl>& requested,
                                   const platform::Process::Result& run) {
    // A run that was cut short (timer, cancel, cap) or ended by any signal proves nothing, also when
    // the signal's number is 1.
    if (!run.standardError.empty() || run.outputOverflowed || run.outputIncomplete || run.timedOut ||
        run.cancelled || !run.exitCode) {
        return {};
    }
    // lsof exits with 1 when it did not find some asked file open. Without output that means none
    // is open; with output the names below tell which ones are.
    if (*run.exitCode == 1 && run.standardOutput.empty()) {
        return std::set<platform::FileUrl>(requested.begin(), requested.end());
    }
    if (*run.exitCode != 0 && *run.exitCode != 1) {
        return {};
    }

    // Fields end with a NUL; Debian's lsof also ends each field set with a line feed, which then opens
    // the next piece. Names are compared by their standardized paths (lsof prints a folder without its
    // trailing slash).
    std::set<std::string> open;
    std::string_view output(run.standardOutput);
    while (!output.empty()) {
        const auto end = output.find('\0');
        auto piece = output.substr(0, end);
        // For `p12 NUL LF f3 NUL n/a NUL LF` the pieces, once their line feeds are dropped, are
        // p12, f3, n/a and an empty one, and only n/a yields a path.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (!piece.empty() && piece.front() == '\n') {
            piece.remove_prefix(1);
        }
        if (piece.empty() || piece.front() != 'n') {
            continue;
        }
        piece.remove_prefix(1);
        open.insert(platform::FileUrl::fromPath(json::validUtf8(piece)).standardized().path());
    }
    std::set<std::string> asked;
    for (const auto& url : requested) {
        asked.insert(url.standardized().path());
    }
    // With /a and /b asked, output naming only /a leaves /b closed. Output that also names /c
    // cannot be matched to the question, and exit code 0 without a name contradicts itself, so
    // neither closes a file.
    if (open.empty() ||
        std::any_of(open.begin(), open.end(), [&](const auto& path) { return !asked.contains(path); })) {
        return {};
    }
    std::set<platform::FileUrl> closed;
    for (const auto& url : requested) {
        if (!open.contains(url.standardized().path())) {
            closed.insert(url);
        }
    }
    return closed;
}

OperationOpenFileValidator::OperationOpenFileValidator(OpenFileChecking& checker)
    : OperationOpenFileValidator(checker, [] { return std::chrono::steady_clock::now(); }) {}

OperationOpenFileValidator::OperationOpenFileValidator(OpenFileChecking& checker, Clock clock)
    : checker_(checker), clock_(std::move(clock)) {}

bool OperationOpenFileValidator::isClosed(const platform::FileUrl& url,
                                          const std::vector<platform::FileUrl>& upcoming,
                                          const std::stop_token& stop) {
    std::vector<OpenFileQuestion> questions;
    questions.reserve(upcoming.size());
    for (const auto& next : upcoming) {
        // These questions carry device 0 and inode 0, so a checker that goes by identity, such as
        // `ProcOpenFileChecker`, answers unchecked and the result is false.
        questions.push_back({next});
    }
    return state({url}, questions, stop) == OpenFileState::closed;
}

OpenFileState OperationOpenFileValidator::state(const OpenFileQuestion& question,
                                                const std::vector<OpenFileQuestion>& upcoming,
                                                const std::stop_token& stop) {
    // Held during the checker's run as well: a second thread waits and can then take its answer
    // from the batch just made.
    std::lock_guard lock(mutex_);
    if (!supportsBatch_) {
        return checker_.state(question, stop);
    }
    // An answer 500 ms old still counts, one of 501 ms does not. Unchecked states are reused too,
    // so a failed run is not repeated at once for the same files.
    if (sampled_ && clock_() - *sampled_ <= reuseInterval) {
        if (const auto known = answered_.find(question.url); known != answered_.end()) {
            return known->second;
        }
    }

    // Of 100 upcoming files the first 32 are asked about. When the caller moves on to the 33rd,
    // the lookup above misses and a new batch is asked, even within the half second.
    const auto count = std::min(upcoming.size(), maximumBatch);
    std::vector<OpenFileQuestion> batch(upcoming.begin(),
                                        upcoming.begin() + static_cast<std::ptrdiff_t>(count));
    auto answer = checker_.states(batch, stop);
    if (!answer) {
        supportsBatch_ = false;
        return checker_.state(question, stop);
    }
    // Every URL of the batch has a state; one the checker left out counts as open.
    answered_.clear();
    for (const auto& asked : batch) {
        const auto found = answer->find(asked.url);
        answered_[asked.url] = found == answer->end() ? OpenFileState::open : found->second;
    }
    // Read after the answer arrived: the half second counts from when the answer is known.
    sampled_ = clock_();
    const auto found = answered_.find(question.url);
    return found == answered_.end() ? OpenFileState::open : found->second;
}

} // namespace brivane
