#pragma once

#include "core/records/Models.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// One application of the logged-in user that is running now.
struct RunningApplication {
    // The application's identifier (a Flatpak application ID or the desktop file's ID), when known.
    std::optional<std::string> bundleIdentifier;
    // The name the desktop shows for it, when known.
    std::optional<std::string> localizedName;
    // The executable's path, when it could be read.
    std::optional<std::string> executablePath;

    bool operator==(const RunningApplication&) const = default;
};

// The running applications of the user, in a stable order.
class RunningApplicationsListing {
public:
    virtual ~RunningApplicationsListing() = default;
    virtual std::vector<RunningApplication> runningApplications() = 0;
};

// What the process guard found for one file.
enum class ActivityState {
    inactive,
    // A related application or process runs.
    active,
    // The running applications or the process list could not be read.
    unchecked,
};

// Whether the application or tool related to a file's rule is running.
class ProcessActivityChecking {
public:
    virtual ~ProcessActivityChecking() = default;

    // False when a related process runs or the process list could not be read; true otherwise (or
    // when the record's rule has no related processes). Never throws.
    virtual bool isInactive(const FileRecord& record, const std::stop_token& stop) = 0;
    // The same answer, telling a related process apart from a list that could not be read. The
    // default knows only `isInactive`, and calls every false answer active.
    virtual ActivityState activity(const FileRecord& record, const std::stop_token& stop) {
        return isInactive(record, stop) ? ActivityState::inactive : ActivityState::active;
    }
};

// The user's processes as one pass over a proc folder sees them.
struct ProcProcesses {
    // As `RunningApplicationsListing::runningApplications` answers them.
    std::vector<RunningApplication> applications;
    // One line per process, as `ps -o command=` prints it: the arguments joined by spaces, or the
    // command name in brackets for a process without arguments.
    std::vector<std::string> commandLines;
};

// The running applications of one user read from a proc folder: one entry per process of that user
// (real user id), in the order of their process ids, exact duplicates left out. A process is
// identified by its FLATPAK_ID, else by the desktop file it was launched from (when the launcher
// marked that process itself), and named by that desktop file's Name, else by its executable's file
// name, else by its command name. Unreadable processes are skipped; reads are size-capped and never
// wait on a special file.
class ProcRunningApplications final : public RunningApplicationsListing {
public:
    // The system's /proc and the current user.
    ProcRunningApplications();
    // Another proc folder (tests point it at a fake tree) and user.
    ProcRunningApplications(std::string procRoot, uid_t user);

    std::vector<RunningApplication> runningApplications() override;
    // The running applications and the command lines of the same processes, read in one pass.
    // Throws the std::system_error of a proc folder that cannot be listed.
    ProcProcesses processes() const;

private:
    std::string procRoot_;
    uid_t user_;
};

namespace detail {
struct ActivitySample;
class NameNormalizer;
} // namespace detail

// Whether the application or tool that produces or uses a file's kind of data runs now. A rule with a
// family of related names is active while a running application or a command line of the user's
// processes belongs to that family; four rules take their family from the file's owner (the
// application its cache folder is named after) and compare it fuzzily with the running applications
// first. Rules without a family are always inactive and cost nothing.
//
// Command lines come from `/bin/ps -U UID -ww -o command=` under the timed runner, in the guards' own
// slots (SIGTERM at 3 s, SIGKILL half a second later, deadline 4 s), and are reused for half a second.
// Every doubt counts against the file: ps failing, timing out or being cancelled, or the application
// listing failing, each answered unchecked (a related process found is active). Names are prepared
// for matching once per reading, the owner once per file. Checks run one at a time. The stand-in
// where /proc is not mounted; `ProcProcessActivityChecker` reads the same facts in-process.
class SystemProcessActivityChecker final : public ProcessActivityChecking {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds reuseInterval{500};
    // Bytes of ps output read at most; more counts as a failed read.
    static constexpr std::size_t outputLimit = 16 * 1024 * 1024;

    // The command-line tool and its time limits (tests put a stand-in and shorter limits in place).
    struct Tool {
        std::string executable = "/bin/ps";
        std::chrono::steady_clock::duration terminateAfter = std::chrono::seconds(3);
        std::chrono::steady_clock::duration killGrace = std::chrono::milliseconds(500);
        std::chrono::steady_clock::duration deadline = std::chrono::seconds(4);
    };

    // Over the user's running applications from /proc.
    SystemProcessActivityChecker();
    explicit SystemProcessActivityChecker(std::shared_ptr<RunningApplicationsListing> applications);
    SystemProcessActivityChecker(std::shared_ptr<RunningApplicationsListing> applications, Tool tool,
                                 Clock clock);

    // The related names of a rule, or nothing for a rule without a family (the owner-matched rules
    // have a family of one name, the owner, and answer nothing here).
    static std::optional<std::span<const std::string_view>> family(std::string_view rule);
    static bool isOwnerMatched(std::string_view rule);
    // The name of the application that owns the record's folder, possibly empty.
    static std::string owner(const FileRecord& record);
    // Fuzzy owner matching on the normalized texts, with the alias groups.
    static bool matchesOwner(std::string_view owner, std::string_view application);
    // Whether one command line belongs to the family or to the rule's tool.
    static bool matches(std::string_view command, const std::vector<std::string>& family,
                        std::string_view rule);
    // Lower-cased, then only the letters and numbers kept (in the Unicode sense).
    static std::string normalized(std::string_view text);

    bool isInactive(const FileRecord& record, const std::stop_token& stop) override;
    ActivityState activity(const FileRecord& record, const std::stop_token& stop) override;

    ~SystemProcessActivityChecker() override;

private:
    std::shared_ptr<RunningApplicationsListing> applications_;
    Tool tool_;
    Clock clock_;
    std::mutex mutex_;
    std::unique_ptr<detail::NameNormalizer> normalizer_;
    // The last successful ps output, prepared for matching, and when it was taken.
    std::shared_ptr<const detail::ActivitySample> commands_;
    std::optional<std::chrono::steady_clock::time_point> sampled_;
    // The last successful listing of the running applications, prepared for matching, kept for the
    // same half second as the command lines: a listing reads every process's proc files, which costs
    // far more than one check, and a cleanup asks once per file.
    std::shared_ptr<const detail::ActivitySample> applicationsSample_;
    std::optional<std::chrono::steady_clock::time_point> applicationsSampled_;

    bool listApplications(const std::stop_token& stop);
    bool readCommandLines(const std::stop_token& stop);
};

// The process guard over one pass of the proc folder: the running applications and the command
// lines (from each process's comm and cmdline) of the user's processes are read together under the
// guards' timed slots (deadline 4 s) and reused for half a second; matching is that of
// `SystemProcessActivityChecker` on names prepared once per pass. A proc folder that cannot be read,
// or a pass that does not end in time, answers unchecked for every rule with a family.
class ProcProcessActivityChecker final : public ProcessActivityChecking {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds reuseInterval{500};
    static constexpr std::chrono::seconds deadline{4};

    // One pass over the proc folder (tests give a fake one). It may throw; it runs on another thread
    // and may outlive the check that started it.
    using Reading = std::function<ProcProcesses()>;

    // The system's /proc and the current user.
    ProcProcessActivityChecker();
    ProcProcessActivityChecker(
        Reading read, Clock clock,
        std::chrono::steady_clock::duration limit = ProcProcessActivityChecker::deadline);
    ~ProcProcessActivityChecker() override;

    bool isInactive(const FileRecord& record, const std::stop_token& stop) override;
    ActivityState activity(const FileRecord& record, const std::stop_token& stop) override;

    // Whether a proc folder with process entries is mounted at `procRoot`.
    static bool available(const std::string& procRoot = "/proc");

private:
    Reading read_;
    Clock clock_;
    std::chrono::steady_clock::duration deadline_;
    std::mutex mutex_;
    std::unique_ptr<detail::NameNormalizer> normalizer_;
    std::shared_ptr<const detail::ActivitySample> sample_;
    std::optional<std::chrono::steady_clock::time_point> sampled_;
};

} // namespace brivane
