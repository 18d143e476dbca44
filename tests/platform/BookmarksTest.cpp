/*
 * Takes a folder's URL through bookmark data and back to a URL with a stale flag, on real folders
 * in a temporary tree. The file system tests take the data first and then change what lies at the
 * path, so the order of their steps is the scenario. Three outcomes are kept apart: a stale result
 * when another item is at the path, a system error when nothing is there, and BookmarkDataError
 * when the data cannot be read.
 */
#include "platform/Bookmarks.h"

#include "support/TempTree.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

// Copies by iterator range, so NUL bytes inside the text are kept and no terminator is added.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Bookmarks, TheSameFolderResolvesFreshInDirectoryForm) {
    test::TempTree tree;
    tree.folder("photos");
    const auto data = createBookmark(tree.url("photos"));
    const ResolvedBookmark resolved = resolveBookmark(data);
    EXPECT_EQ(resolved.url.path(), tree.path("photos"));
    EXPECT_TRUE(resolved.url.hasDirectoryPath());
    EXPECT_FALSE(resolved.stale);
}

TEST(Bookmarks, AFolderMovedAwayAndReplacedIsStale) {
    test::TempTree tree;
    tree.folder("photos");
    const auto data = createBookmark(tree.url("photos"));
    // Renaming keeps the first folder alive, so the new one cannot be given its inode number, as
    // could happen after a delete.
    ASSERT_EQ(std::rename(tree.path("photos").c_str(), tree.path("moved").c_str()), 0);
    tree.folder("photos");
    const ResolvedBookmark resolved = resolveBookmark(data);
    EXPECT_EQ(resolved.url.path(), tree.path("photos"));
    EXPECT_TRUE(resolved.stale);

    // A symbolic link put in its place is another item too: the link is not followed.
    ASSERT_EQ(std::rename(tree.path("photos").c_str(), tree.path("other").c_str()), 0);
    tree.symlink("photos", "moved");
    EXPECT_TRUE(resolveBookmark(data).stale);
}

TEST(Bookmarks, NothingAtThePathIsAnError) {
    test::TempTree tree;
    tree.folder("gone");
    const auto data = createBookmark(tree.url("gone"));
    ASSERT_EQ(::rmdir(tree.path("gone").c_str()), 0);
    try {
        resolveBookmark(data);
        FAIL() << "resolved a deleted folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_THROW(createBookmark(tree.url("gone")), std::system_error);
}

TEST(Bookmarks, DamagedDataIsRefused) {
    // The length is passed because a string made from the literal alone would end before the NUL
    // and leave the well-formed path /a. It counts 19 bytes for the first line, 2 for each number
    // line, 2 for /a and 1 for the NUL.
    const std::string nul("keldrun-bookmark 1\n1\n2\n/a\0b", 26);
    for (const std::string& text :
         {std::string(), std::string("AAEC"), std::string("keldrun-bookmark 2\n1\n2\n/a"),
          std::string("keldrun-bookmark 1\n\n2\n/a"), std::string("keldrun-bookmark 1\n1x\n2\n/a"),
          std::string("keldrun-bookmark 1\n1\n2\nrelative"), std::string("keldrun-bookmark 1\n1\n2\n"),
          std::string("keldrun-bookmark 1\n12"), nul}) {
        EXPECT_THROW(resolveBookmark(bytes(text)), BookmarkDataError) << text;
    }
}

TEST(Bookmarks, PathsWithLineFeedsAndOtherBytesSurvive) {
    test::TempTree tree;
    // The line feed also separates the fields of the data, so the path must not be cut at the next
    // one.
    const std::string name = "a\nb \xff";
    tree.folder(name);
    const ResolvedBookmark resolved = resolveBookmark(createBookmark(tree.url(name)));
    EXPECT_EQ(resolved.url.path(), tree.path(name));
    EXPECT_FALSE(resolved.stale);
}

} // namespace
} // namespace brivane::platform
