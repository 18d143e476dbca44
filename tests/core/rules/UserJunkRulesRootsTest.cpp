/*
 * Checks which folders the junk rules propose as scan roots for a home folder. Each test builds a
 * small tree on disk, passes one or no authorized root, and compares the returned roots as paths
 * relative to that home. Order counts in these comparisons, because whole vectors are compared.
 * The tree holds decoys such as links, plain files and folders outside the authorized root, which
 * must not appear in the answer.
 */
#include "core/rules/UserJunkRules.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brivane {
namespace {

// A path outside the home is returned whole, so a stray root shows up in the failed comparison.
// The added slash keeps a sibling folder whose name merely starts with the home's name from being
// cut as if it were inside.
std::vector<std::string> relativePaths(const std::vector<ScanRoot>& roots, const test::TempTree& home) {
    std::vector<std::string> paths;
    for (const ScanRoot& root : roots) {
        const std::string& path = root.url.path();
        paths.push_back(path.starts_with(home.root() + "/") ? path.substr(home.root().size() + 1) : path);
    }
    return paths;
}

std::vector<ScanRoot> authorized(const test::TempTree& home, std::string_view relative = {}) {
    return {ScanRoot::make(home.url(relative))};
}

TEST(UserJunkRoots, PriorityRootsKeepTableOrderAndOnlyRealDirectories) {
    test::TempTree home;
    home.folder("Downloads");
    home.folder(".npm");
    home.folder("Library/Logs");
    home.folder("elsewhere");
    // Both decoys sit at places the rules would otherwise take: a link that leads to a real
    // folder, and below it a plain file where a folder is expected.
    home.symlink("Library/Caches", home.path("elsewhere"));
    home.file(".cache/pip", "not a folder");

    // The expected order matches neither the order of creation nor the alphabet, so a sorted
    // result would fail here.
    EXPECT_EQ(relativePaths(UserJunkRules::priorityRoots(home.url(), authorized(home)), home),
              (std::vector<std::string>{"Library/Logs", ".npm", "Downloads"}));
    EXPECT_EQ(relativePaths(UserJunkRules::priorityRoots(home.url(), authorized(home, "Downloads")), home),
              (std::vector<std::string>{"Downloads"}));
    // Authorization only narrows the table: this folder exists and is authorized, yet it is no
    // priority folder.
    EXPECT_TRUE(UserJunkRules::priorityRoots(home.url(), authorized(home, "elsewhere")).empty());
    EXPECT_TRUE(UserJunkRules::priorityRoots(home.url(), {}).empty());
}

TEST(UserJunkRoots, ScanRootsOfTheUserJunkScope) {
    test::TempTree home;
    for (const char* folder :
         {"Downloads", "Library/Caches", "Library/Application Support/Code/Cache",
          "Library/Application Support/Code/User", "Library/Application Support/Claude/GPUCache",
          ".config/Code/CachedData", ".config/Code/User", ".yarn/cache", ".cache/pip",
          "Library/Containers/com.example.one/Data/Library/Caches",
          "Library/Containers/com.example.two/Data/Documents",
          "Library/Containers/com.example.link/Data/Library", "somewhere/Caches",
          ".var/app/org.example.Viewer/cache", ".var/app/org.example.Empty/data"}) {
        home.folder(folder);
    }
    // The link's target is a real folder inside the home, but neither the link nor the target may
    // become a root.
    home.symlink("Library/Containers/com.example.link/Data/Library/Caches", home.path("somewhere/Caches"));

    std::vector<ScanRoot> roots = UserJunkRules::scanRoots(home.url(), authorized(home), std::stop_token());
    std::vector<std::string> paths = relativePaths(roots, home);
    // A folder and its own subfolder may both be listed, as .cache and .cache/pip show, so
    // overlaps are not removed at this stage.
    std::vector<std::string> expected{
        ".cache",
        ".cache/pip",
        ".config/Code/CachedData",
        ".var/app/org.example.Viewer/cache",
        ".yarn/cache",
        "Library/Application Support/Claude/GPUCache",
        "Library/Application Support/Code/Cache",
        "Library/Caches",
        "Library/Containers/com.example.one/Data/Library/Caches",
    };
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end(), [](const ScanRoot& a, const ScanRoot& b) {
        return a.url.path() < b.url.path();
    }));
}

TEST(UserJunkRoots, ACancelledContainerListingKeepsTheOtherRoots) {
    test::TempTree home;
    home.folder("Library/Logs");
    home.folder("Library/Containers/com.example.one/Data/Library/Caches");
    std::stop_source stop;
    // Stopping before the call makes the outcome independent of timing.
    stop.request_stop();
    EXPECT_EQ(relativePaths(UserJunkRules::scanRoots(home.url(), authorized(home), stop.get_token()), home),
              (std::vector<std::string>{"Library/Logs"}));
}

TEST(UserJunkRoots, OnlyFoldersInsideTheAuthorizedRoots) {
    test::TempTree home;
    home.folder("Library/Logs");
    home.folder("Library/Containers/com.example.one/Data/Library/Caches");
    EXPECT_EQ(relativePaths(UserJunkRules::scanRoots(home.url(), authorized(home, "Library/Containers"),
                                                     std::stop_token()),
                            home),
              (std::vector<std::string>{"Library/Containers/com.example.one/Data/Library/Caches"}));
}

} // namespace
} // namespace brivane
