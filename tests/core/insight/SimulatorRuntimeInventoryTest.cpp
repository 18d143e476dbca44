/*
 * Checks how a JSON listing of simulator runtimes becomes sorted storage rows, and how the command
 * that prints the listing is run. The first tests build listings from two string helpers and hand
 * them straight to parse, separating entries that are dropped quietly from type errors that reject
 * the whole listing. The later ones go through load with small /bin/sh scripts as the listing
 * tool, covering the size cap, exit status, unreadable output and timeout. The timeout test also
 * watches the call count of TimedFileRead, which is shared by the whole process.
 */
#include "core/insight/SimulatorRuntimeInventory.h"

#include "core/io/TimedFileRead.h"
#include "core/records/BrivaneError.h"
#include "core/records/Json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace brivane {
namespace {

// The three identifiers differ only in their last digit, so their ascending order is A, B, C; the
// tie-break and duplicate tests rely on that.
const std::string idA = "0A1B2C3D-0000-4000-8000-00000000000A";
const std::string idB = "0A1B2C3D-0000-4000-8000-00000000000B";
const std::string idC = "0A1B2C3D-0000-4000-8000-00000000000C";

// Splices fields in raw, without checking them, so a caller can produce missing, null or mistyped
// values as easily as valid ones.
std::string entry(const std::string& key, const std::string& fields) {
    return "\"" + key + "\": {" + fields + "}";
}

// The platform argument is raw JSON: a caller passes the quotes along with the text, or a bare
// null.
std::string complete(const std::string& identifier, std::int64_t size, const std::string& path,
                     const std::string& platform = "\"com.apple.platform.iphonesimulator\"") {
    return "\"identifier\": \"" + identifier + "\", \"version\": \"17.2\", \"build\": \"21C62\", " +
           "\"platformIdentifier\": " + platform + ", \"sizeBytes\": " + std::to_string(size) +
           ", \"path\": \"" + path + "\", \"state\": \"Ready\"";
}

TEST(SimulatorRuntimeInventory, EntriesAreKeptOnlyWhenEveryTestHolds) {
    struct Case {
        const char* name;
        std::string key;
        std::string fields;
        bool kept;
    };
    // All fields present here have an acceptable type. What is wrong is a missing or null value, a
    // size below 1, a key that is not a dashed UUID, or an identifier that differs from its key,
    // even if only in case. Such an entry disappears without an exception.
    const std::vector<Case> cases = {
        {"complete", idA, complete(idA, 5, "/r/a"), true},
        {"lower-case UUID key and identifier", "0a1b2c3d-0000-4000-8000-00000000000a",
         complete("0a1b2c3d-0000-4000-8000-00000000000a", 5, "/r/a"), true},
        {"key not a UUID", "iOS-17", complete("iOS-17", 5, "/r/a"), false},
        {"key without dashes", "0A1B2C3D000040008000000000000000A",
         complete("0A1B2C3D000040008000000000000000A", 5, "/r/a"), false},
        {"identifier differs in case", idA, complete("0a1b2c3d-0000-4000-8000-00000000000a", 5, "/r/a"),
         false},
        {"identifier missing", idA,
         "\"version\": \"1\", \"build\": \"b\", \"sizeBytes\": 5, \"path\": \"/r/a\"", false},
        {"size zero", idA, complete(idA, 0, "/r/a"), false},
        {"size negative", idA, complete(idA, -1, "/r/a"), false},
        {"size missing", idA,
         "\"identifier\": \"" + idA + "\", \"version\": \"1\", \"build\": \"b\", \"path\": \"/r/a\"", false},
        {"size null", idA,
         "\"identifier\": \"" + idA +
             "\", \"version\": \"1\", \"build\": \"b\", \"path\": \"/r/a\", \"sizeBytes\": null",
         false},
        {"version missing", idA,
         "\"identifier\": \"" + idA + "\", \"build\": \"b\", \"sizeBytes\": 5, \"path\": \"/r/a\"", false},
        {"build missing", idA,
         "\"identifier\": \"" + idA + "\", \"version\": \"1\", \"sizeBytes\": 5, \"path\": \"/r/a\"", false},
        {"path missing", idA,
         "\"identifier\": \"" + idA + "\", \"version\": \"1\", \"build\": \"b\", \"sizeBytes\": 5", false},
    };
    // Each entry is parsed in a listing of its own, so the row count is its verdict and the shared
    // path /r/a cannot make one case drop another.
    for (const Case& c : cases) {
        const auto rows = SimulatorRuntimeInventory::parse("{" + entry(c.key, c.fields) + "}");
        EXPECT_EQ(rows.size(), c.kept ? 1U : 0U) << c.name;
    }
}

TEST(SimulatorRuntimeInventory, RowsCarryTheirPlatformAndSortBySizeThenIdentifier) {
    const std::string listing =
        "{" + entry(idC, complete(idC, 100, "/r/c", "\"com.apple.platform.iphonesimulator\"")) + ", " +
        entry(idB, complete(idB, 900, "/r/b", "null")) + ", " +
        entry(idA, complete(idA, 100, "/r/a", "\"...\"")) + "}";
    const auto rows = SimulatorRuntimeInventory::parse(listing);
    ASSERT_EQ(rows.size(), 3U);
    // The input order is C, B, A. Size sorts descending, so 900 comes first, and the two rows of
    // 100 follow by ascending identifier.
    EXPECT_EQ(rows[0], (SimulatorRuntimeStorage{idB, "17.2", "21C62", "Simulator", 900}));
    // The platform "..." has nothing between its dots, so it gets the same fallback name as the
    // null platform of the row above.
    EXPECT_EQ(rows[1], (SimulatorRuntimeStorage{idA, "17.2", "21C62", "Simulator", 100}));
    // The platform name is the last part after a dot: com.apple.platform.iphonesimulator gives
    // iphonesimulator.
    EXPECT_EQ(rows[2], (SimulatorRuntimeStorage{idC, "17.2", "21C62", "iphonesimulator", 100}));

    // A trailing dot leaves an empty last part, which is skipped in favour of xros.
    EXPECT_EQ(
        SimulatorRuntimeInventory::parse("{" + entry(idA, complete(idA, 1, "/r/a", "\"xros.\"")) + "}")[0]
            .platform,
        "xros");
    EXPECT_TRUE(SimulatorRuntimeInventory::parse("{}").empty());
}

TEST(SimulatorRuntimeInventory, ASecondEntryForAKeptPathIsDropped) {
    // The first entry is dropped for its size, so it does not claim its path.
    const std::string listing = "{" + entry(idA, complete(idA, 0, "/r/same")) + ", " +
                                entry(idB, complete(idB, 7, "/r/same")) + ", " +
                                entry(idC, complete(idC, 9, "/r/same")) + "}";
    const auto rows = SimulatorRuntimeInventory::parse(listing);
    ASSERT_EQ(rows.size(), 1U);
    // idB takes the path before idC is reached and keeps it, although idC is larger (9 against 7):
    // size plays no part in choosing among duplicates.
    EXPECT_EQ(rows[0].id, idB);
}

TEST(SimulatorRuntimeInventory, AMistypedFieldOrDocumentFailsTheWholeListing) {
    // Types are checked even in entries that would be dropped anyway: the key not-a-uuid alone
    // would only lose its entry, but the string size beside it rejects the listing. A fractional
    // size such as 5.5 counts as mistyped too.
    const std::vector<std::string> listings = {
        "{" + entry(idA, complete(idA, 5, "/r/a")) + ", " +
            entry(idB, "\"identifier\": \"" + idB +
                           "\", \"version\": 17, \"build\": \"b\", \"sizeBytes\": 5, \"path\": \"/r/b\"") +
            "}",
        "{" + entry("not-a-uuid", "\"sizeBytes\": \"5\"") + "}",
        "{" + entry(idA, "\"sizeBytes\": 5.5") + "}",
        "{\"" + idA + "\": [1]}",
        "{\"" + idA + "\": null}",
        "[]",
        "not json",
    };
    for (const auto& listing : listings) {
        EXPECT_THROW(SimulatorRuntimeInventory::parse(listing), DecodingError) << listing;
    }
}

TEST(SimulatorRuntimeInventory, AListingOfAtMostFourMebibytesIsAcceptedAndOneByteMoreIsNot) {
    // The two bytes of {} plus bytes - 2 spaces make exactly the requested length, and trailing
    // white space keeps the JSON valid, so only the size can decide the outcome.
    const auto listingOf = [](std::size_t bytes) {
        return SimulatorRuntimeInventory::load(
            "/bin/sh",
            {"-c", "printf '{}'; head -c " + std::to_string(bytes - 2) + " /dev/zero | tr '\\000' ' '"}, {});
    };
    EXPECT_TRUE(listingOf(SimulatorRuntimeInventory::maximumListingBytes).empty());
    try {
        listingOf(SimulatorRuntimeInventory::maximumListingBytes + 1);
        FAIL() << "expected unavailable";
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), BrivaneError::Kind::unavailable);
    }
}

TEST(SimulatorRuntimeInventory, AFailingOrMissingToolIsAnError) {
    try {
        // The output is a valid empty listing, so the error can come only from the exit status.
        SimulatorRuntimeInventory::load("/bin/sh", {"-c", "printf '{}'; exit 1"}, {});
        FAIL() << "expected unavailable";
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), BrivaneError::Kind::unavailable);
    }
    // A tool that succeeds but prints something else raises the decoding error, which callers can
    // tell apart from an unavailable tool.
    EXPECT_THROW(SimulatorRuntimeInventory::load("/bin/sh", {"-c", "printf 'no json'"}, {}), DecodingError);
    // Linux has no developer tools: the launcher's own launch error.
    EXPECT_THROW(SimulatorRuntimeInventory::load(), std::system_error);
}

TEST(SimulatorRuntimeInventory, AToolIgnoringTerminationTimesOutAndFreesItsSlot) {
    using namespace std::chrono_literals;
    try {
        // The shell ignores SIGTERM, so only a forced kill ends it. The output of sleep goes to
        // /dev/null so that a sleep outliving the shell does not hold the output pipe open.
        SimulatorRuntimeInventory::load("/bin/sh",
                                        {"-c", "trap '' TERM; while :; do sleep 1 >/dev/null; done"}, {});
        FAIL() << "expected readTimeout";
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), BrivaneError::Kind::readTimeout);
    }
    // Killed and reaped at the deadline: the runner's slot comes back.
    const auto until = std::chrono::steady_clock::now() + 3s;
    // Polls instead of checking once, because the slot may be released a moment after the error
    // reaches this thread.
    while (TimedFileRead::activeCalls() != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(TimedFileRead::activeCalls(), 0);
}

} // namespace
} // namespace brivane
