/*
 * Exercises the cleanup report, its results and the history entries that wrap it, first through
 * values derived from them and then through their JSON form. Small builders make reports with few
 * fields set, and each test then changes the one or two fields whose effect it checks.
 * fullReport() fills in the optional fields and feeds the round-trip, strict-reading and
 * unit-counting tests, so a change to it reaches all three. Decoding is expected to be strict: a
 * missing required key or a wrong type raises DecodingError instead of falling back to a default.
 */
#include "core/records/ModelsCleanup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace brivane {
namespace {

// Results built with the defaults share one path and have no storage key, so they count as the
// same storage in pendingTrashBytes(). Tests that need separate items must pass different paths or
// keys.
CleanupResult result(OperationStatus status, std::int64_t bytes,
                     std::optional<std::string> key = std::nullopt, const char* path = "/x/file") {
    return CleanupResult::make(FileUrl::fromPath(path), std::nullopt, status, bytes, "cleanup.moved",
                               std::move(key));
}

CleanupReport report(CleanupMode mode, std::vector<CleanupResult> results = {}) {
    return CleanupReport::make(Uuid::random(), Date{1000.5}, mode, std::move(results), std::nullopt,
                               std::nullopt, false, std::nullopt, std::nullopt);
}

// Goes through text and not just a Json value, so number formatting, escaping and parsing are
// covered as well.
template <class T> T roundTrip(const T& value) {
    return decodeText<T>(encodeText(value));
}

TEST(CleanupReport, EmptyReport) {
    EXPECT_EQ(report(CleanupMode::dryRun).pendingTrashBytes(), 0);
    EXPECT_TRUE(report(CleanupMode::trash).purgeEligibleIDs().empty());
    // With no results to look at, the mode alone decides between these two keys.
    EXPECT_EQ(report(CleanupMode::dryRun).outcomeKey(), "outcome.simulated");
    EXPECT_EQ(report(CleanupMode::trash).outcomeKey(), "outcome.unchanged");
}

TEST(CleanupReport, PendingTrashBytesCountsEachStorageOnce) {
    // Both results carry the key "1:2", so the second is dropped: the answer is the first size,
    // 100, and neither the sum 400 nor the larger 300.
    EXPECT_EQ(report(CleanupMode::trash, {result(OperationStatus::trashed, 100, "1:2"),
                                          result(OperationStatus::trashed, 300, "1:2")})
                  .pendingTrashBytes(),
              100);
    // Without a key the path tells items apart, so /a and /b add up to 100 + 300 = 400.
    EXPECT_EQ(report(CleanupMode::trash, {result(OperationStatus::trashed, 100, std::nullopt, "/a"),
                                          result(OperationStatus::trashed, 300, std::nullopt, "/b")})
                  .pendingTrashBytes(),
              400);
    // The same path twice and no key again counts as one storage, and the first size is kept.
    EXPECT_EQ(report(CleanupMode::trash, {result(OperationStatus::trashed, 100, std::nullopt, "/a"),
                                          result(OperationStatus::trashed, 300, std::nullopt, "/a")})
                  .pendingTrashBytes(),
              100);
    // Skipped items did not reach the trash and purged ones have left it, so neither adds pending
    // bytes.
    EXPECT_EQ(report(CleanupMode::trash,
                     {result(OperationStatus::skipped, 100), result(OperationStatus::purged, 50)})
                  .pendingTrashBytes(),
              0);
}

TEST(CleanupReport, PurgeEligibilityNeedsTrashedAndAnExplicitYes) {
    CleanupResult yes = result(OperationStatus::trashed, 1);
    yes.canPermanentlyRemove = true;
    // The permission is left as make() set it, and that must not be read as consent.
    CleanupResult undecided = result(OperationStatus::trashed, 1);
    CleanupResult no = result(OperationStatus::trashed, 1);
    no.canPermanentlyRemove = false;
    // Permission is not enough by itself: the status must still be trashed, so an item already
    // purged is not offered again.
    CleanupResult purged = result(OperationStatus::purged, 1);
    purged.canPermanentlyRemove = true;
    auto ids = report(CleanupMode::trash, {yes, undecided, no, purged}).purgeEligibleIDs();
    EXPECT_EQ(ids, std::set<Uuid>{yes.id});
}

TEST(CleanupReport, OutcomeKey) {
    CleanupReport pending = report(CleanupMode::trash);
    // The report is marked as finished, yet one outstanding action is enough to make the outcome
    // incomplete.
    pending.inProgress = false;
    pending.pendingActions = std::vector<CleanupPendingAction>{
        CleanupPendingAction::make(FileUrl::fromPath("/a"), std::nullopt, 1, false)};
    EXPECT_EQ(pending.outcomeKey(), "outcome.incomplete");
    // A list that is present but empty counts the same as having no pending actions.
    pending.pendingActions->clear();
    EXPECT_EQ(pending.outcomeKey(), "outcome.unchanged");

    // A running purge is checked ahead of the mode, otherwise this dry run would answer
    // "outcome.simulated".
    CleanupReport purging = report(CleanupMode::dryRun);
    purging.purgeInProgress = true;
    EXPECT_EQ(purging.outcomeKey(), "outcome.incomplete");

    // One purged result outranks the trashed one beside it.
    EXPECT_EQ(
        report(CleanupMode::trash, {result(OperationStatus::trashed, 1), result(OperationStatus::purged, 1)})
            .outcomeKey(),
        "outcome.purged");
    EXPECT_EQ(report(CleanupMode::trash, {result(OperationStatus::trashed, 1)}).outcomeKey(),
              "outcome.trashed");

    CleanupReport cancelled = report(CleanupMode::trash, {result(OperationStatus::skipped, 1)});
    // Cancelling does not give a key of its own; with nothing trashed or purged the outcome stays
    // unchanged.
    cancelled.cancelled = true;
    EXPECT_EQ(cancelled.outcomeKey(), "outcome.unchanged");
    // The mode outranks the result statuses here: a dry run may list items as trashed although it
    // is a simulation.
    EXPECT_EQ(report(CleanupMode::dryRun, {result(OperationStatus::trashed, 1)}).outcomeKey(),
              "outcome.simulated");
}

TEST(CleanupReport, MeasuredChange) {
    CleanupReport moved = report(CleanupMode::trash);
    moved.beforeAvailable = 1000;
    moved.afterAvailable = 5000;
    // After minus before: 5000 - 1000 = 4000, positive when space was gained.
    EXPECT_EQ(moved.measuredChange(), 4000);

    CleanupReport attempted = moved;
    // The presence of the list matters, not its length. Once purge attempts are recorded the
    // earlier pair of readings no longer answers the question, so without purge readings there is
    // no result.
    attempted.purgeAttempts = std::vector<PurgeAttempt>{};
    EXPECT_EQ(attempted.measuredChange(), std::nullopt);

    // With both purge readings set a difference is available again: 9000 - 5000 = 4000.
    attempted.purgeBeforeAvailable = 5000;
    attempted.purgeAfterAvailable = 9000;
    EXPECT_EQ(attempted.measuredChange(), 4000);

    // A single purge reading is enough to set the first pair aside, and half a pair gives no
    // difference. The next case checks the same from the other side.
    CleanupReport onlyBefore = moved;
    onlyBefore.purgeBeforeAvailable = 5000;
    EXPECT_EQ(onlyBefore.measuredChange(), std::nullopt);

    CleanupReport onlyAfter = moved;
    onlyAfter.purgeAfterAvailable = 7000;
    EXPECT_EQ(onlyAfter.measuredChange(), std::nullopt);

    // Both readings are still set, but a dry run must not claim a change in free space.
    CleanupReport simulated = moved;
    simulated.mode = CleanupMode::dryRun;
    EXPECT_EQ(simulated.measuredChange(), std::nullopt);

    CleanupReport half = report(CleanupMode::trash);
    half.beforeAvailable = 1000;
    EXPECT_EQ(half.measuredChange(), std::nullopt);
}

// Other tests depend on this shape: StrictReading edits element 0 of its lists, and the history
// test expects two results plus one authorized path.
CleanupReport fullReport() {
    CleanupResult trashed = CleanupResult::make(FileUrl::fromPath("/Users/ann/Library/Caches/a b"),
                                                FileUrl::fromPath("/Users/ann/.local/share/Trash/files/a b"),
                                                OperationStatus::trashed, 4096, "cleanup.moved", "7:42");
    trashed.canPermanentlyRemove = true;
    CleanupReport full = report(CleanupMode::trash, {trashed, result(OperationStatus::failed, 0)});
    full.beforeAvailable = 1;
    full.afterAvailable = 2;
    full.cancelled = true;
    full.inProgress = false;
    full.authorizedPaths = std::vector<FileUrl>{FileUrl::fromPath("/Users/ann/Library/Caches/a b")};
    full.purgeCancelled = false;
    full.purgeInProgress = false;
    full.purgeBeforeAvailable = 3;
    full.purgeAfterAvailable = 4;
    // The attempt points back to its result by id, so it has to reuse trashed.id.
    full.purgeAttempts =
        std::vector<PurgeAttempt>{PurgeAttempt{trashed.id, OperationStatus::purged, "purge.done"}};
    full.measurementError = "measurement.unavailable";
    full.pendingActions = std::vector<CleanupPendingAction>{
        CleanupPendingAction::make(FileUrl::fromPath("/a"), FileUrl::fromPath("/Trash/files/a"), 3, true)};
    return full;
}

TEST(CleanupReport, RoundTripsWithOptionalFieldsAbsentAndPresent) {
    CleanupReport minimal = report(CleanupMode::dryRun);
    EXPECT_EQ(roundTrip(minimal), minimal);
    std::vector<std::string> keys;
    const Json minimalObject = encode(minimal);
    // Unset optional fields must be left out entirely, not written as null. The comparison also
    // fixes the order in which the keys are written.
    for (const auto& item : minimalObject.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "date", "mode", "results", "cancelled"}));

    CleanupReport full = fullReport();
    EXPECT_EQ(roundTrip(full), full);
    std::string text = encodeText(full);
    EXPECT_NE(text.find(full.id.toString()), std::string::npos) << "UUIDs are written upper case";
}

TEST(CleanupReport, StrictReading) {
    const Json valid = encode(fullReport());
    // Keeps just the five required keys, which shows that a document without the optional ones
    // still loads.
    Json minimal = Json::object();
    for (const char* key : {"id", "date", "mode", "results", "cancelled"}) {
        minimal[key] = valid[key];
    }
    CleanupReport loaded = decode<CleanupReport>(minimal);
    EXPECT_FALSE(loaded.inProgress);
    EXPECT_FALSE(loaded.authorizedPaths);
    EXPECT_FALSE(loaded.purgeAttempts);
    EXPECT_FALSE(loaded.pendingActions);

    // Each entry breaks one rule in an otherwise valid document, so a failure points at that rule.
    struct Mutation {
        const char* what;
        std::function<void(Json&)> apply;
    } mutations[] = {
        {"missing cancelled", [](Json& j) { j.erase("cancelled"); }},
        {"status deleted", [](Json& j) { j["results"][0]["status"] = "deleted"; }},
        {"mode unknown", [](Json& j) { j["mode"] = "wipe"; }},
        {"id not a UUID", [](Json& j) { j["id"] = "123"; }},
        {"date a string", [](Json& j) { j["date"] = "today"; }},
        {"result without message", [](Json& j) { j["results"][0].erase("message"); }},
        {"trashURL not a URL", [](Json& j) { j["results"][0]["trashURL"] = "trash"; }},
        {"authorized path not a URL", [](Json& j) { j["authorizedPaths"][0] = 5; }},
        {"pending action without position", [](Json& j) { j["pendingActions"][0].erase("position"); }},
        {"purge attempt with unknown status", [](Json& j) { j["purgeAttempts"][0]["status"] = "gone"; }},
        {"inProgress a string", [](Json& j) { j["inProgress"] = "yes"; }},
        {"results an object", [](Json& j) { j["results"] = Json::object(); }},
    };
    for (const Mutation& mutation : mutations) {
        // A fresh copy per round keeps earlier damage from causing the next exception.
        Json broken = valid;
        mutation.apply(broken);
        EXPECT_THROW(decode<CleanupReport>(broken), DecodingError) << mutation.what;
    }

    Json lowerCase = valid;
    std::string id = lowerCase["id"];
    for (char& c : id) {
        // std::tolower is undefined for negative values other than EOF, hence the cast through
        // unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    lowerCase["id"] = id;
    EXPECT_EQ(decode<CleanupReport>(lowerCase).id, decode<CleanupReport>(valid).id)
        << "UUIDs read in either case";
}

HistoryEntry scanEntry() {
    return HistoryEntry{Uuid::random(), Date{5.0}, "scan",
                        ScanSummary{10, 2000, 4096, {{"caches", 1500}, {"other", 500}}, 2, true},
                        std::nullopt};
}

TEST(HistoryEntry, RoundTripsAndCountsUnits) {
    HistoryEntry scan = scanEntry();
    EXPECT_EQ(roundTrip(scan), scan);
    // Units come from the cleanup report, and a scan entry has none.
    EXPECT_EQ(scan.recordUnits(), 0);

    HistoryEntry cleanup{Uuid::random(), Date{6.0}, "cleanup", std::nullopt, fullReport()};
    EXPECT_EQ(roundTrip(cleanup), cleanup);
    EXPECT_EQ(cleanup.recordUnits(), 3); // two results, one authorized path

    cleanup.cleanup->authorizedPaths.reset();
    EXPECT_EQ(cleanup.recordUnits(), 2);
}

TEST(HistoryEntry, StrictReading) {
    // An entry of kind "cleanup" without a report is accepted: the kind is not checked against the
    // payload, so callers must test the optional.
    Json entry = encode(HistoryEntry{Uuid::random(), Date{1}, "cleanup", std::nullopt, std::nullopt});
    HistoryEntry loaded = decode<HistoryEntry>(entry);
    EXPECT_FALSE(loaded.cleanup);
    EXPECT_EQ(loaded.recordUnits(), 0);

    // One bad entry makes the whole array fail; it is not skipped.
    Json history = Json::array({encode(scanEntry()), encode(scanEntry())});
    history[1].erase("kind");
    EXPECT_THROW(json::decodeArray<HistoryEntry>(history), DecodingError);

    Json summary = encode(scanEntry());
    summary["scan"].erase("incomplete");
    EXPECT_THROW(decode<HistoryEntry>(summary), DecodingError);

    // Encoded anew because the previous case removed a key, which would raise the same error by
    // itself.
    summary = encode(scanEntry());
    summary["scan"]["categories"]["caches"] = "many";
    EXPECT_THROW(decode<HistoryEntry>(summary), DecodingError);

    Json unknownKind = encode(scanEntry());
    unknownKind["kind"] = "anything";
    EXPECT_EQ(decode<HistoryEntry>(unknownKind).kind, "anything") << "kind is free text";
}

} // namespace
} // namespace brivane
