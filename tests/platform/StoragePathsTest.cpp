/*
 * Works out where the program keeps its indexes, history and defaults, from a build identifier, a
 * home folder and the XDG variables. Home folders lie in temporary trees and variables come from a
 * map, so the user's real settings are neither read nor touched. The tests go from the folder name
 * alone to the default places, then to XDG overrides, and last to symbolic links, where results
 * must name the resolved folder.
 */
#include "platform/StoragePaths.h"

#include "support/TempTree.h"

#include <map>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

// Turns a map into a lookup function. The function owns the map, so it can outlive the argument. A
// missing name gives nullopt and a name set to nothing gives an empty string, which keeps the two
// cases apart.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

TEST(StoragePaths, DirectoryNameOfTheBuild) {
    // The validation identifier has to match as a whole: with ".beta" added it gets the ordinary
    // folder name, as the empty identifier does.
    EXPECT_EQ(StoragePaths::directoryName("com.brivane.keldrun"), "Brivane");
    EXPECT_EQ(StoragePaths::directoryName("com.brivane.keldrun.validation"), "KeldrunValidation");
    EXPECT_EQ(StoragePaths::directoryName("com.brivane.keldrun.validation.beta"), "Brivane");
    EXPECT_EQ(StoragePaths::directoryName(""), "Brivane");
}

TEST(StoragePaths, DefaultPlacesBelowHome) {
    test::TempTree tree;
    // This home folder is never created, so the paths have to be worked out without anything
    // existing on disk.
    const FileUrl home = FileUrl::fromPath(tree.path("home"), true);
    const StoragePaths normal = StoragePaths::forBuild("com.brivane.keldrun", home, environment({}));
    EXPECT_EQ(normal.indexes.path(), tree.path("home/.cache/Brivane/ScanIndexes"));
    EXPECT_EQ(normal.history.path(), tree.path("home/.local/share/Brivane/history.json"));
    EXPECT_EQ(normal.historyFolder().path(), tree.path("home/.local/share/Brivane"));
    EXPECT_EQ(normal.defaults.path(), tree.path("home/.config/Brivane/defaults.json"));

    // The validation build differs in the program's folder name at all three places, so the two
    // builds do not share files.
    const StoragePaths validation =
        StoragePaths::forBuild("com.brivane.keldrun.validation", home, environment({}));
    EXPECT_EQ(validation.indexes.path(), tree.path("home/.cache/KeldrunValidation/ScanIndexes"));
    EXPECT_EQ(validation.history.path(), tree.path("home/.local/share/KeldrunValidation/history.json"));
    EXPECT_EQ(validation.defaults.path(), tree.path("home/.config/KeldrunValidation/defaults.json"));
}

TEST(StoragePaths, XdgVariablesCountOnlyWhenAbsolute) {
    test::TempTree tree;
    const FileUrl home = FileUrl::fromPath(tree.path("home"), true);
    // One variable of each kind: the absolute path is used, while the relative and the empty one
    // fall back to the places below home.
    const StoragePaths paths = StoragePaths::forBuild("com.brivane.keldrun", home,
                                                      environment({{"XDG_CACHE_HOME", tree.path("cache")},
                                                                   {"XDG_DATA_HOME", "relative/data"},
                                                                   {"XDG_CONFIG_HOME", ""}}));
    EXPECT_EQ(paths.indexes.path(), tree.path("cache/Brivane/ScanIndexes"));
    EXPECT_EQ(paths.history.path(), tree.path("home/.local/share/Brivane/history.json"));
    EXPECT_EQ(paths.defaults.path(), tree.path("home/.config/Brivane/defaults.json"));
}

TEST(StoragePaths, ExistingFoldersAreResolved) {
    test::TempTree tree;
    tree.folder("elsewhere/cache");
    tree.folder("home");
    // The target is relative to the folder holding the link, so it leads from home to
    // elsewhere/cache beside it.
    tree.symlink("home/.cache", "../elsewhere/cache");
    const FileUrl home = FileUrl::fromPath(tree.path("home"), true);
    const StoragePaths paths = StoragePaths::forBuild("com.brivane.keldrun", home, environment({}));
    // The link is followed although Brivane/ScanIndexes does not exist yet: the existing part is
    // resolved and the rest is appended.
    EXPECT_EQ(paths.indexes.path(), tree.path("elsewhere/cache/Brivane/ScanIndexes"));

    // The list covers both builds whatever the current one is, and names the cache folder both
    // through the link and by its resolved path. A comparison with either spelling therefore finds
    // it.
    const std::vector<FileUrl> folders = StoragePaths::programFolders(home, environment({}));
    auto listed = [&](const std::string& path) {
        for (const FileUrl& folder : folders) {
            if (folder.path() == path) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(listed(tree.path("elsewhere/cache/Brivane")));
    EXPECT_TRUE(listed(tree.path("home/.cache/Brivane")));
    EXPECT_TRUE(listed(tree.path("elsewhere/cache/KeldrunValidation")));
    EXPECT_TRUE(listed(tree.path("home/.local/share/Brivane")));
    EXPECT_TRUE(listed(tree.path("home/.config/KeldrunValidation")));
}

} // namespace
} // namespace brivane::platform
