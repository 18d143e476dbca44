#pragma once

#include "core/Enum.h"
#include "platform/Date.h"
#include "platform/ProcessInfo.h"

#include <array>
#include <cstdint>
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

// ---- Security audit ----

enum class SecurityFindingState { passed, review, unknown, information };

template <>
struct EnumTable<SecurityFindingState> {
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
    platform::ThermalState thermal = platform::ThermalState::nominal;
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

} // namespace brivane
