/*
 * Reads real temporary directories through TimedDirectoryReader and checks batch sizes, errors,
 * refused file types and the lifetime of the open stream. A caller keeps asking for batches until
 * an empty one marks the end; failures arrive as std::system_error carrying an errno value.
 * Descriptor counts taken before and after show that neither a failed batch nor a destroyed reader
 * leaves anything open. The last test combines readers into a tree walk, with one DirectoryFrame
 * per open directory on a stack.
 */
#include "core/TimedDirectoryReader.h"

#include "support/OpenFiles.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace brivane {
namespace {

using platform::FileUrl;

// Asks for one batch, drops its entries and reduces the outcome to a number: the error's value, or
// 0 on success. Exceptions of other types pass through and fail the test.
int errnoOf(TimedDirectoryReader& reader, const std::stop_token& stop) {
    try {
        reader.batch(stop);
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

// A full batch says nothing about the end: 256 entries give 256 and then 0, while 300 give 256, 44
// and 0. Only the empty batch ends the listing.
TEST(TimedDirectoryReader, ListsInBatchesOfAtMost256UntilAnEmptyOne) {
    struct Case {
        int entries;
        std::vector<std::size_t> batches;
    };
    std::stop_source stop;
    for (const Case& c : {Case{0, {0}}, Case{255, {255, 0}}, Case{256, {256, 0}}, Case{300, {256, 44, 0}},
                          Case{513, {256, 256, 1, 0}}}) {
        test::TempTree tree;
        tree.folder("dir");
        std::set<FileUrl> expected;
        for (int i = 0; i < c.entries; ++i) {
            // Every fourth one hidden, every tenth a folder.
            std::string name = (i % 4 == 0 ? "." : "") + std::to_string(i);
            if (i % 10 == 0) {
                tree.folder("dir/" + name);
            } else {
                tree.file("dir/" + name);
            }
            expected.insert(tree.url("dir").appending(name));
        }
        TimedDirectoryReader reader(tree.url("dir"));
        std::vector<std::size_t> sizes;
        // A set ignores the order in which the file system returns names. An entry listed twice
        // would disappear here but still show up in the sizes.
        std::set<FileUrl> listed;
        for (;;) {
            auto batch = reader.batch(stop.get_token());
            // The size is recorded before the check for the end, so the closing 0 belongs to the
            // expected list.
            sizes.push_back(batch.size());
            listed.insert(batch.begin(), batch.end());
            if (batch.empty()) {
                break;
            }
        }
        EXPECT_EQ(sizes, c.batches) << c.entries << " entries";
        EXPECT_EQ(listed, expected) << c.entries << " entries";
        EXPECT_TRUE(reader.batch(stop.get_token()).empty()) << "the end stays the end";
    }
}

TEST(TimedDirectoryReader, DirectoryRemovedBeforeTheFirstBatchIsTriedAgainLater) {
    test::TempTree tree;
    tree.folder("dir");
    std::stop_source stop;
    // Constructing the reader does not touch the directory, so its removal is noticed only by the
    // first batch.
    TimedDirectoryReader reader(tree.url("dir"));
    ASSERT_EQ(::rmdir(tree.path("dir").c_str()), 0);
    const std::size_t before = test::openDescriptorCount();
    EXPECT_EQ(errnoOf(reader, stop.get_token()), ENOENT);
    EXPECT_EQ(test::openDescriptorCount(), before);

    // No stream was kept, so the next batch opens the directory anew.
    tree.file("dir/back");
    auto batch = reader.batch(stop.get_token());
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0], tree.url("dir").appending("back"));
}

TEST(TimedDirectoryReader, RefusesLinksAndNonDirectoriesWithoutOpeningOrHanging) {
    test::TempTree tree;
    tree.file("real/inside");
    // The link leads to a real directory, so ENOTDIR shows that the reader judges the link itself
    // and does not follow it.
    tree.symlink("link", "real");
    tree.file("file.txt");
    // Opening a FIFO for reading would wait for a writer; the directory-only open refuses it first.
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
    std::stop_source stop;
    const std::size_t before = test::openDescriptorCount();
    struct Case {
        const char* name;
        int expected;
    };
    for (const Case& c : {Case{"link", ENOTDIR}, Case{"fifo", ENOTDIR}, Case{"file.txt", ENOTDIR}}) {
        TimedDirectoryReader reader(tree.url(c.name));
        EXPECT_EQ(errnoOf(reader, stop.get_token()), c.expected) << c.name;
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST(TimedDirectoryReader, ReadersHaveTheirOwnQueuesAndStreams) {
    test::TempTree tree;
    for (int i = 0; i < 300; ++i) {
        tree.file("dir/" + std::to_string(i));
    }
    std::stop_source stop;
    TimedDirectoryReader first(tree.url("dir"));
    TimedDirectoryReader second(tree.url("dir"));
    EXPECT_NE(first.queueLabel(), second.queueLabel());
    EXPECT_TRUE(first.queueLabel().starts_with("com.brivane.directory."));
    // After the prefix come 36 characters, which is where the labels of two readers differ.
    EXPECT_EQ(first.queueLabel().size(), std::string("com.brivane.directory.").size() + 36);

    // The calls alternate on purpose. With a shared position the second reader would get the
    // remaining 44 entries here and not its own 256.
    EXPECT_EQ(first.batch(stop.get_token()).size(), 256u);
    EXPECT_EQ(second.batch(stop.get_token()).size(), 256u);
    EXPECT_EQ(first.batch(stop.get_token()).size(), 44u);
    EXPECT_EQ(second.batch(stop.get_token()).size(), 44u);
}

TEST(TimedDirectoryReader, KeepsOneCloseOnExecStreamUntilReleased) {
    test::TempTree tree;
    for (int i = 0; i < 300; ++i) {
        tree.file("dir/" + std::to_string(i));
    }
    std::stop_source stop;
    const std::size_t before = test::openDescriptorCount();
    {
        // The scope ends after one batch, with 44 of the 300 entries still unread, so it is the
        // reader's destruction and not the end of the listing that must close the stream.
        TimedDirectoryReader reader(tree.url("dir"));
        EXPECT_TRUE(test::descriptorsOpenOn(tree.path("dir")).empty()) << "nothing opened before a batch";
        reader.batch(stop.get_token());
        auto open = test::descriptorsOpenOn(tree.path("dir"));
        ASSERT_EQ(open.size(), 1u);
        EXPECT_TRUE(open[0].closeOnExec);
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST(TimedDirectoryReader, FramesWalkATreeDepthFirst) {
    test::TempTree tree;
    tree.file("root/a/one");
    tree.file("root/a/b/two");
    tree.file("root/three");
    std::stop_source stop;
    std::vector<DirectoryFrame> stack;
    stack.emplace_back(tree.url("root"));
    std::set<std::string> files;
    while (!stack.empty()) {
        DirectoryFrame& top = stack.back();
        // A frame fetches a batch when its buffer is used up. A new frame, with nothing buffered
        // and offset 0, meets the same condition and so loads its first batch here.
        if (top.offset == top.buffered.size()) {
            top.buffered = top.reader.batch(stop.get_token());
            top.offset = 0;
            if (top.buffered.empty()) {
                // Popping destroys the frame that top refers to, so the loop must restart without
                // using it again.
                stack.pop_back();
                continue;
            }
        }
        // The entry is copied and the offset advanced before a child is pushed, since emplace_back
        // may move the frames and leave top dangling. On return to this frame the walk goes on
        // with the next sibling.
        FileUrl entry = top.buffered[top.offset++];
        struct ::stat status {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
        if (S_ISDIR(status.st_mode)) {
            stack.emplace_back(entry);
        } else {
            files.insert(entry.path().substr(tree.path("root").size()));
        }
    }
    EXPECT_EQ(files, (std::set<std::string>{"/a/one", "/a/b/two", "/three"}));
}

} // namespace
} // namespace brivane
