/*
 * Checks how a directory is listed: which children come out, how their names are kept, which paths
 * are refused with which errno, and how long the descriptor stays open. Two helpers carry most
 * tests: namesOf drains an enumerator into a set, and errnoOfOpening turns a constructor failure
 * into a number. Descriptor counts taken before and after show that nothing leaks.
 */
#include "core/io/FileEnumerator.h"

#include "support/OpenFiles.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>

namespace brivane {
namespace {

using platform::FileUrl;

// Collects names into a set because directory order is unspecified. Each child must equal the
// directory URL plus its own last component.
std::set<std::string> namesOf(const FileUrl& directory, bool includeHidden) {
    FileEnumerator enumerator(directory, includeHidden);
    std::set<std::string> names;
    while (auto child = enumerator.next()) {
        EXPECT_EQ(*child, directory.appending(child->lastPathComponent()));
        names.insert(child->lastPathComponent());
    }
    EXPECT_FALSE(enumerator.next()) << "the end stays the end";
    return names;
}

// Returns 0 when the directory opens. The generic category is checked first because its values can
// be compared with errno constants.
int errnoOfOpening(const FileUrl& url) {
    try {
        FileEnumerator enumerator(url, true);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().category(), std::generic_category());
        return error.code().value();
    }
    return 0;
}

TEST(FileEnumerator, HandsOutEveryChildOnceAndHiddenNamesOnlyWhenAsked) {
    test::TempTree tree;
    tree.file("dir/plain.txt");
    tree.file("dir/.hidden");
    tree.folder("dir/sub");
    tree.folder("dir/.git");
    // The link is expected under its own name in both listings, next to the file it points to.
    tree.symlink("dir/link", "plain.txt");
    EXPECT_EQ(namesOf(tree.url("dir"), true),
              (std::set<std::string>{"plain.txt", ".hidden", "sub", ".git", "link"}));
    EXPECT_EQ(namesOf(tree.url("dir"), false), (std::set<std::string>{"plain.txt", "sub", "link"}));

    tree.folder("empty");
    EXPECT_TRUE(namesOf(tree.url("empty"), true).empty());
}

TEST(FileEnumerator, NamesStayTheBytesTheFileSystemHolds) {
    test::TempTree tree;
    // One byte e9 here and the pair c3 a9 below are the same letter in Latin-1 and UTF-8, yet they
    // must remain two separate names.
    const std::string latin1 = "caf\xe9";
    const std::string invalid = "\xff\xfe-name";
    tree.file("dir/" + latin1);
    tree.file("dir/" + invalid);
    tree.file("dir/caf\xc3\xa9");
    EXPECT_EQ(namesOf(tree.url("dir"), true), (std::set<std::string>{latin1, invalid, "caf\xc3\xa9"}));
}

TEST(FileEnumerator, RefusesWhatIsNotARealDirectoryWithErrnoAndLeavesNothingOpen) {
    test::TempTree tree;
    tree.folder("real");
    tree.file("file.txt", "x");
    tree.symlink("link", "real");
    // A plain blocking open of a FIFO for reading waits for a writer, so this case also requires
    // the refusal to come without hanging.
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        int expected;
    };
    const std::size_t before = test::openDescriptorCount();
    // The link leads to a real directory and is still refused. In the last case the path runs
    // through a regular file, which gives ENOTDIR, not ENOENT.
    for (const Case& c : {Case{"missing", ENOENT}, Case{"file.txt", ENOTDIR}, Case{"link", ENOTDIR},
                          Case{"fifo", ENOTDIR}, Case{"file.txt/below", ENOTDIR}}) {
        EXPECT_EQ(errnoOfOpening(tree.url(c.name)), c.expected) << c.name;
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST(FileEnumerator, RefusesAFolderTheUserMayNotRead) {
    test::TempTree tree;
    // The unprivileged child must be able to pass through the tree's root to reach the locked
    // folder.
    tree.chmod("", 0755);
    tree.file("locked/secret");
    // Not even its owner may list it; root reads everything, so a child of root gives up root first.
    tree.chmod("locked", 0300);
    const FileUrl locked = tree.url("locked");
    // The body runs in a child process, so giving up root there does not affect later tests. Exit
    // code 3 means the user could not be changed, 1 a wrong result.
    EXPECT_EXIT(
        {
            if (test::runningAsRoot() && !test::becomeNobody()) {
                std::_Exit(3);
            }
            std::_Exit(errnoOfOpening(locked) == EACCES ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FileEnumerator, HoldsOneCloseOnExecDescriptorUntilReleased) {
    test::TempTree tree;
    tree.file("dir/a");
    const std::size_t before = test::openDescriptorCount();
    {
        FileEnumerator enumerator(tree.url("dir"), true);
        auto open = test::descriptorsOpenOn(tree.path("dir"));
        // Fatal on purpose, since the next line indexes the first entry.
        ASSERT_EQ(open.size(), 1u);
        EXPECT_TRUE(open[0].closeOnExec);
        while (enumerator.next()) {
        }
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

} // namespace
} // namespace brivane
