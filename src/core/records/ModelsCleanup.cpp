/*
 * Derives totals, a measured space change and an outcome from the item results of a cleanup, and
 * converts cleanup and history records to JSON and back. A history entry may carry a scan summary
 * and a cleanup report, and the report in turn holds its results, purge attempts and pending
 * actions. The derived values are computed from the report's current fields on each call and are
 * not stored. Several of them depend on whether an optional field is present, so the JSON code
 * keeps an absent list distinct from an empty one when writing.
 */
#include "core/records/ModelsCleanup.h"

#include <unordered_set>

namespace brivane {

// Adds the estimate of each distinct storage once, so hard links or clones that share a key are
// not counted twice. Two trashed results of 4096 bytes with key "5:9" and one of 100 bytes without
// a key give 4196.
std::int64_t CleanupReport::pendingTrashBytes() const {
    std::unordered_set<std::string> seen;
    std::int64_t sum = 0;
    for (const CleanupResult& result : results) {
        // Only items still in the trashed state count; once a result is marked purged it leaves
        // the sum.
        if (result.status != OperationStatus::trashed) {
            continue;
        }
        // A result without a storage key stands for itself under its original path.
        const std::string& key =
            result.storageEstimateKey ? *result.storageEstimateKey : result.originalURL.path();
        // insert reports false for a key already seen, so the first result with a key supplies the
        // amount and later estimates under it are ignored.
        if (seen.insert(key).second) {
            sum += result.estimatedBytes;
        }
    }
    return sum;
}

// Returns after minus before, so a positive number means more available space: 500 then 800 gives
// 300. The purge readings and the cleanup readings are separate pairs and are never mixed, and
// with no complete pair to use the result is empty rather than 0.
std::optional<std::int64_t> CleanupReport::measuredChange() const {
    if (mode == CleanupMode::dryRun) {
        return std::nullopt;
    }
    // A purge reading taken beforehand commits the method to the purge pair. If its counterpart is
    // absent there is no fall back to the cleanup pair, which would describe a different step.
    if (purgeBeforeAvailable) {
        if (purgeAfterAvailable) {
            return *purgeAfterAvailable - *purgeBeforeAvailable;
        }
        return std::nullopt;
    }
    // Signs of a purge without its starting figure also rule out the cleanup pair. An attempts
    // list counts by being present, even when it is empty.
    if (purgeAfterAvailable || purgeAttempts) {
        return std::nullopt;
    }
    if (afterAvailable && beforeAvailable) {
        return *afterAvailable - *beforeAvailable;
    }
    return std::nullopt;
}

// Needs both the trashed state and an explicit true; an absent permission counts as no. This can
// cover fewer items than pendingTrashBytes, which does not look at the permission.
std::set<Uuid> CleanupReport::purgeEligibleIDs() const {
    std::set<Uuid> ids;
    for (const CleanupResult& result : results) {
        if (result.status == OperationStatus::trashed && result.canPermanentlyRemove.value_or(false)) {
            ids.insert(result.id);
        }
    }
    return ids;
}

// The tests run from the strongest claim on the result to the weakest, and the first that holds
// decides, so reordering them changes the answer.
std::string CleanupReport::outcomeKey() const {
    // Comes before the dry-run test, so a simulation still in progress is reported as incomplete.
    // A pending list that is present but empty does not count as unfinished work.
    if (inProgress.value_or(false) || purgeInProgress.value_or(false) ||
        (pendingActions && !pendingActions->empty())) {
        return "outcome.incomplete";
    }
    // In a dry run the item statuses are not consulted at all.
    if (mode == CleanupMode::dryRun) {
        return "outcome.simulated";
    }
    auto any = [this](OperationStatus status) {
        for (const CleanupResult& result : results) {
            if (result.status == status) {
                return true;
            }
        }
        return false;
    };
    // One purged item is enough: one purged and three trashed give "outcome.purged".
    if (any(OperationStatus::purged)) {
        return "outcome.purged";
    }
    if (any(OperationStatus::trashed)) {
        return "outcome.trashed";
    }
    // Reached with no results, or when none of them is purged or trashed.
    return "outcome.unchanged";
}

// Counts results plus authorized paths: 3 results and 2 paths make 5. An entry that holds only a
// scan gives 0.
std::int64_t HistoryEntry::recordUnits() const {
    if (!cleanup) {
        return 0;
    }
    // An absent path list adds 0, the same as an empty one. The cast keeps the sum signed, to
    // match the return type.
    auto paths = cleanup->authorizedPaths ? static_cast<std::int64_t>(cleanup->authorizedPaths->size()) : 0;
    return static_cast<std::int64_t>(cleanup->results.size()) + paths;
}

// ---- JSON ----

using namespace json;

Json encode(const CleanupResult& result) {
    Json object = Json::object();
    object["id"] = uuidValue(result.id);
    object["originalURL"] = urlValue(result.originalURL);
    if (result.trashURL) {
        object["trashURL"] = urlValue(*result.trashURL);
    }
    object["status"] = toString(result.status);
    object["estimatedBytes"] = result.estimatedBytes;
    object["message"] = validUtf8(result.message);
    // Written out by hand so that the text passes through validUtf8 before it is stored.
    if (result.storageEstimateKey) {
        object["storageEstimateKey"] = validUtf8(*result.storageEstimateKey);
    }
    putOptional(object, "canPermanentlyRemove", result.canPermanentlyRemove);
    return object;
}

template <> CleanupResult decode<CleanupResult>(const Json& value) {
    const Json& object = requireObject(value, "result");
    CleanupResult result;
    result.id = requireUuid(object, "id");
    result.originalURL = requireUrl(object, "originalURL");
    result.trashURL = optionalUrl(object, "trashURL");
    result.status = requireEnum<OperationStatus>(object, "status");
    result.estimatedBytes = requireInt<std::int64_t>(object, "estimatedBytes");
    result.message = requireString(object, "message");
    // When the key is absent, pendingTrashBytes goes by the original path for this result.
    result.storageEstimateKey = optionalString(object, "storageEstimateKey");
    result.canPermanentlyRemove = optionalBool(object, "canPermanentlyRemove");
    return result;
}

Json encode(const CleanupPendingAction& action) {
    Json object = Json::object();
    object["id"] = uuidValue(action.id);
    object["originalURL"] = urlValue(action.originalURL);
    if (action.destinationURL) {
        object["destinationURL"] = urlValue(*action.destinationURL);
    }
    object["position"] = action.position;
    object["permanent"] = action.permanent;
    return object;
}

template <> CleanupPendingAction decode<CleanupPendingAction>(const Json& value) {
    const Json& object = requireObject(value, "pendingAction");
    // Positional, in the member order of CleanupPendingAction: the original URL comes before the
    // optional destination.
    return CleanupPendingAction{
        requireUuid(object, "id"), requireUrl(object, "originalURL"), optionalUrl(object, "destinationURL"),
        requireInt<std::int64_t>(object, "position"), requireBool(object, "permanent")};
}

Json encode(const PurgeAttempt& attempt) {
    Json object = Json::object();
    object["id"] = uuidValue(attempt.id);
    object["status"] = toString(attempt.status);
    object["message"] = validUtf8(attempt.message);
    return object;
}

template <> PurgeAttempt decode<PurgeAttempt>(const Json& value) {
    const Json& object = requireObject(value, "purgeAttempt");
    // Follows the member order of PurgeAttempt: id, status, message.
    return PurgeAttempt{requireUuid(object, "id"), requireEnum<OperationStatus>(object, "status"),
                        requireString(object, "message")};
}

Json encode(const CleanupReport& report) {
    Json object = Json::object();
    object["id"] = uuidValue(report.id);
    object["date"] = dateValue(report.date);
    object["mode"] = toString(report.mode);
    object["results"] = encodeArray(report.results);
    putOptional(object, "beforeAvailable", report.beforeAvailable);
    putOptional(object, "afterAvailable", report.afterAvailable);
    object["cancelled"] = report.cancelled;
    putOptional(object, "inProgress", report.inProgress);
    // Builds the array element by element because each path is stored as a bare URL value, not as
    // an object. An empty list still yields an empty array, and the finished array is moved in to
    // avoid a copy.
    if (report.authorizedPaths) {
        Json paths = Json::array();
        for (const FileUrl& url : *report.authorizedPaths) {
            paths.push_back(urlValue(url));
        }
        object["authorizedPaths"] = std::move(paths);
    }
    putOptional(object, "purgeCancelled", report.purgeCancelled);
    putOptional(object, "purgeInProgress", report.purgeInProgress);
    putOptional(object, "purgeBeforeAvailable", report.purgeBeforeAvailable);
    putOptional(object, "purgeAfterAvailable", report.purgeAfterAvailable);
    // Written even when empty, since the mere presence of this list stops measuredChange from
    // using the cleanup readings.
    if (report.purgeAttempts) {
        object["purgeAttempts"] = encodeArray(*report.purgeAttempts);
    }
    if (report.measurementError) {
        object["measurementError"] = validUtf8(*report.measurementError);
    }
    if (report.pendingActions) {
        object["pendingActions"] = encodeArray(*report.pendingActions);
    }
    return object;
}

template <> CleanupReport decode<CleanupReport>(const Json& value) {
    const Json& object = requireObject(value, "cleanup");
    CleanupReport report;
    report.id = requireUuid(object, "id");
    report.date = requireDate(object, "date");
    report.mode = requireEnum<CleanupMode>(object, "mode");
    report.results = requireArrayOf<CleanupResult>(object, "results");
    report.beforeAvailable = optionalInt<std::int64_t>(object, "beforeAvailable");
    report.afterAvailable = optionalInt<std::int64_t>(object, "afterAvailable");
    report.cancelled = requireBool(object, "cancelled");
    report.inProgress = optionalBool(object, "inProgress");
    // The pointer is null when there is no list to read, and authorizedPaths then stays unset
    // instead of becoming empty.
    if (const Json* paths = optionalArray(object, "authorizedPaths")) {
        report.authorizedPaths = urlArray(*paths, "authorizedPaths");
    }
    report.purgeCancelled = optionalBool(object, "purgeCancelled");
    report.purgeInProgress = optionalBool(object, "purgeInProgress");
    report.purgeBeforeAvailable = optionalInt<std::int64_t>(object, "purgeBeforeAvailable");
    report.purgeAfterAvailable = optionalInt<std::int64_t>(object, "purgeAfterAvailable");
    report.purgeAttempts = optionalArrayOf<PurgeAttempt>(object, "purgeAttempts");
    report.measurementError = optionalString(object, "measurementError");
    report.pendingActions = optionalArrayOf<CleanupPendingAction>(object, "pendingActions");
    return report;
}

Json encode(const ScanSummary& summary) {
    Json object = Json::object();
    object["files"] = summary.files;
    object["logicalBytes"] = summary.logicalBytes;
    object["allocatedBytes"] = summary.allocatedBytes;
    Json categories = Json::object();
    // Category names become the object's keys and their byte counts the values, so the set of
    // categories is open and not tied to fixed fields.
    for (const auto& [name, bytes] : summary.categories) {
        categories[validUtf8(name)] = bytes;
    }
    object["categories"] = std::move(categories);
    object["issues"] = summary.issues;
    object["incomplete"] = summary.incomplete;
    return object;
}

template <> ScanSummary decode<ScanSummary>(const Json& value) {
    const Json& object = requireObject(value, "scan");
    ScanSummary summary;
    summary.files = requireInt<std::int64_t>(object, "files");
    summary.logicalBytes = requireInt<std::int64_t>(object, "logicalBytes");
    summary.allocatedBytes = requireInt<std::int64_t>(object, "allocatedBytes");
    // Names are taken as they come, without a check against the known categories.
    for (const auto& [name, bytes] : requireObjectKey(object, "categories").items()) {
        // A null is rejected here, before the integer conversion, and reported under the
        // category's own name.
        if (bytes.is_null()) {
            fail(name, "is null");
        }
        summary.categories[name] = integerValue<std::int64_t>(bytes, name);
    }
    summary.issues = requireInt<std::int64_t>(object, "issues");
    summary.incomplete = requireBool(object, "incomplete");
    return summary;
}

Json encode(const HistoryEntry& entry) {
    Json object = Json::object();
    object["id"] = uuidValue(entry.id);
    object["date"] = dateValue(entry.date);
    object["kind"] = validUtf8(entry.kind);
    // Scan and cleanup are written independently of each other and of kind, so an entry may carry
    // both, one or neither.
    if (entry.scan) {
        object["scan"] = encode(*entry.scan);
    }
    if (entry.cleanup) {
        object["cleanup"] = encode(*entry.cleanup);
    }
    return object;
}

template <> HistoryEntry decode<HistoryEntry>(const Json& value) {
    const Json& object = requireObject(value, "entry");
    HistoryEntry entry;
    entry.id = requireUuid(object, "id");
    entry.date = requireDate(object, "date");
    entry.kind = requireString(object, "kind");
    // The nested decoder runs only when the key supplies an object; otherwise the field stays
    // empty. Nothing here ties kind to the part that is present.
    if (const Json* scan = optionalObject(object, "scan")) {
        entry.scan = decode<ScanSummary>(*scan);
    }
    if (const Json* cleanup = optionalObject(object, "cleanup")) {
        entry.cleanup = decode<CleanupReport>(*cleanup);
    }
    return entry;
}

} // namespace brivane
