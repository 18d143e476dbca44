#pragma once

#include "core/records/ModelsCleanup.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// The summary of one cleanup or purge that the user exports: identity, date, mode, whether it was
// cancelled or is unfinished, counts per outcome, the allocated-size estimates, the free space
// measured before and after, a fixed caveat, and one item per file (the paths only when asked for).
struct CleanupReceipt {
    struct Item {
        platform::Uuid recordID;
        OperationStatus status = OperationStatus::skipped;
        std::int64_t allocatedEstimate = 0;
        std::optional<std::string> originalPath;
        std::optional<std::string> trashPath;

        bool operator==(const Item&) const = default;
    };

    static constexpr std::string_view caveat =
        "Allocated estimates are not guaranteed savings. File-system snapshots, compression, reserved blocks "
        "and other activity affect capacity. A volume change is not attributed entirely to Keldrun. This "
        "local receipt is informational, not an authenticated certification.";

    std::int64_t schemaVersion = 1;
    std::string applicationVersion;
    platform::Uuid operationID;
    platform::Date date;
    CleanupMode mode = CleanupMode::dryRun;
    bool includesPaths = false;
    bool cancelled = false;
    bool unfinished = false;
    std::int64_t unresolvedActions = 0;
    std::map<std::string, std::int64_t> statusCounts;
    std::int64_t pendingTrashEstimate = 0;
    std::int64_t permanentlyRemovedAllocatedEstimate = 0;
    std::optional<std::int64_t> moveBeforeAvailable;
    std::optional<std::int64_t> moveAfterAvailable;
    std::optional<std::int64_t> purgeBeforeAvailable;
    std::optional<std::int64_t> purgeAfterAvailable;
    std::optional<std::int64_t> volumeAvailableChange;
    std::string measurementCaveat;
    std::vector<Item> items;

    // The receipt of a report; never fails. Paths are plain text, so bytes of a file name that are
    // not valid UTF-8 are replaced here, and the receipt reads back exactly as it was built.
    static CleanupReceipt make(const CleanupReport& report, std::string applicationVersion,
                               bool includePaths);

    bool operator==(const CleanupReceipt&) const = default;
};

// The receipt's file form: the envelope {"receipt", "sha256"} in the canonical encoding (keys sorted,
// one member or element per line, two-space indentation, " : " between key and value, slashes not
// escaped, dates in ISO 8601 to the whole second in UTC, empty arrays and objects as [] and {}),
// where "sha256" is the lower-case hexadecimal SHA-256 of the receipt encoded alone at the top level.
struct CleanupReceiptCodec {
    static constexpr std::string_view integrityMessage = "Receipt integrity check failed.";

    // The bytes of the envelope.
    static std::vector<std::uint8_t> encode(const CleanupReceipt& receipt);
    // The receipt of an exported file when its digest matches the receipt's canonical encoding:
    // whitespace, key order and unknown keys of the file play no part. A file that is no envelope
    // throws DecodingError; a digest that differs, BrivaneError::denied(integrityMessage).
    static CleanupReceipt decodeVerified(std::span<const std::uint8_t> data);
};

// Builds, encodes and writes receipts, one at a time, through the private file writer (a hidden
// temporary file created 0600, flushed and renamed over the destination).
class CleanupReceiptExporter {
public:
    // Named with a trailing underscore because `export` is a C++ keyword.
    void export_(const CleanupReport& report, const std::string& applicationVersion,
                 const platform::FileUrl& destination, bool includePaths);

private:
    std::mutex mutex_;
};

} // namespace brivane
