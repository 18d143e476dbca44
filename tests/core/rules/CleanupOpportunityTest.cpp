/*
 * Tests how a classified file record turns into a cleanup opportunity. A gate refuses protected or
 * unsuitable files; for the others, rule ID, category, path and size decide the title, location
 * and priority, and a truncated digest of title and location becomes the identifier that joins
 * files into one opportunity. Duplicates are identified by their group instead, so they can share
 * an identifier across folders. The records are built in memory and nothing is created at their
 * paths. The last tests take a descriptor through JSON and back and reject incomplete or mistyped
 * input.
 */
#include "core/rules/CleanupOpportunity.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace brivane {
namespace {

// A fixed path, because location text goes into the digests: the expected identifiers would not
// match under another home folder.
const std::string home = "/home/ann";

// A reviewable, single-link regular file of the current user, classified by `ruleID`.
FileRecord classified(const std::string& path, const std::string& ruleID,
                      FileCategory category = FileCategory::caches,
                      std::optional<std::string> location = std::nullopt) {
    FileRecord record;
    record.url = FileUrl::fromPath(path);
    record.root = FileUrl::fromPath(home, true);
    // The gate test changes mode, link count and owner one at a time, and each change alone brings
    // a refusal. Taking the owner from the running process lets the record pass for whichever user
    // runs the tests.
    record.identity.mode = S_IFREG | 0644;
    record.identity.links = 1;
    record.identity.owner = ::getuid();
    // Far below the 262'144'000 bytes at which a personal file counts as large; the test of
    // personal files sets its own sizes.
    record.identity.size = 1000;
    record.category = category;
    record.risk = RiskLevel::review;
    record.ruleID = ruleID;
    record.explanationKey = "reason.test";
    record.confidence = EvidenceConfidence::contextual;
    // Some rules need this location and give no opportunity without it, while others work it out
    // from the path. The flag marks a folder: path() still reads without a closing slash, but the
    // encoded URL has one.
    if (location) {
        record.opportunityLocation = FileUrl::fromPath(*location, true);
    }
    return record;
}

bool isIdentifier(const std::string& id) {
    // Twenty-four hexadecimal digits are the first 12 of the 32 bytes of a SHA-256 digest.
    // Upper-case digits would fail.
    return id.size() == 24 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(OpportunityEngine, RuleTableGivesTitleLocationAndPriority) {
    // Rows that pass a location to classified expect it back unchanged; in the others the rule has
    // to derive it from the file path. The user-app-cache rule occurs twice, and the category
    // aiData is what turns opportunity.appCache into opportunity.aiCache.
    struct Case {
        const char* name;
        FileRecord record;
        const char* titleKey;
        const char* location;
        int priority;
    };
    const std::string cache = home + "/Library/Caches/com.example.app";
    const std::string derived = home + "/Library/Developer/Xcode/DerivedData";
    // Rules look for their marker folder from different ends. Unity takes the last Library, so
    // /g/Library/x/Library/ShaderCache/a/b gives /g/Library/x/Library/ShaderCache, while node
    // takes the first node_modules and gives /app/node_modules, which covers the nested one.
    // Without _cacache the npm rule falls back to the file's parent, here .npm/other/ab. In
    // DerivedData the location is the folder App-abc, or DerivedData itself for a file lying
    // directly in it.
    const Case cases[] = {
        {"app cache", classified(cache + "/a/blob", "user-app-cache-review-v2", FileCategory::caches, cache),
         "opportunity.appCache", "/home/ann/Library/Caches/com.example.app", 10},
        {"container cache",
         classified(home + "/Library/Containers/com.x/Data/Library/Caches/f", "container-app-cache-review-v2",
                    FileCategory::caches, home + "/Library/Containers/com.x/Data/Library/Caches"),
         "opportunity.containerCache", "/home/ann/Library/Containers/com.x/Data/Library/Caches", 10},
        {"editor cache",
         classified(home + "/.config/Code/Cache/f", "electron-cache-review-v2", FileCategory::caches,
                    home + "/.config/Code/Cache"),
         "opportunity.editorCache", "/home/ann/.config/Code/Cache", 10},
        {"tool cache",
         classified(home + "/.cache/pip/http-v2/a/b", "tool-download-cache-review-v2",
                    FileCategory::developer, home + "/.cache/pip/http-v2"),
         "opportunity.toolCache", "/home/ann/.cache/pip/http-v2", 10},
        {"ai cache",
         classified(home + "/Library/Caches/com.openai.chat/x", "user-app-cache-review-v2",
                    FileCategory::aiData, home + "/Library/Caches/com.openai.chat"),
         "opportunity.aiCache", "/home/ann/Library/Caches/com.openai.chat", 10},
        {"old logs", classified(home + "/Library/Logs/Tool/tool.log", "aged-user-log-review-v2"),
         "opportunity.oldLogs", "/home/ann/Library/Logs/Tool", 5},
        {"ai model", classified(home + "/Models/llama.gguf", "ai-model-review-v2", FileCategory::aiData),
         "opportunity.aiModel", "/home/ann/Models/llama.gguf", 45},
        {"project build",
         classified("/p/.build/arm64-apple-macosx/debug/x.o", "project-build-cache-review-v2",
                    FileCategory::developer, "/p/.build/arm64-apple-macosx"),
         "opportunity.projectBuild", "/p/.build/arm64-apple-macosx", 20},
        {"bytecode",
         classified("/src/__pycache__/m.cpython-312.pyc", "python-bytecode-cache-review-v2",
                    FileCategory::developer, "/src/__pycache__"),
         "opportunity.pythonBytecode", "/src/__pycache__", 20},
        {"diagnostics", classified(home + "/Library/Logs/DiagnosticReports/x.ips", "diagnostic-report-v1"),
         "opportunity.diagnostics", "/home/ann/Library/Logs/DiagnosticReports", 0},
        {"npm", classified(home + "/.npm/_cacache/content-v2/sha512/ab/cd", "npm-content-cache-review-v1"),
         "opportunity.npm", "/home/ann/.npm/_cacache", 10},
        {"npm without _cacache", classified(home + "/.npm/other/ab/cd", "npm-content-cache-review-v1"),
         "opportunity.npm", "/home/ann/.npm/other/ab", 10},
        {"pip", classified(home + "/Library/Caches/pip/http-v2/a/b", "pip-download-cache-review-v1"),
         "opportunity.pip", "/home/ann/Library/Caches/pip", 10},
        {"brew",
         classified(home + "/Library/Caches/Homebrew/downloads/x.tar.gz", "brew-download-cache-review-v1"),
         "opportunity.brew", "/home/ann/Library/Caches/Homebrew/downloads", 10},
        {"xcode", classified(derived + "/App-abc/Build/x.o", "xcode-derived-review-v1"), "opportunity.xcode",
         "/home/ann/Library/Developer/Xcode/DerivedData/App-abc", 20},
        {"xcode file directly in DerivedData", classified(derived + "/x.db", "xcode-derived-review-v1"),
         "opportunity.xcode", "/home/ann/Library/Developer/Xcode/DerivedData", 20},
        {"unity, last Library",
         classified("/g/Library/x/Library/ShaderCache/a/b", "unity-build-cache-review-v1"),
         "opportunity.unity", "/g/Library/x/Library/ShaderCache", 20},
        {"godot", classified("/g/.godot/imported/x.ctex", "godot-import-cache-review-v1"),
         "opportunity.godot", "/g/.godot/imported", 20},
        {"node, outermost", classified("/app/node_modules/a/node_modules/b/x", "node-dependencies-review-v1"),
         "opportunity.node", "/app/node_modules", 30},
        {"duplicate", classified("/d/one/x", "duplicate-review-v1", FileCategory::duplicates),
         "opportunity.duplicates", "/d/one", 40},
    };
    for (const Case& c : cases) {
        std::optional<OpportunityDescriptor> d = OpportunityEngine::descriptor(c.record);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->titleKey, c.titleKey) << c.name;
        EXPECT_EQ(d->location.path(), c.location) << c.name;
        EXPECT_EQ(d->priority, c.priority) << c.name;
        EXPECT_EQ(d->consequenceKey, "reason.test") << c.name;
        EXPECT_EQ(d->category, c.record.category) << c.name;
        EXPECT_EQ(d->risk, RiskLevel::review) << c.name;
        EXPECT_EQ(d->ruleID, c.record.ruleID) << c.name;
        EXPECT_EQ(d->reservesCopy, c.record.ruleID == "duplicate-review-v1") << c.name;
        EXPECT_TRUE(isIdentifier(d->id)) << c.name << ": " << d->id;
        // Recomputing the digest ties the identifier to the titleKey, a colon and the location
        // path. Duplicates hash the group or file path instead, so the formula does not hold for
        // them.
        if (c.record.ruleID != "duplicate-review-v1") {
            EXPECT_EQ(d->id, OpportunityEngine::identifier(d->titleKey + ":" + c.location)) << c.name;
        }
    }
}

TEST(OpportunityEngine, IdentifierIsTheTruncatedDigestOfTheText) {
    // Digests computed once with `printf '%s' TEXT | sha256sum`.
    EXPECT_EQ(OpportunityEngine::identifier("opportunity.npm:/home/ann/.npm/_cacache"),
              "e906de056edbdc62a6e1611e");
    EXPECT_EQ(OpportunityEngine::identifier("duplicate:group-7"), "3e079e76e2edbc1b600df51b");

    // The digest computed outside the program has to come out of a whole record as well, which
    // fixes the exact text: a change to the title key, the separator or the form of the location
    // gives a different identifier.
    auto npm = OpportunityEngine::descriptor(
        classified(home + "/.npm/_cacache/content-v2/sha512/ab/cd", "npm-content-cache-review-v1"));
    ASSERT_TRUE(npm);
    EXPECT_EQ(npm->id, "e906de056edbdc62a6e1611e");
}

TEST(OpportunityEngine, GateRefusesProtectedAndIneligibleFiles) {
    const std::string cache = home + "/Library/Caches/com.example.app";
    const FileRecord good =
        classified(cache + "/blob", "user-app-cache-review-v2", FileCategory::caches, cache);
    // The unchanged record must pass; otherwise the refusals below could come from something other
    // than the altered field.
    ASSERT_TRUE(OpportunityEngine::descriptor(good));

    FileRecord protectedRisk = good;
    protectedRisk.risk = RiskLevel::protected_;
    FileRecord twoLinks = good;
    twoLinks.identity.links = 2;
    FileRecord otherOwner = good;
    otherOwner.identity.owner = ::getuid() + 1;
    FileRecord readOnly = good;
    // Mode 0444 drops the owner's write bit, the only difference from 0644.
    readOnly.identity.mode = S_IFREG | 0444;
    FileRecord symlink = good;
    // All permission bits are set here, so the refusal rests on the file type alone.
    symlink.identity.mode = S_IFLNK | 0777;
    FileRecord noLocation = good;
    noLocation.opportunityLocation.reset();
    FileRecord outsideLocation = good;
    // This folder is a sibling whose name only starts with com.example.app. A plain text prefix
    // test would take the file as lying inside the location; the match has to stop at a separator.
    outsideLocation.url = FileUrl::fromPath(home + "/Library/Caches/com.example.appx/blob");
    FileRecord unknownRule = good;
    unknownRule.ruleID = "protected";
    // The build rule does not search the path for .build; with no location given there is no
    // opportunity.
    FileRecord buildWithoutLocation =
        classified("/p/.build/debug/x.o", "project-build-cache-review-v2", FileCategory::developer);

    for (const FileRecord& record : {protectedRisk, twoLinks, otherOwner, readOnly, symlink, noLocation,
                                     outsideLocation, unknownRule, buildWithoutLocation}) {
        EXPECT_FALSE(OpportunityEngine::descriptor(record)) << record.url.path() << " " << record.ruleID;
    }
    // Build and bytecode caches take their location as given, without a containment test.
    EXPECT_TRUE(OpportunityEngine::descriptor(classified(
        "/p/.build/debug/x.o", "project-build-cache-review-v2", FileCategory::developer, "/elsewhere")));
}

TEST(OpportunityEngine, FilesOfOneGroupShareOneDescriptor) {
    const std::string cache = home + "/Library/Caches/com.openai.chat";
    auto first = OpportunityEngine::descriptor(
        classified(cache + "/a/one", "user-app-cache-review-v2", FileCategory::caches, cache));
    auto second = OpportunityEngine::descriptor(
        classified(cache + "/b/c/two", "user-app-cache-review-v2", FileCategory::caches, cache));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Unordered containers need equal values to have equal hashes, or descriptors of one group
    // could land in separate entries.
    EXPECT_EQ(std::hash<OpportunityDescriptor>{}(*first), std::hash<OpportunityDescriptor>{}(*second));
    // printf '%s' 'opportunity.appCache:/home/ann/Library/Caches/com.openai.chat' | sha256sum
    EXPECT_EQ(first->id, "de1d753e230d869c5b1ec70c");

    // The aiData title changes the identifier text and so the identifier of the same folder.
    auto ai = OpportunityEngine::descriptor(
        classified(cache + "/a/one", "user-app-cache-review-v2", FileCategory::aiData, cache));
    ASSERT_TRUE(ai);
    EXPECT_EQ(ai->titleKey, "opportunity.aiCache");
    // printf '%s' 'opportunity.aiCache:/home/ann/Library/Caches/com.openai.chat' | sha256sum
    EXPECT_EQ(ai->id, "f835bb304af67c34613d0808");
    // Title and identifier differ for one and the same folder, so files of the two categories in
    // it form two opportunities.
    EXPECT_EQ(ai->location, first->location);
}

TEST(OpportunityEngine, DuplicatesShareTheGroupIdentifierAcrossFolders) {
    // Only the group name joins these files; file name and folder differ. Each descriptor keeps
    // the parent folder of its own file, so an identifier does not stand for one location here.
    FileRecord a = classified("/d/one/x", "duplicate-review-v1", FileCategory::duplicates);
    FileRecord b = classified("/e/two/y", "duplicate-review-v1", FileCategory::duplicates);
    a.duplicateGroup = "group-7";
    b.duplicateGroup = "group-7";
    auto da = OpportunityEngine::descriptor(a);
    auto db = OpportunityEngine::descriptor(b);
    ASSERT_TRUE(da && db);
    EXPECT_EQ(da->id, "3e079e76e2edbc1b600df51b");
    EXPECT_EQ(db->id, da->id);
    EXPECT_EQ(da->location.path(), "/d/one");
    EXPECT_EQ(db->location.path(), "/e/two");
    EXPECT_TRUE(da->reservesCopy);

    // Without a group the file's own path stands in for it.
    b.duplicateGroup.reset();
    auto alone = OpportunityEngine::descriptor(b);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->id, OpportunityEngine::identifier("duplicate:/e/two/y"));
}

TEST(OpportunityEngine, PersonalFilesAsInstallersAndLargeFiles) {
    // The limit for large files is inclusive: 262'143'999 bytes give nothing, while 262'144'000,
    // which is 250 times 1,048,576, give opportunity.large. The installer test wins over size,
    // since src.ZIP with 300'000'000 bytes is an installer and not a large file. Upper-case
    // endings such as .ZIP and .RPM count as well. The film.mkv row lies in Downloads too, but its
    // ending is no installer's, so its size decides.
    struct Case {
        const char* path;
        FileCategory category;
        std::int64_t size;
        const char* titleKey; // nullptr: no opportunity
        const char* location;
        int priority;
        const char* consequence;
    } cases[] = {
        {"/home/ann/Movies/a.mov", FileCategory::largeFiles, 262'143'999, nullptr, "", 0, ""},
        {"/home/ann/Movies/a.mov", FileCategory::largeFiles, 262'144'000, "opportunity.large",
         "/home/ann/Movies/a.mov", 60, "reason.personal"},
        {"/home/ann/Downloads/setup.dmg", FileCategory::downloads, 10, "opportunity.installers",
         "/home/ann/Downloads", 50, "reason.installer"},
        {"/home/ann/Downloads/src.ZIP", FileCategory::downloads, 300'000'000, "opportunity.installers",
         "/home/ann/Downloads", 50, "reason.installer"},
        // The packages a Linux user downloads to install are installers too.
        {"/home/ann/Downloads/tool_1.2_amd64.deb", FileCategory::downloads, 10, "opportunity.installers",
         "/home/ann/Downloads", 50, "reason.installer"},
        {"/home/ann/Downloads/tool-1.2.x86_64.RPM", FileCategory::downloads, 10, "opportunity.installers",
         "/home/ann/Downloads", 50, "reason.installer"},
        {"/home/ann/Downloads/Editor-x86_64.AppImage", FileCategory::downloads, 300'000'000,
         "opportunity.installers", "/home/ann/Downloads", 50, "reason.installer"},
        {"/home/ann/Downloads/notes.txt", FileCategory::downloads, 10, nullptr, "", 0, ""},
        {"/home/ann/Downloads/film.mkv", FileCategory::downloads, 262'144'000, "opportunity.large",
         "/home/ann/Downloads/film.mkv", 60, "reason.personal"},
        // An archive outside Downloads is only an installer when classified as a download.
        {"/home/ann/Documents/old.zip", FileCategory::other, 10, nullptr, "", 0, ""},
    };
    for (const Case& c : cases) {
        FileRecord record = classified(c.path, "personal-review-v1", c.category);
        record.identity.size = c.size;
        // Large files pass this key on unchanged as their consequence; installers get
        // reason.installer in its place.
        record.explanationKey = "reason.personal";
        auto d = OpportunityEngine::descriptor(record);
        if (c.titleKey == nullptr) {
            EXPECT_FALSE(d) << c.path << " " << c.size;
            continue;
        }
        ASSERT_TRUE(d) << c.path << " " << c.size;
        EXPECT_EQ(d->titleKey, c.titleKey) << c.path;
        EXPECT_EQ(d->location.path(), c.location) << c.path;
        EXPECT_EQ(d->priority, c.priority) << c.path;
        EXPECT_EQ(d->consequenceKey, c.consequence) << c.path;
        EXPECT_FALSE(d->reservesCopy);
    }

    // All installers of one folder form one opportunity; each large file is its own.
    FileRecord dmg = classified("/home/ann/Downloads/a.dmg", "personal-review-v1", FileCategory::downloads);
    FileRecord pkg = classified("/home/ann/Downloads/b.pkg", "personal-review-v1", FileCategory::downloads);
    EXPECT_EQ(OpportunityEngine::descriptor(dmg)->id, OpportunityEngine::descriptor(pkg)->id);
}

TEST(OpportunityDescriptorJson, RoundTripsWithTheKeysInOrder) {
    const std::string cache = home + "/Library/Caches/My App";
    auto d = OpportunityEngine::descriptor(
        classified(cache + "/x", "user-app-cache-review-v2", FileCategory::aiData, cache));
    ASSERT_TRUE(d);
    Json json = encode(*d);
    // The expected order is not alphabetical, so it holds only while Json keeps keys in the order
    // of insertion.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "titleKey", "consequenceKey", "location", "category",
                                              "risk", "ruleID", "priority", "reservesCopy"}));
    EXPECT_EQ(json["location"], "file:///home/ann/Library/Caches/My%20App/");
    EXPECT_EQ(json["category"], "aiData");
    EXPECT_EQ(json["risk"], "review");
    EXPECT_TRUE(json["priority"].is_number_integer());
    EXPECT_TRUE(json["reservesCopy"].is_boolean());
    EXPECT_EQ(decodeText<OpportunityDescriptor>(encodeText(*d)), *d);

    // An unknown key is ignored, so text with additional fields can still be decoded.
    Json extra = json;
    extra["future"] = 1;
    EXPECT_EQ(decode<OpportunityDescriptor>(extra), *d);
}

TEST(OpportunityDescriptorJson, EveryKeyIsRequiredAndTyped) {
    auto d = OpportunityEngine::descriptor(classified("/l/x.log", "aged-user-log-review-v2"));
    ASSERT_TRUE(d);
    const Json json = encode(*d);
    // Each pass damages a single key in a fresh copy, so a throw can be traced to that key and the
    // iterator over json stays valid. A null is refused like a missing value and does not stand
    // for a default.
    for (auto it = json.begin(); it != json.end(); ++it) {
        Json missing = json;
        missing.erase(it.key());
        EXPECT_THROW(decode<OpportunityDescriptor>(missing), DecodingError) << "without " << it.key();
        Json null = json;
        null[it.key()] = nullptr;
        EXPECT_THROW(decode<OpportunityDescriptor>(null), DecodingError) << "null " << it.key();
    }
    // Values are not converted: the text 10 is no integer, 1.5 is not rounded and the text false
    // is no boolean. Names of enum values are case-sensitive, so Review fails where review passes.
    const std::pair<const char*, Json> wrong[] = {
        {"id", 5},          {"location", "not a url"}, {"category", "bogus"},     {"risk", "Review"},
        {"priority", "10"}, {"priority", 1.5},         {"reservesCopy", "false"}, {"titleKey", false},
    };
    for (const auto& [key, value] : wrong) {
        Json bad = json;
        bad[key] = value;
        EXPECT_THROW(decode<OpportunityDescriptor>(bad), DecodingError) << key << " = " << value.dump();
    }
}

} // namespace
} // namespace brivane
