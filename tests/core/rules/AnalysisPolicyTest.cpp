/*
 * Tests three decisions of the analysis policy: why a path is left out of a scan, whether a folder
 * may be a scan root, and which folder is the cleanup root for a file. The exclusion table works
 * on fixed path text with one shared policy. The other tests run on a temporary folder tree that
 * SetUp fills before each test, and they turn results and exceptions into short strings that can
 * be compared directly.
 */
#include "core/rules/AnalysisPolicy.h"

#include "core/records/BrivaneError.h"
#include "support/TempTree.h"

#include <functional>

#include <gtest/gtest.h>

namespace brivane {
namespace {

using platform::FileUrl;

constexpr const char* preference = "Folder excluded by your scan preferences.";
constexpr const char* cloud =
    "Cloud provider namespace excluded to avoid downloads or waiting for remote content.";
constexpr const char* indexFolder = "Keldrun's active storage index is excluded.";
constexpr const char* virtualNamespace =
    "Virtual, mounted or duplicate APFS namespace excluded from startup disk analysis.";

TEST(AnalysisPolicyExclusion, FirstApplyingReasonPerScope) {
    const FileUrl home = FileUrl::fromPath("/Users/ann");
    // The second folder lies inside CloudStorage, where a path is otherwise refused as cloud data.
    // The row for Drive/keep/x expects the preference message, so the preference has to win over
    // the cloud rule. The trailing slash must not stop the match.
    const AnalysisPolicy policy(SafetyPolicy(home),
                                {FileUrl::fromPath("/Users/ann/Projects/old"),
                                 FileUrl::fromPath("/Users/ann/Library/CloudStorage/Drive/keep/")});
    const FileUrl index = FileUrl::fromPath("/Users/ann/.cache/Brivane/ScanIndexes");

    // A nullptr means that nothing excludes the path. Some rows are near misses: Projects/older
    // begins with the text Projects/old, and /procfs with /proc, so a match has to end at a path
    // separator.
    struct Case {
        const char* path;
        const char* startupDisk; // the message in the startupDisk scope
        const char* otherScopes; // the message in the userJunk and selectedFolders scopes
    } cases[] = {
        {"/Users/ann/Projects/old", preference, preference},
        {"/Users/ann/Projects/old/a", preference, preference},
        {"/Users/ann/Projects/older", nullptr, nullptr},
        {"/Users/ann/Library/Mobile Documents/x", cloud, cloud},
        {"/Users/ann/Library/CloudStorage/Drive/x", cloud, cloud},
        {"/Users/ann/Library/CloudStorage/Drive/keep/x", preference, preference},
        {"/Users/ann/.cache/Brivane/ScanIndexes", indexFolder, indexFolder},
        {"/Users/ann/.cache/Brivane/ScanIndexes/A.sqlite3", indexFolder, indexFolder},
        {"/Volumes/External/x", virtualNamespace, nullptr},
        {"/System/Volumes/Data/Users", virtualNamespace, nullptr},
        {"/dev/null", virtualNamespace, nullptr},
        {"/net/host/x", virtualNamespace, nullptr},
        {"/Users/ann/Documents/x", nullptr, nullptr},
        // Linux namespaces; the home folders of /home stay in a startup-disk scan.
        {"/proc/1/status", virtualNamespace, nullptr},
        {"/sys/class/x", virtualNamespace, nullptr},
        {"/run/user/1000/x", virtualNamespace, nullptr},
        {"/media/ann/USB/x", virtualNamespace, nullptr},
        {"/mnt/disk", virtualNamespace, nullptr},
        {"/snap/core/1/x", virtualNamespace, nullptr},
        {"/home/bob/Downloads/x", nullptr, nullptr},
        {"/home", nullptr, nullptr},
        {"/procfs/x", nullptr, nullptr},
        // Paths are standardized first.
        {"/Users/ann/Projects/new/../old/a", preference, preference},
    };
    for (const Case& c : cases) {
        const FileUrl url = FileUrl::fromPath(c.path);
        EXPECT_EQ(policy.exclusion(url, ScanScope::startupDisk, index).value_or("(nothing)"),
                  c.startupDisk ? c.startupDisk : "(nothing)")
            << c.path;
        // Paths under /Volumes or /mnt are excluded from a startup disk scan only, so in these
        // scopes they expect no reason.
        for (ScanScope scope : {ScanScope::userJunk, ScanScope::selectedFolders}) {
            EXPECT_EQ(policy.exclusion(url, scope, index).value_or("(nothing)"),
                      c.otherScopes ? c.otherScopes : "(nothing)")
                << c.path;
        }
    }
}

// What a check did: "accepted", the denied message, "unavailable" or "errno N".
std::string outcome(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const BrivaneError& error) {
        // The text of an unavailable error is not compared, only its kind; for other kinds the
        // message itself is what the tests expect. An exception of neither caught type passes
        // through and fails the test.
        return error.kind() == BrivaneError::Kind::unavailable ? "unavailable" : error.errorDescription();
    } catch (const std::system_error& error) {
        return "errno " + std::to_string(error.code().value());
    }
    return "accepted";
}

class AnalysisPolicyFiles : public ::testing::Test {
protected:
    test::TempTree tree;

    void SetUp() override {
        // The tests use home/Missing and home/Gone as absent paths, so neither may be added here.
        tree.file("home/Downloads/setup.dmg");
        tree.file("home/Library/Caches/App/x");
        tree.file("home/Library/Mail/V10/m.emlx");
        tree.file("home/notes.txt");
        tree.file("home/.Trash/x");
        tree.file("home/.config/Code/Cache/x");
        tree.file("home/Projects/app/main.c");
        tree.folder("home/Real");
        tree.symlink("home/Link", "Real");
        tree.file("outside/tool/x");
    }
    // Home is the folder in the tree, not that of the user running the tests, and no folder is
    // excluded by preference.
    AnalysisPolicy policy() const { return AnalysisPolicy(SafetyPolicy(tree.url("home")), {}); }
    std::string root(const char* file, const char* scanRoot, ScanScope scope) const {
        std::optional<FileUrl> result =
            policy().cleanupRoot(tree.url(file), ScanRoot::make(tree.url(scanRoot)), scope);
        return result ? result->path() : "(none)";
    }
};

TEST_F(AnalysisPolicyFiles, ScanRoots) {
    const AnalysisPolicy p = policy();
    const auto check = [&](const FileUrl& url) { return outcome([&] { p.validateRoot(url); }); };
    EXPECT_EQ(check(FileUrl::fromPath("/")), "accepted");
    EXPECT_EQ(check(tree.url("home")), "accepted");
    // Mail may be scanned, though a later test shows that it yields no cleanup root.
    EXPECT_EQ(check(tree.url("home/Library/Mail")), "accepted");
    EXPECT_EQ(check(tree.url("home/notes.txt")), "unavailable");
    EXPECT_EQ(check(tree.url("home/Link")), "Symbolic links are excluded.");
    // The folder exists, but a root with .. in it is refused and not resolved, unlike in the
    // exclusion table, where paths are standardized first.
    EXPECT_EQ(check(tree.url("home/Projects/../Projects")), "Noncanonical path.");
    EXPECT_EQ(check(tree.url("home/Missing")), "errno " + std::to_string(ENOENT));
    EXPECT_EQ(check(FileUrl()), "unavailable");
}

TEST_F(AnalysisPolicyFiles, CleanupRootIsTheTopFolderOfHome) {
    for (ScanScope scope : {ScanScope::startupDisk, ScanScope::userJunk}) {
        EXPECT_EQ(root("home/Downloads/setup.dmg", "", scope), tree.path("home/Downloads"));
        EXPECT_EQ(root("home/Library/Caches/App/x", "", scope), tree.path("home/Library"));
        EXPECT_EQ(root("home/.config/Code/Cache/x", "", scope), tree.path("home/.config"));
        EXPECT_EQ(root("home/notes.txt", "", scope), "(none)");
        EXPECT_EQ(root("outside/tool/x", "", scope), "(none)");
        // The trash has the same shape as .config above and is still refused; Gone fits the
        // pattern too, but does not exist on disk.
        EXPECT_EQ(root("home/.Trash/x", "", scope), "(none)");
        EXPECT_EQ(root("home/Gone/x", "", scope), "(none)");
    }
}

TEST_F(AnalysisPolicyFiles, CleanupRootOfChosenFoldersIsTheFolderWhenAccepted) {
    constexpr ScanScope chosen = ScanScope::selectedFolders;
    EXPECT_EQ(root("home/Projects/app/main.c", "home/Projects", chosen), tree.path("home/Projects"));
    // Neither home as a whole nor Library/Mail is accepted as a cleanup root, although both pass
    // validateRoot.
    EXPECT_EQ(root("home/notes.txt", "home", chosen), "(none)");
    EXPECT_EQ(root("home/Library/Mail/V10/m.emlx", "home/Library/Mail", chosen), "(none)");
    // The file plays no part.
    EXPECT_EQ(root("outside/tool/x", "home/Projects", chosen), tree.path("home/Projects"));
}

} // namespace
} // namespace brivane
