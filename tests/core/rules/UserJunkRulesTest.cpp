/*
 * Checks how the junk rules judge a single file from its path, its age and the home it belongs to.
 * Records are built from a path and a made-up identity with a fixed current time, so no such file
 * has to exist. Tables of expected results run through one helper, which compares what a rule sets
 * and also that the rest of the record came through unchanged. The last test asks for the location
 * directly, without classifying a file.
 */
#include "core/rules/UserJunkRules.h"

#include "support/Records.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace brivane {
namespace {

using platform::FileUrl;

const FileUrl macHome = FileUrl::fromPath("/Users/ann");
const FileUrl linuxHome = FileUrl::fromPath("/home/ann");
// A fixed clock: recordAt subtracts ages from it and classify receives it as the current time, so
// results do not depend on when the tests run.
const Date now = Date::fromUnixSeconds(1'700'000'000);
constexpr double day = 86'400;

// The age goes into the modification time. An age of 20 days gives 1,700,000,000 - 1,728,000 =
// 1,698,272,000, and a negative age gives a file modified in the future. The record's root is the
// file system root rather than the home, so the home reaches the rules only as an argument of
// classify.
FileRecord recordAt(const std::string& path, double ageSeconds = 0) {
    FileIdentity identity = test::regularFileIdentity();
    identity.modifiedSeconds = static_cast<std::int64_t>(now.unixSeconds() - ageSeconds);
    return test::recordOf(FileUrl::fromPath(path), FileUrl::fromPath("/"), identity);
}

// In a row whose rule is null the helper reads neither category nor location; such rows carry
// other and null only as fillers.
struct Expected {
    const char* path;
    const char* rule; // nullptr: no result
    FileCategory category;
    const char* location; // expected opportunity location; nullptr: left as it came in
};

// The ASSERT checks leave this function at the first missing result or missing location, which
// skips the remaining cases of the same list, while the calling test goes on. Callers that want
// every row reported therefore pass one row per call.
void expectClassification(const FileUrl& home, std::initializer_list<Expected> cases, double ageSeconds = 0) {
    for (const Expected& c : cases) {
        FileRecord input = recordAt(c.path, ageSeconds);
        std::optional<FileRecord> result = UserJunkRules::classify(input, home, now);
        if (c.rule == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.path << " gave " << (result ? result->ruleID : "");
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.path;
        EXPECT_EQ(result->ruleID, c.rule) << c.path;
        EXPECT_EQ(result->category, c.category) << c.path;
        // Risk and confidence are not columns of the table, since each result expected here must
        // carry the same two values.
        EXPECT_EQ(result->risk, RiskLevel::review) << c.path;
        EXPECT_EQ(result->confidence, EvidenceConfidence::contextual) << c.path;
        if (c.location != nullptr) {
            ASSERT_TRUE(result->opportunityLocation.has_value()) << c.path;
            EXPECT_EQ(result->opportunityLocation->path(), c.location) << c.path;
        } else {
            // A rule that sets no location must hand back the one that came in, so this compares
            // with the input and not with an empty value.
            EXPECT_EQ(result->opportunityLocation, input.opportunityLocation) << c.path;
        }
        // Only the rule's own fields change.
        EXPECT_EQ(result->url, input.url);
        EXPECT_EQ(result->root, input.root);
        EXPECT_EQ(result->identity, input.identity);
    }
}

// The cache locations of a macOS-style home library and of a Linux home, in one table: each row names
// the home it is classified against.
TEST(UserJunkRules, CacheLocationsOfEitherHome) {
    using enum FileCategory;
    struct Row {
        // A reference is enough here, because both homes are constants of this file and outlive
        // the table.
        const FileUrl& home;
        Expected expected;
    };
    // The location column shows how deep each rule cuts. An application cache ends at the first
    // folder below the cache folder, so blob.bin in com.example.app yields com.example.app, while
    // a file lying directly in the cache folder yields nothing. A container or Electron cache ends
    // at the cache folder itself. For tools it depends on the tool: pip ends at http-v2, uv at its
    // whole folder. Rows without a rule hold near misses, such as code in place of Code, or a
    // container whose name has no dots.
    const Row rows[] = {
        {macHome, "/Users/ann/Library/Caches/com.example.app/blob.bin", "user-app-cache-review-v2", caches,
         "/Users/ann/Library/Caches/com.example.app"},
        {macHome, "/Users/ann/Library/Caches/CloudKit/x", nullptr, other, nullptr},
        {macHome, "/Users/ann/Library/Caches/Brivane/ScanIndexes/a.sqlite3", nullptr, other, nullptr},
        {macHome, "/Users/ann/Library/Caches/KeldrunValidation/x", nullptr, other, nullptr},
        {macHome, "/Users/ann/Library/Caches/com.openai.chat/x", "user-app-cache-review-v2", aiData,
         "/Users/ann/Library/Caches/com.openai.chat"},
        {macHome, "/Users/ann/Library/Caches/loose-file", nullptr, other, nullptr},
        {macHome, "/Users/ann/Library/Containers/com.example.app/Data/Library/Caches/f",
         "container-app-cache-review-v2", caches,
         "/Users/ann/Library/Containers/com.example.app/Data/Library/Caches"},
        {macHome, "/Users/ann/Library/Containers/Example/Data/Library/Caches/f", nullptr, other, nullptr},
        {macHome, "/Users/ann/Library/Containers/com.example.app/Data/Documents/f", nullptr, other, nullptr},
        {macHome, "/Users/ann/Library/Application Support/Claude/Cache/f", "electron-cache-review-v2", aiData,
         "/Users/ann/Library/Application Support/Claude/Cache"},
        {macHome, "/Users/ann/Library/Application Support/Code/CachedData/x/y", "electron-cache-review-v2",
         caches, "/Users/ann/Library/Application Support/Code/CachedData"},
        {macHome, "/Users/ann/Library/Application Support/code/Cache/f", nullptr, other, nullptr},
        {macHome, "/Users/ann/Library/Application Support/Code/User/settings.json", nullptr, other, nullptr},
        {macHome, "/Users/ann/.cache/pip/http-v2/a/b", "tool-download-cache-review-v2", developer,
         "/Users/ann/.cache/pip/http-v2"},
        {macHome, "/Users/ann/.cache/pip/selfcheck.json", nullptr, other, nullptr},
        {macHome, "/Users/ann/.gradle/caches/modules-2/files-2.1/g/a.jar", "tool-download-cache-review-v2",
         developer, "/Users/ann/.gradle/caches/modules-2/files-2.1"},
        {macHome, "/Users/ann/.yarn/berry/cache/p.zip", "tool-download-cache-review-v2", developer,
         "/Users/ann/.yarn/berry/cache"},
        {macHome, "/Users/ann/.cache/uv/wheels/x.whl", "tool-download-cache-review-v2", developer,
         "/Users/ann/.cache/uv"},
        // Standardized before matching.
        {macHome, "/Users/ann/Library/Caches/x/../com.example.app/./blob", "user-app-cache-review-v2", caches,
         "/Users/ann/Library/Caches/com.example.app"},
        // Outside home nothing is a location.
        {macHome, "/Users/bob/Library/Caches/com.example.app/blob", nullptr, other, nullptr},
        {linuxHome, "/home/ann/.cache/mozilla/firefox/p/cache2/entries/A1", "user-app-cache-review-v2",
         caches, "/home/ann/.cache/mozilla"},
        {linuxHome, "/home/ann/.cache/Brivane/ScanIndexes/x.sqlite3", nullptr, other, nullptr},
        {linuxHome, "/home/ann/.cache/keldrun/x", nullptr, other, nullptr},
        {linuxHome, "/home/ann/.cache/thumbnails-file", nullptr, other, nullptr},
        // The tool rows decide for pip and uv.
        {linuxHome, "/home/ann/.cache/pip/http-v2/a/b", "tool-download-cache-review-v2", developer,
         "/home/ann/.cache/pip/http-v2"},
        {linuxHome, "/home/ann/.cache/pip/selfcheck.json", nullptr, other, nullptr},
        {linuxHome, "/home/ann/.cache/uv/archive/x", "tool-download-cache-review-v2", developer,
         "/home/ann/.cache/uv"},
        {linuxHome, "/home/ann/.cache/ollama/blob", "user-app-cache-review-v2", aiData,
         "/home/ann/.cache/ollama"},
        {linuxHome, "/home/ann/.cache/google-chrome/Default/Cookies", nullptr, other, nullptr},
        {linuxHome, "/home/ann/.var/app/org.example.App/cache/fontconfig/x", "container-app-cache-review-v2",
         caches, "/home/ann/.var/app/org.example.App/cache"},
        {linuxHome, "/home/ann/.var/app/org.example.App/data/x", nullptr, other, nullptr},
        {linuxHome, "/home/ann/.var/app/Example/cache/x", nullptr, other, nullptr},
        {linuxHome, "/home/ann/.config/Code/CachedData/abc/x", "electron-cache-review-v2", caches,
         "/home/ann/.config/Code/CachedData"},
        {linuxHome, "/home/ann/.config/Claude/GPUCache/data_0", "electron-cache-review-v2", aiData,
         "/home/ann/.config/Claude/GPUCache"},
        {linuxHome, "/home/ann/.config/Code/User/settings.json", nullptr, other, nullptr},
        {linuxHome, "/home/ann/.config/code/Cache/x", nullptr, other, nullptr},
    };
    // One row per call, so a failed row does not hide the rows after it.
    for (const Row& row : rows) {
        expectClassification(row.home, {row.expected});
    }
}

// The names cover whole file names, endings and folders in the middle of a path; cert.PEM shows
// that the case of an ending does not matter. One matching part anywhere below the location is
// enough to refuse the file.
TEST(UserJunkRules, NamesThatAreNeverOfferedInsideACacheLocation) {
    const std::string base = "/Users/ann/Library/Caches/com.example.app/";
    for (const char* name : {"Cookies", "auth.json", "Local Storage/leveldb/000003.log", ".env.local",
                             "part.download", "x.lock", "login.keychain-db", "cert.PEM", "Sessions/s1",
                             "a/IndexedDB/b", "file.incomplete", "Preferences"}) {
        EXPECT_FALSE(UserJunkRules::classify(recordAt(base + name), macHome, now).has_value()) << name;
    }
    // The counterpart to the loop: an ordinary file in the same folder is accepted, so the
    // refusals above come from the names and not from the base path.
    EXPECT_TRUE(UserJunkRules::classify(recordAt(base + "data/blob.bin"), macHome, now).has_value());

    // The owner folder of an application cache is checked as well.
    for (const char* path :
         {"/Users/ann/Library/Caches/Cookies/x", "/Users/ann/Library/Caches/Local Storage/x",
          "/Users/ann/Library/Caches/sessions/x"}) {
        EXPECT_FALSE(UserJunkRules::classify(recordAt(path), macHome, now).has_value()) << path;
    }
    // The same check applies to the Linux cache folder, here with the name in lower case.
    EXPECT_FALSE(UserJunkRules::classify(recordAt("/home/ann/.cache/cookies/x"), linuxHome, now).has_value());
}

TEST(UserJunkRules, LocalModelsAnywhereInHome) {
    using enum FileCategory;
    // The ending decides, in upper or lower case, and the folder plays no part as long as it is
    // inside the home: the same file name under /opt gives nothing. The null locations require
    // that the model rule leaves the record's location alone, even for a file inside an
    // application's cache.
    expectClassification(
        macHome,
        {
            {"/Users/ann/Downloads/model.GGUF", "ai-model-review-v2", aiData, nullptr},
            // A model inside a cache folder gets the model rule, not the cache rule.
            {"/Users/ann/Library/Caches/com.example.app/m.gguf", "ai-model-review-v2", aiData, nullptr},
            {"/opt/models/m.gguf", nullptr, other, nullptr},
        });
}

TEST(UserJunkRules, UserLogsAgedTwoWeeks) {
    using enum FileCategory;
    // A log needs both a log folder and a log name. Numbered logs such as tool.log.1 and .ips
    // reports count, but notes.txt in the same folder does not, nor does tool.log in Documents.
    const Expected aged[] = {
        {"/Users/ann/Library/Logs/tool.log", "aged-user-log-review-v2", diagnostics, nullptr},
        {"/Users/ann/Library/Logs/tool.log.1", "aged-user-log-review-v2", diagnostics, nullptr},
        {"/Users/ann/.npm/_logs/x-debug-0.log", "aged-user-log-review-v2", diagnostics, nullptr},
        {"/Users/ann/Library/Logs/App/report.ips", "aged-user-log-review-v2", diagnostics, nullptr},
        {"/Users/ann/Library/Logs/notes.txt", nullptr, other, nullptr},
        {"/Users/ann/Documents/tool.log", nullptr, other, nullptr},
    };
    // At 20 days the files are well past the limit, so a missing result here points to the path
    // and not to the age.
    for (const Expected& c : aged) {
        expectClassification(macHome, {c}, 20 * day);
    }
    // The limit itself is included: a log exactly as old as the threshold is already offered.
    expectClassification(
        macHome, {{"/Users/ann/Library/Logs/tool.log", "aged-user-log-review-v2", diagnostics, nullptr}},
        UserJunkRules::logAgeThreshold);
    // The ages just miss on purpose: one second below the threshold is too young, and a file dated
    // a day into the future must not count as old.
    for (double age : {13 * day, UserJunkRules::logAgeThreshold - 1, -day}) {
        expectClassification(macHome, {{"/Users/ann/Library/Logs/tool.log", nullptr, other, nullptr}}, age);
    }
}

TEST(UserJunkRules, LocationNamesRootRuleTitleAndReason) {
    // The file lies two folders below the cache folder, yet the location is the cache folder
    // itself. Title and reason are compared as keys, not as displayed text.
    const auto location = UserJunkRules::location(
        FileUrl::fromPath("/Users/ann/Library/Containers/com.example.app/Data/Library/Caches/a/b"), macHome);
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->root.path(), "/Users/ann/Library/Containers/com.example.app/Data/Library/Caches");
    EXPECT_EQ(location->rule, "container-app-cache-review-v2");
    EXPECT_EQ(location->title, "opportunity.containerCache");
    EXPECT_EQ(location->reason, "reason.appCache");

    // For this tool the location is the cache folder itself, with no owner folder below it as in
    // an application cache.
    const auto tool = UserJunkRules::location(FileUrl::fromPath("/home/ann/.yarn/cache/p.zip"), linuxHome);
    ASSERT_TRUE(tool.has_value());
    EXPECT_EQ(tool->root.path(), "/home/ann/.yarn/cache");
    EXPECT_EQ(tool->title, "opportunity.toolCache");
    EXPECT_EQ(tool->reason, "reason.toolCache");

    // The location folder itself is its own location; classification then gives nothing.
    const auto self = UserJunkRules::location(FileUrl::fromPath("/Users/ann/Library/Caches/com.x"), macHome);
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->root.path(), "/Users/ann/Library/Caches/com.x");
    EXPECT_EQ(self->title, "opportunity.appCache");

    // Neither the home nor the shared cache folder is a location. If the latter were one, the
    // caches of all applications would merge into a single opportunity.
    EXPECT_FALSE(UserJunkRules::location(FileUrl::fromPath("/Users/ann"), macHome).has_value());
    EXPECT_FALSE(
        UserJunkRules::location(FileUrl::fromPath("/Users/ann/Library/Caches"), macHome).has_value());
    // A home given in another spelling is standardized too.
    EXPECT_TRUE(UserJunkRules::location(FileUrl::fromPath("/Users/ann/.cache/uv/x"),
                                        FileUrl::fromPath("/Users/x/../ann/"))
                    .has_value());
}

} // namespace
} // namespace brivane
