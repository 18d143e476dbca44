#pragma once

#include "core/ModelsCleanup.h"
#include "platform/FileUrl.h"

#include <cstdint>
#include <variant>

namespace brivane {

// Moves one item to the Trash.
class TrashMoving {
public:
    virtual ~TrashMoving() = default;
    // Moves the item and returns its new location; throws when nothing was moved.
    virtual platform::FileUrl moveToTrash(const platform::FileUrl& url) = 0;
};

// The step-by-step account of a cleanup or purge that the executor hands to its caller, and waits
// for, before it goes on.
struct CleanupEvent {
    // Opens a cleanup: the report with its id, date, mode, free space before, authorized paths, no
    // results, in progress.
    struct Started {
        CleanupReport report;
        bool operator==(const Started&) const = default;
    };
    // Announces a move (or, in a purge, a removal) whose outcome is not recorded yet.
    struct WillPerform {
        CleanupPendingAction action;
        bool operator==(const WillPerform&) const = default;
    };
    // One result and its index in the report's results.
    struct Item {
        CleanupResult result;
        std::int64_t position = 0;
        bool operator==(const Item&) const = default;
    };
    // Opens the purge phase of an existing cleanup report.
    struct PurgeStarted {
        CleanupReport report;
        bool operator==(const PurgeStarted&) const = default;
    };
    // The updated result at its index, and the attempt at its index in the report's attempts.
    struct PurgeItem {
        CleanupResult result;
        std::int64_t position = 0;
        PurgeAttempt attempt;
        std::int64_t attemptPosition = 0;
        bool operator==(const PurgeItem&) const = default;
    };
    // The final report of the operation or of its purge phase.
    struct Finished {
        CleanupReport report;
        bool operator==(const Finished&) const = default;
    };

    std::variant<Started, WillPerform, Item, PurgeStarted, PurgeItem, Finished> value;

    bool operator==(const CleanupEvent&) const = default;
};

} // namespace brivane
