/*
 * Exercises the scan data model: file kinds, enumeration texts, file identities, records, issues,
 * reports and storage figures. Two record builders set the pattern, one leaving the optional
 * fields unset and one filling them, and sampleReport() nests both so that report tests cover
 * records too. Derived values are checked by changing one field at a time, while encoding is
 * checked by round trips and by documents broken in a single place. The identity tests also take
 * snapshots of real files in a temporary tree, so they rely on the file system supporting hard and
 * symbolic links.
 */
#include "core/records/Models.h"

#include "support/Records.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <system_error>

namespace brivane {
namespace {

// The values sit at awkward spots on purpose: a negative device, the largest unsigned 64-bit
// inode, and a size (1234) that differs from the allocated bytes (4096) so the two can't be
// confused. The mode is octal, a regular file with permissions 0644. Initialization is by
// position, so reordering the fields would silently shift the values.
FileIdentity sampleIdentity() {
    return FileIdentity{-7,
                        18'446'744'073'709'551'615ull,
                        1234,
                        4096,
                        1'700'000'000,
                        900'000'000,
                        1'700'000'100,
                        5,
                        501,
                        0100644,
                        1};
}

// Must leave the optional fields unset, because the test of the eight required keys encodes this
// record as it is.
FileRecord sampleRecord() {
    return test::recordOf(FileUrl::fromPath("/Users/ann/Downloads/setup 1.dmg"),
                          FileUrl::fromPath("/Users/ann", true), sampleIdentity(),
                          {FileCategory::downloads, RiskLevel::review, "downloads-installer-review-v1",
                           "reason.installer", EvidenceConfidence::contextual});
}

// Sets the optional fields on top of the sample. A new optional field belongs here too, or the
// round-trip and strict-reading tests won't touch it.
FileRecord fullRecord() {
    FileRecord record = sampleRecord();
    record.duplicateGroup = "group-1";
    record.contentHash = std::string(64, 'a');
    record.sharedContentID = -42;
    record.mayShareContent = true;
    record.opportunityLocation = FileUrl::fromPath("/Users/ann/Downloads", true);
    // The long fraction makes the round trip fail if dates are written with too few digits.
    record.lastAccessed = Date{123456.789012345};
    return record;
}

template <class T> T roundTrip(const T& value) {
    return decodeText<T>(encodeText(value));
}

TEST(FileKind, ClassifiesByTheLowerCasedLastExtension) {
    // The last dot decides: "backup.tar.gz" is judged by "gz", and "archive.zip.part" by "part",
    // which is unknown. A leading dot starts a hidden name and not an extension, so ".zip" is
    // other, as is "name." with nothing after its dot.
    struct Case {
        const char* name;
        FileKind kind;
    } cases[] = {
        {"Photo.JPG", FileKind::image},
        {"backup.tar.gz", FileKind::archive},
        {"Makefile", FileKind::other},
        {".zip", FileKind::other},
        {"name.", FileKind::other},
        {"slides.key", FileKind::document},
        {"clip.ts", FileKind::code},
        {"song.FLAC", FileKind::audio},
        {"movie.webm", FileKind::video},
        {"notes.md", FileKind::document},
        {"archive.zip.part", FileKind::other},
        {".bashrc", FileKind::other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyFileKind(FileUrl::fromPath(std::string("/x/") + c.name)), c.kind) << c.name;
    }
}

TEST(Enumerations, TextsMatchExactly) {
    EXPECT_EQ(toString(RiskLevel::protected_), "protected");
    EXPECT_EQ(parse<RiskLevel>("protected"), RiskLevel::protected_);
    // Parsing is case-sensitive and reports an unknown text as an empty optional, not as an
    // exception.
    EXPECT_FALSE(parse<ScanScope>("StartupDisk"));
    EXPECT_EQ(parse<ScanScope>("startupDisk"), ScanScope::startupDisk);
    auto categories = allCases<FileCategory>();
    // ASSERT stops the test here on a mismatch, so front() and back() are not called on an empty
    // list.
    ASSERT_EQ(categories.size(), 10u);
    EXPECT_EQ(categories.front(), FileCategory::diagnostics);
    EXPECT_EQ(categories.back(), FileCategory::other);
    EXPECT_EQ(toString(FileCategory::largeFiles), "largeFiles");
    EXPECT_EQ(allCases<ScanScope>()[1], ScanScope::selectedFolders);
}

TEST(FileIdentity, DerivedKeysAndTypes) {
    FileIdentity identity;
    identity.device = 7;
    identity.inode = 42;
    EXPECT_EQ(identity.storageKey(), "7:42");
    identity.device = -3;
    // The inode must be printed as unsigned and the device as signed; a signed inode would come
    // out as -1.
    identity.inode = 18'446'744'073'709'551'615ull;
    EXPECT_EQ(identity.storageKey(), "-3:18446744073709551615");

    // The file type lives in the high bits of the mode, next to the permissions, so the type tests
    // have to mask it out.
    identity.mode = S_IFLNK | 0777;
    EXPECT_TRUE(identity.isSymbolicLink());
    EXPECT_FALSE(identity.isRegular());
    identity.mode = S_IFDIR | 0755;
    EXPECT_TRUE(identity.isDirectory());
}

TEST(FileIdentity, SnapshotsOfRealFiles) {
    test::TempTree tree;
    tree.file("a.txt", "hello");
    // A hard link is a second name for the same inode, which is why the link count becomes 2 and
    // both names give one storage key.
    tree.hardlink("b.txt", "a.txt");
    tree.symlink("link", "a.txt");

    FileIdentity a = FileIdentity::read(tree.url("a.txt"));
    FileIdentity b = FileIdentity::read(tree.url("b.txt"));
    EXPECT_TRUE(a.isRegular());
    EXPECT_EQ(a.size, 5);
    EXPECT_EQ(a.links, 2);
    EXPECT_EQ(a.storageKey(), b.storageKey());
    EXPECT_EQ(a.owner, getuid());

    // The snapshot describes the link itself; following it would report a regular file.
    FileIdentity link = FileIdentity::read(tree.url("link"));
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_EQ(link.size, 5); // the length of the target text "a.txt"

    // The error code is checked as well as the type, so callers can tell a missing file from other
    // failures.
    try {
        FileIdentity::read(tree.url("missing"));
        FAIL() << "a missing file has no snapshot";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(FileIdentity, NanosecondsChangeEqualityButNotTheModifiedDate) {
    FileIdentity first = sampleIdentity();
    FileIdentity second = first;
    // A change of one nanosecond is enough to make two snapshots differ.
    second.changedNanos += 1;
    EXPECT_NE(first, second);
    second = first;
    // Drops 0.9 seconds from the modification time. Equality notices, but modified() works in
    // whole seconds and stays at 1'700'000'000.
    second.modifiedNanos = 0;
    EXPECT_NE(first, second);
    EXPECT_EQ(first.modified(), second.modified());
    EXPECT_EQ(first.modified().unixSeconds(), 1'700'000'000.0);
}

TEST(FileIdentity, LinkCountSaturatesAndDeviceIsBitCast) {
    struct ::stat status {};
    status.st_mode = S_IFREG | 0600;
    // Two more than 65'535, so the count is clamped. Cutting it to 16 bits would give 1 and make a
    // heavily linked file look unshared.
    status.st_nlink = 65'537;
    // All 32 bits set read as a signed number is -1: the bits are kept and not range-checked.
    status.st_dev = 0xFFFF'FFFFull;
    // st_blocks counts units of 512 bytes, so 3 * 512 = 1536.
    status.st_blocks = 3;
    FileIdentity identity = FileIdentity::fromStat(status);
    EXPECT_EQ(identity.links, 65'535);
    EXPECT_EQ(identity.device, -1);
    EXPECT_EQ(identity.allocated, 1536);
}

TEST(FileRecord, StorageEstimateKey) {
    FileRecord record = sampleRecord();
    record.identity.device = 7;
    record.identity.inode = 9;
    EXPECT_EQ(record.storageEstimateKey(), "7:9");
    record.mayShareContent = true;
    EXPECT_EQ(record.storageEstimateKey(), "7:9"); // no identifier
    // Flag and identifier are both needed for the shared key. The device stays in it, so equal
    // identifiers on two volumes don't merge.
    record.sharedContentID = 42;
    EXPECT_EQ(record.storageEstimateKey(), "apfs:7:42");
    record.identity.device = -7;
    EXPECT_EQ(record.storageEstimateKey(), "apfs:-7:42");
    // False and unset are treated alike: the identifier 42 is still there, but the key goes back
    // to device and inode.
    record.mayShareContent = false;
    EXPECT_EQ(record.storageEstimateKey(), "-7:9");
    record.mayShareContent.reset();
    EXPECT_EQ(record.storageEstimateKey(), "-7:9");
}

TEST(FileRecord, DerivedValues) {
    FileRecord record = sampleRecord();
    EXPECT_EQ(record.id(), "/Users/ann/Downloads/setup 1.dmg");
    EXPECT_TRUE(record.canSelect());
    EXPECT_EQ(record.estimatedBytes(), 4096); // allocated, not logical
    // Protected is the level that blocks selection; review above and assisted below both allow it.
    record.risk = RiskLevel::protected_;
    EXPECT_FALSE(record.canSelect());
    record.risk = RiskLevel::assisted;
    EXPECT_TRUE(record.canSelect());
}

TEST(FileRecord, JsonWithoutOptionalFieldsHasExactlyTheEightRequiredKeys) {
    Json object = encode(sampleRecord());
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    // The order is part of the expectation, and unset optional fields must not appear, not even as
    // null.
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "root", "identity", "category", "risk", "ruleID",
                                              "explanationKey", "confidence"}));
    // The space is percent-encoded, and the root, made as a directory, ends in a slash.
    EXPECT_EQ(object["url"], "file:///Users/ann/Downloads/setup%201.dmg");
    EXPECT_EQ(object["root"], "file:///Users/ann/");
    EXPECT_EQ(roundTrip(sampleRecord()), sampleRecord());
}

TEST(FileRecord, EveryFieldSurvivesARoundTrip) {
    FileRecord record = fullRecord();
    // The bytes ff and 80 are not valid UTF-8, which JSON text requires, so the URL has to carry
    // them in escaped form and give back the same bytes.
    record.url = FileUrl::fromPath(std::string("/tmp/not-utf8-\xff\x80/file"));
    EXPECT_EQ(roundTrip(record), record);
}

TEST(ScanRoot, MakeStandardizesButDecodingKeepsTheStoredUrl) {
    test::TempTree tree;
    tree.folder("a/b");
    tree.folder("a/c");
    // "." is dropped and "b/.." cancels out, leaving a/c.
    ScanRoot root = ScanRoot::make(tree.url("a/./b/../c"));
    EXPECT_EQ(root.id(), tree.path("a/c"));

    Json object = Json::object();
    // Decoding must not standardize: the "." stays in the path, so a stored root compares equal to
    // itself after reloading. The trailing slash is not part of path().
    object["url"] = "file:///x/./y/";
    ScanRoot decoded = decode<ScanRoot>(object);
    EXPECT_EQ(decoded.url.path(), "/x/./y");
    EXPECT_EQ(roundTrip(decoded), decoded);
}

// One valid document, then variants that each break one rule: all of them must fail to decode.
TEST(FileRecord, StrictReadingRefusesEachBrokenField) {
    const Json valid = encode(fullRecord());
    // Without this check a baseline that failed to decode would make every mutation below appear
    // to pass.
    ASSERT_NO_THROW(decode<FileRecord>(valid));

    // The numeric cases lie just outside the field's range: 65'536 is 2^16, 2'147'483'648 is one
    // above the largest signed 32-bit value, and 4'294'967'296 is 2^32. Wrapping instead of
    // checking would turn the first and last into 0.
    struct Mutation {
        const char* what;
        std::function<void(Json&)> apply;
    } mutations[] = {
        {"unknown risk", [](Json& j) { j["risk"] = "safe"; }},
        {"risk in another case", [](Json& j) { j["risk"] = "Review"; }},
        {"missing confidence", [](Json& j) { j.erase("confidence"); }},
        {"null url", [](Json& j) { j["url"] = nullptr; }},
        {"url not a URL", [](Json& j) { j["url"] = "/Users/ann/x"; }},
        {"root of another scheme", [](Json& j) { j["root"] = "https://example.com/"; }},
        {"ruleID a number", [](Json& j) { j["ruleID"] = 5; }},
        {"identity a string", [](Json& j) { j["identity"] = "7:42"; }},
        {"mode above 16 bits", [](Json& j) { j["identity"]["mode"] = 65'536; }},
        {"negative mode", [](Json& j) { j["identity"]["mode"] = -1; }},
        {"device above 32 bits", [](Json& j) { j["identity"]["device"] = 2'147'483'648ll; }},
        {"device below 32 bits", [](Json& j) { j["identity"]["device"] = -2'147'483'649ll; }},
        {"negative inode", [](Json& j) { j["identity"]["inode"] = -1; }},
        {"owner above 32 bits", [](Json& j) { j["identity"]["owner"] = 4'294'967'296ll; }},
        {"fractional size", [](Json& j) { j["identity"]["size"] = 1.5; }},
        {"links a string", [](Json& j) { j["identity"]["links"] = "1"; }},
        {"missing inode", [](Json& j) { j["identity"].erase("inode"); }},
        {"mayShareContent a number", [](Json& j) { j["mayShareContent"] = 1; }},
        {"sharedContentID a string", [](Json& j) { j["sharedContentID"] = "42"; }},
        {"lastAccessed a string", [](Json& j) { j["lastAccessed"] = "2024-01-01"; }},
        {"opportunityLocation not a URL", [](Json& j) { j["opportunityLocation"] = "nowhere"; }},
        {"duplicateGroup a number", [](Json& j) { j["duplicateGroup"] = 3; }},
    };
    for (const Mutation& mutation : mutations) {
        Json broken = valid;
        mutation.apply(broken);
        EXPECT_THROW(decode<FileRecord>(broken), DecodingError) << mutation.what;
    }
    // The first text is cut off in the middle; the second is valid JSON but not an object. Both
    // must surface as the same exception type.
    EXPECT_THROW(decodeText<FileRecord>("{\"url\":"), DecodingError);
    EXPECT_THROW(decodeText<FileRecord>("[]"), DecodingError);

    // Numbers beyond what the library reads fail the same way, whatever the field.
    Json marked = valid;
    // These two values are markers to be found in the dumped text. They have to be unique there,
    // because find() takes the first match, and the oversized literals can only be put in as text.
    marked["identity"]["size"] = 111'111'111;
    marked["lastAccessed"] = 222'222'222.5;
    const std::string text = json::dump(marked);
    const std::pair<std::string_view, std::string_view> numbers[] = {
        {"111111111", "1e400"},
        {"111111111", "-1e400"},
        {"111111111", "123456789012345678901234567890"}, // read as a floating-point number
        {"222222222.5", "1e400"},
    };
    for (const auto& [mark, number] : numbers) {
        std::string broken = text;
        broken.replace(broken.find(mark), mark.size(), number);
        EXPECT_THROW(decodeText<FileRecord>(broken), DecodingError) << broken;
    }
    // Parsing alone refuses the number, before a record type is involved.
    EXPECT_THROW(json::parse("{\"size\":1e400}"), DecodingError);
}

TEST(FileRecord, UnknownKeysAreIgnoredAndNullOptionalsAreAbsent) {
    Json object = encode(sampleRecord());
    // Extra keys must be tolerated, so a document with fields this code doesn't know still loads.
    object["somethingNew"] = Json::array({1, 2});
    object["duplicateGroup"] = nullptr;
    object["lastAccessed"] = nullptr;
    FileRecord record = decode<FileRecord>(object);
    EXPECT_FALSE(record.duplicateGroup);
    EXPECT_FALSE(record.lastAccessed);
    EXPECT_EQ(record, sampleRecord());
}

// The totals fit the two files, which share one identity: 2 * 1234 = 2468 logical and 2 * 4096 =
// 8192 allocated bytes.
ScanReport sampleReport() {
    ScanReport report;
    report.id = Uuid::random();
    report.date = Date{700'000'000.25};
    report.mode = ScanMode::deep;
    report.roots = {ScanRoot::make(FileUrl::fromPath("/Users/ann", true))};
    report.files = {sampleRecord(), fullRecord()};
    report.folders = {FolderUsage{FileUrl::fromPath("/Users/ann/Downloads", true), 10, 0, 2}};
    report.issues = {ScanIssue::make("/Users/ann/locked", "Permission denied")};
    report.visited = 12;
    report.logicalBytes = 2468;
    report.allocatedBytes = 8192;
    report.elapsed = 1.5;
    return report;
}

TEST(ScanReport, RoundTripsWithOptionalFieldsAbsentAndPresent) {
    ScanReport report = sampleReport();
    EXPECT_EQ(roundTrip(report), report);
    Json object = encode(report);
    EXPECT_FALSE(object.contains("scope"));
    EXPECT_FALSE(object.contains("totalIssueCount"));

    report.scope = ScanScope::userJunk;
    report.indexURL = FileUrl::fromPath("/x/index.sqlite3");
    report.indexedFileCount = 2;
    report.categoryUsage = std::vector<CategoryUsage>{{FileCategory::caches, 1, 2, 3, 4, 5}};
    report.cleanupRoots =
        std::vector<ScanRoot>{ScanRoot::make(FileUrl::fromPath("/Users/ann/Library", true))};
    report.accessDeniedCount = 1;
    report.excludedCount = 0;
    report.totalIssueCount = 3;
    report.cancelled = true;
    report.issuesTruncated = true;
    EXPECT_EQ(roundTrip(report), report);
}

TEST(ScanReport, RequiredFlagsMustBePresent) {
    Json object = encode(sampleReport());
    // A required flag does not default to false when its key is missing.
    object.erase("issuesTruncated");
    EXPECT_THROW(decode<ScanReport>(object), DecodingError);

    object = encode(sampleReport());
    object["mode"] = "thorough";
    EXPECT_THROW(decode<ScanReport>(object), DecodingError);

    object = encode(sampleReport());
    object["id"] = "not-a-uuid";
    EXPECT_THROW(decode<ScanReport>(object), DecodingError);

    object = encode(sampleReport());
    object["files"][1]["risk"] = "unknown";
    EXPECT_THROW(decode<ScanReport>(object), DecodingError)
        << "a broken nested record fails the whole report";
}

TEST(ScanReport, DerivedCounts) {
    ScanReport report = sampleReport(); // files: one review, one review
    report.files[1].risk = RiskLevel::assisted;
    EXPECT_EQ(report.fileCount(), 2);
    EXPECT_EQ(report.reviewCount(), 1);
    EXPECT_EQ(report.assistedCount(), 1);

    // Zero is a real count once set, so it replaces the 2 records held in the report.
    report.indexedFileCount = 0;
    EXPECT_EQ(report.fileCount(), 0);

    // An empty list that is present also wins over the files, which would give 1 and 1.
    report.categoryUsage = std::vector<CategoryUsage>{};
    EXPECT_EQ(report.reviewCount(), 0);
    EXPECT_EQ(report.assistedCount(), 0);

    // The last number of each row counts review files, 5 + 2 = 7, and the one before it assisted
    // files, 4 + 1 = 5.
    report.categoryUsage = std::vector<CategoryUsage>{{FileCategory::caches, 9, 0, 0, 4, 5},
                                                      {FileCategory::other, 1, 0, 0, 1, 2}};
    EXPECT_EQ(report.reviewCount(), 7);
    EXPECT_EQ(report.assistedCount(), 5);
}

TEST(ScanIssue, FreshIdentifiersAndValidTextForAnyBytes) {
    ScanIssue first = ScanIssue::make("/x", "m");
    ScanIssue second = ScanIssue::make("/x", "m");
    EXPECT_NE(first.id, second.id);

    // Each invalid byte comes back as the replacement character U+FFFD. Unlike a file URL, an
    // issue's path is therefore display text that may not lead back to the file.
    ScanIssue odd = ScanIssue::make(std::string("/tmp/\xff\xfe"), "Permission denied");
    std::string text;
    ASSERT_NO_THROW(text = encodeText(odd));
    EXPECT_EQ(decodeText<ScanIssue>(text).path, "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(StorageMetrics, UsedAndFraction) {
    // Used is total minus available, floored at 0 when more is available than exists. The fraction
    // is 0 for a total of zero or less, which avoids the division, and is capped at 1: 1500 of
    // 1000 would otherwise give 1.5.
    struct Case {
        std::int64_t total;
        std::int64_t available;
        std::int64_t used;
        double fraction;
    } cases[] = {
        {1000, 250, 750, 0.75}, {1000, 2000, 0, 0.0},    {0, 0, 0, 0.0},
        {-5, 0, 0, 0.0},        {1000, -500, 1500, 1.0},
    };
    for (const Case& c : cases) {
        StorageMetrics metrics{c.total, c.available, std::nullopt};
        EXPECT_EQ(metrics.used(), c.used) << c.total << " " << c.available;
        EXPECT_DOUBLE_EQ(metrics.usedFraction(), c.fraction) << c.total << " " << c.available;
    }
    StorageMetrics withImportant{100, 50, 40};
    EXPECT_EQ(roundTrip(withImportant), withImportant);
    StorageMetrics without{100, 50, std::nullopt};
    EXPECT_EQ(roundTrip(without), without);
}

TEST(FolderAndCategoryUsage, RoundTrip) {
    FolderUsage folder{FileUrl::fromPath("/a/b", true), 1, 0, 3};
    EXPECT_EQ(roundTrip(folder), folder);
    CategoryUsage usage{FileCategory::aiData, 1, 2, 3, 4, 5};
    EXPECT_EQ(roundTrip(usage), usage);
    Json object = encode(usage);
    object["category"] = "models";
    EXPECT_THROW(decode<CategoryUsage>(object), DecodingError);
}

} // namespace
} // namespace brivane
