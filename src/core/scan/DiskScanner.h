#pragma once

#include "core/io/ScanCapacity.h"
#include "core/io/ScanControl.h"
#include "core/records/Models.h"
#include "core/rules/SafetyPolicy.h"
#include "core/scan/ScanTimings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace brivane {

// Receives the progress of a running scan. Called on the scanning thread, which waits for it to
// return; it must be safe to call from any thread.
using ScanProgressHandler = std::function<void(const ScanProgress&)>;

// Analyses disk usage: one call of `scan` creates a new scan index file, resolves the folders to walk
// for the scope, walks them depth first, classifies and stores every regular file, compares contents
// in the deep mode, and returns the report. A scan never throws: failures on single roots, folders
// and entries become issues, while cancellation, the resource limit and a lack of free space for the
// index end the walk early and mark the report.
//
// Scans must not run two at a time on one index folder: a complete scan deletes every other index
// file there. The scanner itself keeps no state between scans.
class DiskScanner {
public:
    // How many of the largest files the report carries.
    static constexpr std::int64_t reportFileLimit = 2'000;
    // The duplicate pass compares at most this many of the largest reviewable files and reads at most
    // `duplicateBudget` bytes.
    static constexpr std::int64_t duplicateCandidateLimit = 40'000;
    static constexpr std::int64_t duplicateBudget = 4'294'967'296;
    // The issue rule keeps the newest 200 issues; the duplicate detector's issues are added while at
    // most 299 are held.
    static constexpr std::size_t maximumHeldIssues = 200;
    static constexpr std::size_t maximumHeldWithDuplicateIssues = 300;
    // Frames on the walk's stack, the root's included: deeper directories are not entered.
    static constexpr std::size_t maximumDepth = 256;
    // Periodic work (capacity, progress, commit) runs on every 256th visited entry.
    static constexpr std::int64_t periodicInterval = 256;
    static constexpr std::chrono::milliseconds progressInterval{100};
    static constexpr std::chrono::seconds capacityInterval{2};

    // `indexDirectory` absent: the program's scan-index catalog folder.
    DiskScanner(SafetyPolicy policy, std::optional<platform::FileUrl> indexDirectory,
                std::shared_ptr<ScanCapacityChecking> capacity);

    const SafetyPolicy& policy() const noexcept { return policy_; }
    const platform::FileUrl& indexDirectory() const noexcept { return indexDirectory_; }

    // Scans `roots` (the home folder for the user-junk scope, "/" for the startup disk, otherwise the
    // chosen folders). `maxFiles` bounds the records stored (no limit: the largest int64). `control` is
    // polled before every root and every directory entry; `stop` is the calling worker's cancellation,
    // honoured like the control's. `timings`, when given, receives where the time went.
    ScanReport scan(const std::vector<ScanRoot>& roots, ScanMode mode, ScanControl& control,
                    std::int64_t maxFiles, ScanScope scope,
                    const std::vector<platform::FileUrl>& excludedFolders,
                    const ScanProgressHandler& progress, const std::stop_token& stop = {},
                    ScanTimings* timings = nullptr) const;

private:
    SafetyPolicy policy_;
    platform::FileUrl indexDirectory_;
    std::shared_ptr<ScanCapacityChecking> capacity_;
};

} // namespace brivane
