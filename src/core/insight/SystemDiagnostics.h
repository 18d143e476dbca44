#pragma once

#include "core/records/Enum.h"
#include "platform/Date.h"
#include "platform/FileUrl.h"
#include "platform/ProcessInfo.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// ---- System command reader ----

// One system tool's answer: its exit status and its standard output as text (UTF-8 with invalid
// sequences replaced by U+FFFD, leading and trailing whitespace removed).
struct CommandObservation {
    std::int32_t status = 0;
    std::string output;

    // The observation of raw output bytes: invalid UTF-8 replaced, then whitespace and line breaks
    // (Unicode's, not only ASCII's) removed at both ends.
    static CommandObservation fromOutput(std::int32_t status, std::string_view bytes);

    bool operator==(const CommandObservation&) const = default;
};

// Where the security audit reads its sources: a tool run, or a small file read under the same limits.
// Tests put a fake in its place. Every operation blocks the calling worker thread.
class DiagnosticCommandReading {
public:
    virtual ~DiagnosticCommandReading() = default;

    // Runs the tool at the absolute path `tool` with `arguments`, passed one by one without a shell.
    // A non-zero exit status or an empty output is a result, not an error. Throws the launch error
    // (std::system_error), BrivaneError::limit or readTimeout, or CancellationError.
    virtual CommandObservation read(const std::string& tool, const std::vector<std::string>& arguments,
                                    const std::stop_token& stop) = 0;

    // The bytes of a small file, unchanged (not decoded, not trimmed); nullopt when nothing exists at
    // `path` (ENOENT, ENOTDIR). Throws std::system_error for any other failure, BrivaneError::limit
    // for 4 MiB or more, BrivaneError::readTimeout, or CancellationError.
    virtual std::optional<std::string> readFile(const std::string& path, const std::stop_token& stop) = 0;

    // Whether something exists at `path` (stat() succeeds). Throws BrivaneError::limit or
    // readTimeout, or CancellationError.
    virtual bool exists(const std::string& path, const std::stop_token& stop) = 0;
};

// Runs one system tool as a child process under strict limits and hands back its exit status and
// output; it never interprets what the tool prints. Holds no state; create one freely.
//
// The tool at the given absolute path runs with the given arguments (no shell, no search of PATH), its
// standard output on a pipe, standard error and standard input on /dev/null, and this process's
// environment with LC_ALL and LANG set to "C". It is asked to terminate (SIGTERM) 6 seconds after its
// launch and killed (SIGKILL) and reaped 2 seconds later, so a tool that ignores the request does not
// keep its slot of the timed runner. The run goes through the timed blocking runner on the utility
// pool with an 8-second deadline. Reading stops once the output reaches 4,194,304 bytes: the tool is
// ended and the call fails with BrivaneError::limit, so a tool that prints without end costs no more
// memory than that. A tool ended by a signal answers with the signal's number as its status.
//
// A cancellation answers the caller at once; a tool already launched runs on until it ends or its
// timer stops it. Small files are read under the same deadline and size limit.
class SystemDiagnosticCommandReader final : public DiagnosticCommandReading {
public:
    static constexpr std::chrono::seconds terminateAfter{6};
    static constexpr std::chrono::seconds timeout{8};
    // Output of this many bytes or more is refused.
    static constexpr std::size_t outputLimit = 4'194'304;

    CommandObservation read(const std::string& tool, const std::vector<std::string>& arguments,
                            const std::stop_token& stop) override;
    std::optional<std::string> readFile(const std::string& path, const std::stop_token& stop) override;
    bool exists(const std::string& path, const std::stop_token& stop) override;

    // The launch routine itself, on the calling thread and without the runner's deadline: launch, wait
    // under the termination timer and the size limit, decode. Throws the launch error or
    // BrivaneError::limit.
    static CommandObservation runTool(const std::string& tool, const std::vector<std::string>& arguments);
};

// ---- Security audit ----

enum class SecurityFindingState { passed, review, unknown, information };

template <> struct EnumTable<SecurityFindingState> {
    static constexpr std::array<std::string_view, 4> names{"passed", "review", "unknown", "information"};
};

// One result of the security audit: a tool check (id "filevault", "gatekeeper", "sip", "firewall",
// "updates") or a folder check (id = the folder's path).
struct SecurityFinding {
    std::string id;
    // Localisation key of the title ("security." followed by the check's id, or "security.permissions").
    std::string titleKey;
    SecurityFindingState state = SecurityFindingState::unknown;
    // What the verdict rests on: a source's trimmed output, or a folder's path with its permission bits.
    std::string evidence;
    // Localisation key of the advice shown with the finding.
    std::string actionKey;
    // Where the user can review the setting; empty when the system has no such place.
    std::string settingsURL;
    // Localisation key of what was missing for a verdict, given with every unknown tool check ("no
    // AppArmor or SELinux status", "not booted with EFI", ...); empty otherwise.
    std::string reasonKey{};

    bool operator==(const SecurityFinding&) const = default;
};

struct SecurityAuditReport {
    // The moment the audit finished.
    platform::Date date;
    // Tool checks in their fixed order, then the folder checks in theirs.
    std::vector<SecurityFinding> findings;
    // The audit was cancelled: tool checks not yet started are missing.
    bool cancelled = false;

    bool operator==(const SecurityAuditReport&) const = default;
};

// The read-only local check of the machine's protections: five checks of the system's settings, each
// read through the reader, then the permissions of four folders from which software is installed or
// started. It changes nothing and sends nothing anywhere.
//
// Checks, in this order (the finding's title key is "security." followed by the id):
// - "filevault", disk encryption: `lsblk -J -o NAME,TYPE,MOUNTPOINTS`; passed when the device mounted
//   at "/" has a "crypt" device on its chain, review when lsblk lists "/" without one, else unknown;
// - "gatekeeper", application confinement: AppArmor's "enabled" parameter ("y" passed, "n" review),
//   else SELinux's "enforce" ("1" passed, "0" review); unknown when neither exists;
// - "sip", Secure Boot: the SecureBoot EFI variable (4 attribute bytes, then the value): 1 passed, 0
//   review; unknown without EFI or when unreadable;
// - "firewall": "ENABLED=" of ufw's configuration ("yes" passed, "no" review), else
//   `firewall-cmd --state` ("running" passed; "not running" or its not-running exit status review);
//   unknown when neither is installed;
// - "updates", automatic security updates: `apt-config dump APT::Periodic::Unattended-Upgrade`; passed
//   for the value "1" with the unattended-upgrade tool present, review for "0", no value, or the tool
//   missing; unknown without apt-config.
// Texts are compared lower-cased. A source that fails (launch error, limit, timeout, cancellation)
// makes its check unknown with empty evidence; a tool's non-zero exit status, or an empty answer where
// a value is expected, makes it unknown with the output as evidence. Every unknown tool check carries
// the key of its reason: the tool or file that is missing, or the answer that could not be used.
//
// The disk encryption's evidence, once lsblk names the device mounted at "/", is that device's chain
// from the disk down, one "NAME TYPE" per device joined by " → ", then " /" ("vda disk /",
// "nvme0n1 disk → nvme0n1p3 part → root crypt /"); otherwise lsblk's answer as it came.
//
// Folder checks run in every case, also after a cancellation: an lstat snapshot of each folder (a
// symbolic link is judged by its own bits) gives review when others may write to it and passed
// otherwise, with the evidence "PATH · MODE" (the nine permission bits in octal, "755"); a folder that
// cannot be examined is unknown with its path alone as evidence. There are no settings links.
class SecurityAuditEngine {
public:
    static constexpr std::string_view permissionsTitleKey = "security.permissions";
    static constexpr std::string_view permissionsActionKey = "security.permissions.action";
    static constexpr std::string_view permissionsUnknownKey = "security.permissions.unknown";

    // Reasons of unknown tool checks.
    // The source failed, hit a limit or did not answer in time.
    static constexpr std::string_view reasonFailed = "security.reason.failed";
    // The tool ended with an error status.
    static constexpr std::string_view reasonStatus = "security.reason.status";
    // The answer is none that the check knows.
    static constexpr std::string_view reasonUnexpected = "security.reason.unexpected";
    static constexpr std::string_view reasonNoLsblk = "security.filevault.missing";
    static constexpr std::string_view reasonNoRootDevice = "security.filevault.noRoot";
    static constexpr std::string_view reasonNoConfinement = "security.gatekeeper.none";
    static constexpr std::string_view reasonNoEfi = "security.sip.noEfi";
    static constexpr std::string_view reasonNoSecureBootVariable = "security.sip.unreadable";
    static constexpr std::string_view reasonNoFirewall = "security.firewall.none";
    static constexpr std::string_view reasonNoUfwSetting = "security.firewall.noKey";
    static constexpr std::string_view reasonNoAptConfig = "security.updates.none";

    // The folders examined: /usr/share/applications, /etc/xdg/autostart, /etc/systemd/system and the
    // home's .config/autostart.
    static std::vector<platform::FileUrl> auditedFolders(const platform::FileUrl& home);

    // An engine around `reader`, examining the audited folders of the user's home.
    explicit SecurityAuditEngine(std::shared_ptr<DiagnosticCommandReading> reader);
    // The same with another list of folders (tests examine fixture folders).
    SecurityAuditEngine(std::shared_ptr<DiagnosticCommandReading> reader,
                        std::vector<platform::FileUrl> folders);

    // Runs all checks on the calling worker thread and returns the report; never throws. When `stop`
    // is requested, the checks not yet started are skipped, the folder checks still run and the report
    // is marked cancelled.
    SecurityAuditReport audit(const std::stop_token& stop = {}) const;

    // The code-signature verdict of an application bundle. Linux has no platform code-signature check,
    // so the answer is always unknown.
    static SecurityFindingState verifyApplication(const platform::FileUrl& bundle,
                                                  const std::stop_token& stop = {});

private:
    std::shared_ptr<DiagnosticCommandReading> reader_;
    std::vector<platform::FileUrl> folders_;
};

// ---- Resource monitor and process list ----

// One sample of the machine's load.
struct ResourceSnapshot {
    platform::Date date;
    // Busy share (0 to 1) of all processor ticks since the monitor's previous processor reading;
    // absent on the first sample and whenever the counters went backwards or did not advance.
    std::optional<double> cpuFraction;
    // Bytes of memory in use, never more than physicalMemory.
    std::uint64_t memoryUsed = 0;
    std::uint64_t physicalMemory = 0;
    // Bytes held by the memory compressor (the zswap pool).
    std::uint64_t compressedMemory = 0;
    // Bytes of swap in use; 0 when it cannot be read.
    std::uint64_t swapUsed = 0;
    // The memory-pressure level: 1 normal, 2 warning, 4 critical; absent when it cannot be read.
    std::optional<int> memoryPressure;
    // The sensors' thermal state; absent when the machine gives no reading.
    std::optional<platform::ThermalState> thermal;
    // Seconds since the system started.
    double uptime = 0;

    bool operator==(const ResourceSnapshot&) const = default;
};

// One row of the process list; identified by `id`.
struct ProcessResourceUsage {
    // The process id.
    std::int64_t id = 0;
    // The process's command name as the process tool reports it.
    std::string name;
    // Processor share in percent as the tool reports it; above 100 when several cores are busy.
    double cpuPercent = 0;
    // Share of physical memory in percent.
    double memoryPercent = 0;

    bool operator==(const ProcessResourceUsage&) const = default;
};

// Takes one snapshot of the machine's load on request. One monitor serves the whole run, since the
// processor share is measured since its previous processor reading. Concurrent callers are served one
// at a time; each sees the counters the previous one stored.
//
// Readings (below `procRoot`, "/proc" unless a test points it at a fixture):
// - processor: the "cpu" line of stat; busy = user + nice + system + irq + softirq + steal, idle =
//   idle + iowait. The share is busy change / total change when a previous reading exists, neither
//   count went backwards and the total changed; otherwise absent. An unreadable line leaves the share
//   absent and the previous reading in place; a readable one always becomes the new baseline;
// - memory (meminfo): physical = MemTotal; used = MemTotal - MemAvailable (MemFree + Buffers + Cached
//   where a kernel has no MemAvailable), never below 0 nor above physical; compressed = Zswap; swap =
//   SwapTotal - SwapFree, 0 when either is missing. Without MemTotal the sample fails as unavailable;
// - pressure (pressure/memory, the kernel's stall figures over the last 10 seconds): 4 critical when
//   every runnable task stalled on memory at least 10% of the time ("full avg10" >= 10), 2 warning when
//   some task did at least 10% of the time ("some avg10" >= 10), else 1 normal; absent when unreadable;
// - uptime: the first figure of uptime (the boot-time clock when unreadable);
// - thermal state: the process information's reading (absent without sensors).
class ResourceMonitor {
public:
    static constexpr double pressureWarningPercent = 10.0;
    static constexpr double pressureCriticalPercent = 10.0;

    ResourceMonitor();
    // A monitor reading `procRoot` and `processInfo` (tests use fixtures and fixed readings).
    ResourceMonitor(std::string procRoot, std::shared_ptr<const platform::ProcessInfoProviding> processInfo);

    static constexpr std::string_view memoryMessage = "The memory figures could not be read.";

    // One snapshot. Throws BrivaneError::denied(memoryMessage) when the memory figures cannot be
    // read; the processor reading taken before stays stored.
    ResourceSnapshot sample();

private:
    struct CpuTicks {
        std::uint64_t busy = 0;
        std::uint64_t idle = 0;
    };

    std::string procRoot_;
    std::shared_ptr<const platform::ProcessInfoProviding> processInfo_;
    std::mutex mutex_;
    std::optional<CpuTicks> previousCPU_;
};

// The current user's busiest processes by processor and then memory share.
struct ProcessResourceInventory {
    static constexpr std::size_t maximumRows = 12;
    static constexpr std::string_view failureMessage = "The process list could not be read.";
    static constexpr std::string_view timeoutMessage =
        "The process list did not respond in time. Try again in a moment.";

    // Runs "/bin/ps -U UID -o pid=,ppid=,pcpu=,pmem=,comm=" through the system command reader's
    // launch routine and returns at most 12 rows, leaving out this program's own children (the ps
    // that lists, and any tool the program runs at that moment). Throws the reader's errors
    // unchanged, except its timeout, which becomes BrivaneError::denied(timeoutMessage); a non-zero
    // exit status throws BrivaneError::denied(failureMessage).
    static std::vector<ProcessResourceUsage> load(const std::stop_token& stop = {});

    // The listing with a parent's id column ("PID PPID CPU MEM NAME" lines) as `parse` reads it:
    // the lines of the children of `parent` dropped, the parent column taken out of the others
    // (the name kept as it stands, spaces included). A line without a decimal parent id is dropped.
    static std::string withoutChildrenOf(std::string_view output, std::int64_t parent);

    // The rows of the tool's output: lines of a decimal process id, two finite non-negative
    // percentages and the command name (the rest of the line, spaces included), sorted by processor
    // share and then memory share, both descending, equal rows in the tool's order; the first 12. Any
    // other line is skipped.
    static std::vector<ProcessResourceUsage> parse(std::string_view output);
};

} // namespace brivane
