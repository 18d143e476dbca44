#pragma once

#include "core/io/ScanControl.h"
#include "core/records/Models.h"
#include "platform/ProcessInfo.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// Finds byte-identical files among the reviewable records of a deep scan and marks them as
// duplicates, and computes the content digest by which such files are recognised.
//
// The comparison is cheap first and exact last: candidates are grouped by size, same-size files are
// compared by the digest of a small sample (head and tail), and only files whose samples agree are
// hashed whole. Every byte is charged against a read budget before it is read, the number of hashes
// in flight follows the machine's workload policy, and the scan's pause and cancel are honoured
// between and within hashes. A file is only read once its identity matches the record, and its
// digest only counts when the identity still matches after the last read.
class DuplicateDetector {
public:
    struct Result {
        // The input, same length and order, with every member of a duplicate group marked.
        std::vector<FileRecord> files;
        // The comparison did not cover every candidate (budget, resource limit, cancellation).
        bool limited = false;
        // Files that could not be compared, in the order met, and at most one failure of the whole
        // comparison (path "SHA-256"), last; at most `maximumIssues`.
        std::vector<ScanIssue> issues;
        // At least one issue was dropped because `maximumIssues` were already held.
        bool issuesTruncated = false;
        // The bytes charged against the budget: what the comparison read, or set out to read.
        std::int64_t bytesCharged = 0;
    };

    // How one file is hashed during a pass: the digest text, or an error. The detector uses
    // `hashControlled`; tests and benchmarks may wrap it.
    using FileHashing = std::function<std::string(const FileRecord& file, bool partial, ScanControl& control,
                                                  const std::stop_token& stop)>;

    // Files of at most this size are hashed whole in the partial mode.
    static constexpr std::int64_t sampleThreshold = 131'072;
    // Head and tail of the partial sample of a larger file.
    static constexpr std::int64_t sampleLength = 65'536;
    // Size of each read in the full mode.
    static constexpr std::int64_t fullChunk = 1'048'576;
    static constexpr int minimumWorkers = 1;
    static constexpr int maximumWorkers = 4;
    static constexpr std::size_t maximumIssues = 100;
    // The path of the issue that reports a failure of the whole comparison.
    static constexpr std::string_view comparisonIssuePath = "SHA-256";
    static constexpr std::string_view duplicateRuleID = "duplicate-review-v1";
    static constexpr std::string_view duplicateExplanationKey = "reason.duplicate";

    // Readings of this machine, hashing by `hashControlled`.
    DuplicateDetector();
    // `processInfo` gives the readings of the workload policy; `hashing` replaces `hashControlled`
    // when given.
    explicit DuplicateDetector(std::shared_ptr<const platform::ProcessInfoProviding> processInfo,
                               FileHashing hashing = {});

    // Compares the candidates among `files`: records of risk review, at least one byte and a single
    // link; nothing else is read or changed. `budget` caps the bytes read (a negative budget counts as
    // 0); `maximumConcurrentReads` caps the hashes in flight (between 1 and 4; the workload policy's
    // value when absent). Runs on the calling thread, with up to 4 helper threads during a pass.
    // Never throws: cancellation (of `control` or `stop`), a resource limit and per-file failures all
    // come back in the result.
    Result detect(std::vector<FileRecord> files, ScanControl& control, std::int64_t budget,
                  std::optional<int> maximumConcurrentReads, const std::stop_token& stop = {}) const;

    // The digest of one analysed file: SHA-256 of the partial sample (the whole file up to
    // `sampleThreshold` bytes, else its first and last `sampleLength` bytes) or of the whole content,
    // as 64 lower-case hexadecimal digits. Untimed: blocks the calling thread for the whole read, so it
    // is for the cleanup, which re-verifies a duplicate just before acting on it. Refuses a path with a
    // symbolic link on it, and a file whose identity differs from the record when it is opened or
    // after the last read (BrivaneError::changed); throws platform::CancellationError when `stop` is
    // requested at entry or, in the full mode, between chunks.
    static std::string hash(const FileRecord& file, bool partial, const std::stop_token& stop = {});

    // The same digest, with its blocking work under the timed runner's deadline, on the hash reader's
    // queue. A sample, and a whole file of at most `fullChunk` bytes, is one timed step (open, read,
    // validate) after one checkpoint of the control; a larger file is opened, read chunk by chunk with
    // a checkpoint before each, and validated, so that a paused scan holds it between two reads and a
    // cancelled one ends it there. For the detector's passes.
    static std::string hashControlled(const FileRecord& file, bool partial, ScanControl& control,
                                      const std::stop_token& stop);

    // How long the machine's readings (processors, low-power mode, thermal state) serve the workload
    // policy during a comparison before they are taken again. They are files of the system's own to
    // read, so a comparison of many small files takes them this often rather than after every file.
    static constexpr std::chrono::milliseconds machineReadingInterval{100};

private:
    struct HashOutcome;
    class Helpers;
    class Window;

    // Hashes the records at `positions` on `helpers`, with at most as many at once as `window`
    // allows, asked again after every finished hash; outcomes sorted by position. Throws the
    // cancellation error and BrivaneError::limit, after the remaining hashes were stopped and awaited.
    std::vector<HashOutcome> hashes(const std::vector<std::size_t>& positions,
                                    const std::vector<FileRecord>& files, bool partial, ScanControl& control,
                                    Helpers& helpers, Window& window) const;
    int policyWorkers() const;

    std::shared_ptr<const platform::ProcessInfoProviding> processInfo_;
    FileHashing hashing_;
};

} // namespace brivane
