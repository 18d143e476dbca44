/*
 * Checks the receipt made from a cleanup report: its summary values, its exact JSON text, its
 * digest and its export to disk. CleanupReceipt::make condenses a report, the codec wraps the
 * result in an envelope with a SHA-256 digest, and decodeVerified reads it back and refuses
 * changed values. The exporter then writes that envelope to a destination. The small helpers build
 * reports with only the fields a test cares about and convert between bytes and text.
 */
#include "core/cleanup/CleanupReceipt.h"

#include "core/cleanup/CleanupRecordsTestSupport.h"
#include "core/records/Json.h"
#include "support/TempTree.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace brivane {
namespace {

using test::TempTree;
using namespace test;

// Copies byte for byte without decoding, as does its counterpart below, so comparisons see the
// encoder's exact output.
std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The reason code is the same for every status, because no test here looks at it. Two results with
// the same key stand for the same storage, and a missing key makes the path count instead.
CleanupResult resultWith(OperationStatus status, std::int64_t bytes, std::optional<std::string> key,
                         const std::string& path, std::optional<std::string> trash = std::nullopt) {
    std::optional<FileUrl> trashURL;
    if (trash) {
        trashURL = FileUrl::fromPath(*trash);
    }
    return CleanupResult::make(FileUrl::fromPath(path), trashURL, status, bytes, "cleanup.moved",
                               std::move(key));
}

// Without free-space readings and not in progress; tests set the fields they need afterwards. The
// id is random, so expected values must take it from the report.
CleanupReport reportWith(CleanupMode mode, std::vector<CleanupResult> results) {
    return CleanupReport::make(Uuid::random(), Date::fromUnixSeconds(1'741'079'727), mode, std::move(results),
                               std::nullopt, std::nullopt, false, std::nullopt, std::nullopt);
}

// Goes through the real encoder instead of reading the receipt's fields, so a test can tell a key
// that is absent from one that is null or 0.
Json receiptJson(const CleanupReport& report, bool includePaths) {
    const auto encoded = CleanupReceiptCodec::encode(CleanupReceipt::make(report, "0.6.0", includePaths));
    return json::parse(text(encoded))["receipt"];
}

// An outside program computes the digest, so the expected value does not depend on the hashing
// code under test. The path stands in single quotes for the shell and must not contain one.
std::string sha256sum(const std::string& path) {
    FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    // The tool prints 64 hex digits and then the file name, of which only the digits are read. If
    // it cannot run, the result is shorter, and the caller's length check stops the test.
    char digest[65] = {};
    const std::size_t count = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, count);
}

// Pins the text down to the last space, since the digest is taken over it and any change of layout
// would make existing receipts fail to verify.
TEST(CleanupReceipt, TheCanonicalFileAndItsDigestOverTheReceiptAlone) {
    TempTree tree;
    CleanupResult moved =
        resultWith(OperationStatus::trashed, 4096, "7:101", "/home/user/.cache/app/\xC3\xA9t\xC3\xA9.bin",
                   "/home/user/.local/share/Trash/files/\xC3\xA9t\xC3\xA9.bin");
    moved.id = *Uuid::parse("0A1B2C3D-0000-4000-8000-00000000000A");
    // The .75 seconds must vanish: the text below has 09:15:27 and the decoded date is the whole
    // second.
    CleanupReport report = CleanupReport::make(*Uuid::parse("11111111-2222-4333-8444-555555555555"),
                                               Date::fromUnixSeconds(1'741'079'727.75), CleanupMode::trash,
                                               {moved}, 1000, 5096, false, false, std::nullopt);
    // Keys are sorted, and slashes and non-ASCII letters stand unescaped. The change in free space
    // is 5096 - 1000 = 4096. The caveat is pasted in as it is, which fits only while it needs no
    // JSON escaping.
    const std::string receiptText = R"({
  "applicationVersion" : "0.6.0",
  "cancelled" : false,
  "date" : "2025-03-04T09:15:27Z",
  "includesPaths" : true,
  "items" : [
    {
      "allocatedEstimate" : 4096,
      "originalPath" : "/home/user/.cache/app/été.bin",
      "recordID" : "0A1B2C3D-0000-4000-8000-00000000000A",
      "status" : "trashed",
      "trashPath" : "/home/user/.local/share/Trash/files/été.bin"
    }
  ],
  "measurementCaveat" : ")" + std::string(CleanupReceipt::caveat) +
                                    R"(",
  "mode" : "trash",
  "moveAfterAvailable" : 5096,
  "moveBeforeAvailable" : 1000,
  "operationID" : "11111111-2222-4333-8444-555555555555",
  "pendingTrashEstimate" : 4096,
  "permanentlyRemovedAllocatedEstimate" : 0,
  "schemaVersion" : 1,
  "statusCounts" : {
    "trashed" : 1
  },
  "unfinished" : false,
  "unresolvedActions" : 0,
  "volumeAvailableChange" : 4096
})";
    // The text ends at its closing brace without a newline; one more byte would give another
    // digest.
    const std::string receiptFile = tree.file("receipt-alone.json", receiptText);
    const std::string digest = sha256sum(receiptFile);
    ASSERT_EQ(digest.size(), 64u);

    std::string nested = receiptText;
    // Inside the envelope the receipt sits one level deeper, so every line after the first gains
    // two spaces. The digest stays that of the unindented text. Searching on from at + 1 moves
    // past the newline just handled.
    for (std::size_t at = nested.find('\n'); at != std::string::npos; at = nested.find('\n', at + 1)) {
        nested.insert(at + 1, "  ");
    }
    const std::string expected = "{\n  \"receipt\" : " + nested + ",\n  \"sha256\" : \"" + digest + "\"\n}";
    const std::vector<std::uint8_t> encoded =
        CleanupReceiptCodec::encode(CleanupReceipt::make(report, "0.6.0", true));
    EXPECT_EQ(text(encoded), expected);

    const CleanupReceipt back = CleanupReceiptCodec::decodeVerified(encoded);
    EXPECT_EQ(back.date, Date::fromUnixSeconds(1'741'079'727));
    EXPECT_EQ(back.items, CleanupReceipt::make(report, "0.6.0", true).items);
}

TEST(CleanupReceipt, SummaryFieldsFollowTheReport) {
    // A dry run: only its own statuses, nothing in the Trash, no measured change even with readings.
    CleanupReport dryRun =
        reportWith(CleanupMode::dryRun, {resultWith(OperationStatus::simulated, 10, "7:1", "/a"),
                                         resultWith(OperationStatus::simulated, 20, "7:2", "/b"),
                                         resultWith(OperationStatus::skipped, 30, "7:3", "/c")});
    dryRun.beforeAvailable = 100;
    dryRun.afterAvailable = 100;
    Json receipt = receiptJson(dryRun, false);
    EXPECT_EQ(receipt["mode"], "dryRun");
    EXPECT_EQ(receipt["statusCounts"], Json::parse(R"({"simulated":2,"skipped":1})"));
    EXPECT_EQ(receipt["pendingTrashEstimate"], 0);
    // The key must be absent, not 0, which is what 100 - 100 would give.
    EXPECT_FALSE(receipt.contains("volumeAvailableChange"));

    // Storage shared by two results is counted once, in the Trash and once removed; a result without
    // a key counts by its path.
    CleanupReport shared =
        reportWith(CleanupMode::trash, {resultWith(OperationStatus::trashed, 100, "7:9", "/t1", "/trash/t1"),
                                        resultWith(OperationStatus::trashed, 100, "7:9", "/t2", "/trash/t2"),
                                        resultWith(OperationStatus::purged, 50, "7:8", "/p1", "/trash/p1"),
                                        resultWith(OperationStatus::purged, 50, "7:8", "/p2", "/trash/p2"),
                                        resultWith(OperationStatus::purged, 7, std::nullopt, "/p3"),
                                        resultWith(OperationStatus::purged, 7, std::nullopt, "/p3")});
    receipt = receiptJson(shared, false);
    // Both trashed results have the key 7:9, so their 100 bytes count once and not as 200.
    EXPECT_EQ(receipt["pendingTrashEstimate"], 100);
    // Key 7:8 counts once with 50, and the two results without a key share the path /p3 and count
    // once with 7, which makes 57.
    EXPECT_EQ(receipt["permanentlyRemovedAllocatedEstimate"], 57);
    // No free-space readings: none of the four keys.
    for (const char* key : {"moveBeforeAvailable", "moveAfterAvailable", "purgeBeforeAvailable",
                            "purgeAfterAvailable", "volumeAvailableChange"}) {
        EXPECT_FALSE(receipt.contains(key)) << key;
    }

    // An interrupted operation from the journal is unfinished with its open actions; a cancelled
    // purge makes the receipt cancelled though the moves were not.
    CleanupReport interrupted = reportWith(CleanupMode::trash, {shared.results[0]});
    interrupted.inProgress = true;
    // Two open actions give unresolvedActions 2; their positions play no part in the number.
    interrupted.pendingActions = {pendingMove(shared.results[1], 1), pendingMove(shared.results[2], 2)};
    receipt = receiptJson(interrupted, false);
    EXPECT_EQ(receipt["unfinished"], true);
    EXPECT_EQ(receipt["unresolvedActions"], 2);
    // Being interrupted is not being cancelled: the two flags are set independently.
    EXPECT_EQ(receipt["cancelled"], false);
    CleanupReport purgeCancelled = reportWith(CleanupMode::trash, {});
    purgeCancelled.purgeCancelled = true;
    EXPECT_EQ(receiptJson(purgeCancelled, false)["cancelled"], true);
}

TEST(CleanupReceipt, PathsOnlyWhenAskedForAndAlwaysAsValidText) {
    // The byte E9 alone is not valid UTF-8, though Linux allows it in a file name, while JSON text
    // has to be valid.
    CleanupReport report =
        reportWith(CleanupMode::trash,
                   {resultWith(OperationStatus::trashed, 1, "7:1", "/home/u/caf\xE9", "/trash/caf\xE9"),
                    resultWith(OperationStatus::skipped, 1, "7:2", "/home/u/kept")});
    const std::string without =
        text(CleanupReceiptCodec::encode(CleanupReceipt::make(report, "0.6.0", false)));
    // The raw text is searched for the key names, so even a null value under them would fail.
    EXPECT_EQ(without.find("originalPath"), std::string::npos);
    EXPECT_EQ(without.find("trashPath"), std::string::npos);

    const std::vector<std::uint8_t> encoded =
        CleanupReceiptCodec::encode(CleanupReceipt::make(report, "0.6.0", true));
    const CleanupReceipt back = CleanupReceiptCodec::decodeVerified(encoded);
    ASSERT_EQ(back.items.size(), 2u);
    // EF BF BD is U+FFFD, the replacement character, standing in for the single bad byte. The
    // original name cannot be recovered from the receipt.
    EXPECT_EQ(back.items[0].originalPath, "/home/u/caf\xEF\xBF\xBD");
    EXPECT_EQ(back.items[0].trashPath, "/trash/caf\xEF\xBF\xBD");
    EXPECT_EQ(back.items[1].originalPath, "/home/u/kept");
    EXPECT_FALSE(back.items[1].trashPath);
    // Equality holds only if make has already replaced the bad bytes, so the digest covers the
    // same text that is stored.
    EXPECT_EQ(back, CleanupReceipt::make(report, "0.6.0", true));
}

TEST(CleanupReceipt, VerificationSeesChangedValuesButNotLayout) {
    CleanupReport report =
        reportWith(CleanupMode::trash, {resultWith(OperationStatus::trashed, 4096, "7:1", "/a/b", "/t/b")});
    report.beforeAvailable = 10;
    report.afterAvailable = 4106;
    const std::string file = text(CleanupReceiptCodec::encode(CleanupReceipt::make(report, "0.6.0", true)));
    ASSERT_NE(file.find("\"allocatedEstimate\" : 4096"), std::string::npos);

    // Changes the first occurrence only. The text must be present, because replace() throws when
    // find() returns npos.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string copy = file;
        copy.replace(copy.find(from), from.size(), to);
        return copy;
    };
    const std::string digest = json::parse(file)["sha256"];
    std::string otherDigest = digest;
    // Swaps one hex digit for another, so the digest stays well formed and only its value is
    // wrong.
    otherDigest[10] = otherDigest[10] == 'a' ? 'b' : 'a';
    // In the status case the first "trashed" is the one in the item, as items sorts before
    // statusCounts, so the item then disagrees with the counts.
    for (const std::string& tampered :
         {changed("\"allocatedEstimate\" : 4096", "\"allocatedEstimate\" : 4097"),
          changed(digest, otherDigest), changed("\"trashed\"", "\"purged\""),
          changed("\"/a/b\"", "\"/a/c\"")}) {
        expectBrivaneError([&] { CleanupReceiptCodec::decodeVerified(bytes(tampered)); },
                           BrivaneError::Kind::denied, CleanupReceiptCodec::integrityMessage);
    }

    // Another indentation, the keys in reverse order, escaped slashes and an unknown key still verify.
    const nlohmann::json parsed = nlohmann::json::parse(file);
    // The plain json type sorts its keys; ordered_json keeps the order of insertion, which is
    // needed to write them in reverse.
    nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
    reversed["sha256"] = parsed["sha256"];
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    for (auto it = parsed["receipt"].rbegin(); it != parsed["receipt"].rend(); ++it) {
        inner[it.key()] = *it;
    }
    // The added key changes the text as received, so verification can pass only if the digest is
    // not taken over those raw bytes.
    inner["comment"] = "added later";
    reversed["receipt"] = inner;
    std::string escaped = parsed.dump();
    // The backslash goes in front of the slash and pushes it to at + 1, so the search resumes at
    // at + 2; one earlier, it would find the same slash forever. "/a/b" becomes "\/a\/b".
    for (std::size_t at = escaped.find('/'); at != std::string::npos; at = escaped.find('/', at + 2)) {
        escaped.insert(at, "\\");
    }
    for (const std::string& relaid : {parsed.dump(4), parsed.dump(), reversed.dump(1, '\t'), escaped}) {
        EXPECT_EQ(CleanupReceiptCodec::decodeVerified(bytes(relaid)),
                  CleanupReceiptCodec::decodeVerified(bytes(file)));
    }

    // Text that is no complete envelope is a decoding failure, a different error type from the
    // integrity refusal for a readable receipt with wrong values.
    for (const char* notAnEnvelope : {"", "[]", "{\"receipt\":{}}", "{\"sha256\":\"00\"}"}) {
        EXPECT_THROW(CleanupReceiptCodec::decodeVerified(bytes(notAnEnvelope)), DecodingError)
            << notAnEnvelope;
    }
}

TEST(CleanupReceiptExporter, ReplacesTheDestinationWithAPrivateVerifiableFile) {
    TempTree tree;
    const std::string destination = tree.file("out/receipt.json", "old receipt");
    // Wider than the mode expected afterwards, so the export must not carry over the old file's
    // permissions.
    tree.chmod("out/receipt.json", 0644);
    CleanupReport report =
        reportWith(CleanupMode::trash, {resultWith(OperationStatus::trashed, 4096, "7:1", "/a/b", "/t/b")});
    CleanupReceiptExporter exporter;

    exporter.export_(report, "0.6.0", FileUrl::fromPath(destination), false);
    EXPECT_EQ(permissionsOf(destination), 0600u);
    const CleanupReceipt back = CleanupReceiptCodec::decodeVerified(bytes(readFile(destination)));
    EXPECT_EQ(back.operationID, report.id);
    EXPECT_FALSE(back.includesPaths);

    // A default-constructed URL names no destination and is refused with a message of its own.
    expectBrivaneError([&] { exporter.export_(report, "0.6.0", FileUrl(), false); },
                       BrivaneError::Kind::denied, "Invalid export destination.");
}

TEST(CleanupReceiptExporter, AFailedWriteKeepsTheOldFileAndLeavesNoPartialFile) {
    TempTree tree;
    const std::string destination = tree.file("out/receipt.json", "old receipt");
    // The root of the tree is opened to other users, so that the child can reach the folder after
    // giving up root. The folder itself is then closed to writing, so no new file can be created
    // in it.
    tree.chmod("", 0755);
    tree.chmod("out", 0555);
    CleanupReport report = reportWith(CleanupMode::trash, {});
    // Root writes anywhere, so the refusal comes from a child that gives up root.
    EXPECT_EXIT(
        {
            if (runningAsRoot() && !becomeNobody()) {
                ::_exit(2);
            }
            try {
                // The exit code tells the outcomes apart: 0 for the expected EACCES, 2 when root
                // could not be given up, 3 for another system error and 4 when the export went
                // through. The child drops its rights for itself alone, so the checks after it run
                // with the parent's.
                CleanupReceiptExporter().export_(report, "0.6.0", FileUrl::fromPath(destination), true);
            } catch (const std::system_error& error) {
                ::_exit(error.code().value() == EACCES ? 0 : 3);
            }
            ::_exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(destination), "old receipt");
    // A temporary file left next to the destination would show up here as a second name.
    EXPECT_EQ(namesIn(tree.path("out")), std::vector<std::string>{"receipt.json"});
}

} // namespace
} // namespace brivane
