/*
 * Checks the reader that lists a directory in batches on a queue of its own, and the read-ahead
 * built on it. A reader opens its directory at the first batch, keeps the stream between batches
 * and gives it back when destroyed; an empty batch marks the end. Examined batches add an
 * exclusion reason or an lstat snapshot to each child. The read-ahead walks several roots depth
 * first, passing listings through a ListingStream, and hands over a reader where a directory has
 * more than one batch. The tests run on real temporary trees and count open descriptors to find
 * leaks.
 */
#include "core/io/TimedDirectoryReader.h"

#include "support/Blocking.h"
#include "support/OpenFiles.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace brivane {
namespace {

using platform::FileUrl;

// Asks for one batch and turns its failure into an errno value, with 0 for success. Errors other
// than std::system_error pass through and fail the test.
int errnoOf(TimedDirectoryReader& reader, const std::stop_token& stop) {
    try {
        reader.batch(stop);
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

TEST(TimedDirectoryReader, ListsInBatchesOfAtMost256UntilAnEmptyOne) {
    // The expected sizes include the closing empty batch: 300 entries give 256, 44 and 0. An exact
    // multiple such as 256 needs the empty batch too, since a full one does not tell whether more
    // follows.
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
        std::set<FileUrl> listed;
        for (;;) {
            auto batch = reader.batch(stop.get_token());
            // Recorded before the test for the end, so that the final 0 is part of the sequence.
            sizes.push_back(batch.size());
            listed.insert(batch.begin(), batch.end());
            if (batch.empty()) {
                break;
            }
        }
        EXPECT_EQ(sizes, c.batches) << c.entries << " entries";
        // Together with the sizes this rules out duplicates: they add up to the number of entries,
        // and the set can only match if each URL came once.
        EXPECT_EQ(listed, expected) << c.entries << " entries";
        EXPECT_TRUE(reader.batch(stop.get_token()).empty()) << "the end stays the end";
    }
}

TEST(TimedDirectoryReader, DirectoryRemovedBeforeTheFirstBatchIsTriedAgainLater) {
    test::TempTree tree;
    tree.folder("dir");
    std::stop_source stop;
    // Created while the directory still exists. The constructor opens nothing, so the removal
    // below is noticed only by the first batch.
    TimedDirectoryReader reader(tree.url("dir"));
    ASSERT_EQ(::rmdir(tree.path("dir").c_str()), 0);
    const std::size_t before = test::openDescriptorCount();
    EXPECT_EQ(errnoOf(reader, stop.get_token()), ENOENT);
    EXPECT_EQ(test::openDescriptorCount(), before);

    // No stream was kept, so the next batch opens the directory anew.
    tree.file("dir/back");
    // The same reader is used again on purpose. A failed open must leave it as it was before, not
    // at its end.
    auto batch = reader.batch(stop.get_token());
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0], tree.url("dir").appending("back"));
}

TEST(TimedDirectoryReader, RefusesLinksAndNonDirectoriesWithoutOpeningOrHanging) {
    test::TempTree tree;
    tree.file("real/inside");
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
        // A new reader for each name, so that one refusal cannot influence the next. A link is
        // refused even though it points to a directory.
        TimedDirectoryReader reader(tree.url(c.name));
        EXPECT_EQ(errnoOf(reader, stop.get_token()), c.expected) << c.name;
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST(TimedDirectoryReader, ReadersHaveTheirOwnQueuesAndStreams) {
    test::TempTree tree;
    // With 300 entries each reader needs two batches, so the calls below can be interleaved while
    // both streams are half read.
    for (int i = 0; i < 300; ++i) {
        tree.file("dir/" + std::to_string(i));
    }
    std::stop_source stop;
    TimedDirectoryReader first(tree.url("dir"));
    TimedDirectoryReader second(tree.url("dir"));
    EXPECT_NE(first.queueLabel(), second.queueLabel());
    EXPECT_TRUE(first.queueLabel().starts_with("com.brivane.directory."));
    EXPECT_EQ(first.queueLabel().size(), std::string("com.brivane.directory.").size() + 36);

    EXPECT_EQ(first.batch(stop.get_token()).size(), 256u);
    // A stream shared with the first reader would yield only the remaining 44 entries here.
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
        // The inner block ends the reader's life before the descriptors are counted again. It is
        // dropped after one of its two batches, so the stream must be closed without having
        // reached the end.
        TimedDirectoryReader reader(tree.url("dir"));
        EXPECT_TRUE(test::descriptorsOpenOn(tree.path("dir")).empty()) << "nothing opened before a batch";
        reader.batch(stop.get_token());
        auto open = test::descriptorsOpenOn(tree.path("dir"));
        // The first batch took 256 of the 300 entries, so the stream has to stay open for the
        // rest.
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
    // One frame for each directory on the path from the root to the current one. Each keeps its
    // reader, its last batch and the position in it, so a parent goes on where it left off once a
    // child is done.
    std::vector<DirectoryFrame> stack;
    stack.emplace_back(tree.url("root"));
    std::set<std::string> files;
    while (!stack.empty()) {
        DirectoryFrame& top = stack.back();
        // Used up, or new with nothing buffered yet: both cases ask for the next batch. The offset
        // has to go back to 0 with it, or entries of the new batch would be skipped.
        if (top.offset == top.buffered.size()) {
            top.buffered = top.reader.batch(stop.get_token());
            top.offset = 0;
            // An empty batch is the end of this directory, and the walk returns to its parent.
            if (top.buffered.empty()) {
                stack.pop_back();
                continue;
            }
        }
        // A copy, and the offset moves on before the descent. Adding a frame to the stack may move
        // the existing ones, after which `top` no longer refers to anything valid.
        FileUrl entry = top.buffered[top.offset++];
        struct ::stat status {};
        // lstat describes a link itself, so the walk would not descend through one.
        ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
        if (S_ISDIR(status.st_mode)) {
            stack.emplace_back(entry);
        } else {
            files.insert(entry.path().substr(tree.path("root").size()));
        }
    }
    EXPECT_EQ(files, (std::set<std::string>{"/a/one", "/a/b/two", "/three"}));
}

// Children by their last path component.
template <class Entries> std::map<std::string, const ExaminedEntry*> byName(const Entries& entries) {
    // The map points into `entries`, which must outlive it and stay unchanged. Two children of the
    // same name would leave only the later one.
    std::map<std::string, const ExaminedEntry*> named;
    for (const ExaminedEntry& entry : entries) {
        named[entry.url.lastPathComponent()] = &entry;
    }
    return named;
}

TEST(TimedDirectoryReader, ExaminedBatchCarriesEachChildsExclusionOrItsOwnSnapshot) {
    test::TempTree tree;
    tree.file("dir/file", "12345");
    tree.folder("dir/sub");
    tree.symlink("dir/link", "sub");
    tree.file("dir/skipped");
    // Returns the reason for leaving an entry out, or nothing to have it examined.
    auto exclusion =
        std::make_shared<const EntryExclusion>([](const FileUrl& url) -> std::optional<std::string> {
            if (url.lastPathComponent() == "skipped") {
                return "Skipped.";
            }
            return std::nullopt;
        });
    std::stop_source stop;
    TimedDirectoryReader reader(tree.url("dir"));
    const TimedDirectoryReader::ExaminedBatch batch = reader.examinedBatch(stop.get_token(), exclusion);
    auto named = byName(batch);
    ASSERT_EQ(named.size(), 4u);
    std::vector<std::string> order;
    for (const ExaminedEntry& entry : batch) {
        order.push_back(entry.url.lastPathComponent());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"file", "link", "skipped", "sub"})) << "in name order";

    EXPECT_EQ(named["skipped"]->exclusion, "Skipped.");
    // An excluded child carries its reason in place of a snapshot, so its status must not be read.
    EXPECT_FALSE(named["skipped"]->examined);
    for (const char* name : {"file", "sub", "link"}) {
        const ExaminedEntry& entry = *named[name];
        EXPECT_FALSE(entry.exclusion) << name;
        ASSERT_TRUE(entry.examined) << name;
        EXPECT_EQ(entry.error, 0) << name;
        // The snapshot is compared with a fresh lstat. For the link that means the inode and size
        // of the link itself, not those of "sub".
        struct ::stat expected {};
        ASSERT_EQ(::lstat(entry.url.path().c_str(), &expected), 0);
        EXPECT_EQ(entry.status.st_ino, expected.st_ino) << name;
        EXPECT_EQ(entry.status.st_mode, expected.st_mode) << name;
        EXPECT_EQ(entry.status.st_size, expected.st_size) << name;
    }
    EXPECT_TRUE(S_ISLNK(named["link"]->status.st_mode)) << "a link is never followed";
    // Four children fit into one batch, and the reader knows already that nothing follows, without
    // the caller fetching an empty batch first.
    EXPECT_TRUE(reader.exhausted());
    EXPECT_TRUE(reader.examinedBatch(stop.get_token(), exclusion).empty());
    EXPECT_FALSE(reader.startExaminedBatch(stop.get_token(), exclusion)) << "nothing to start at the end";
}

TEST(TimedDirectoryReader, ReadAheadListsDirectoriesDepthFirstAsAWalkEntersThem) {
    test::TempTree tree;
    tree.file("one/a");
    tree.folder("one/x/deep/deeper");
    tree.folder("one/y");
    for (int i = 0; i < 300; ++i) {
        tree.file("two/b" + std::to_string(i));
    }
    auto exclusion = std::make_shared<const EntryExclusion>([](const FileUrl&) { return std::nullopt; });
    // Down to depth 4: "deep" (depth 4) is read, "deeper" (depth 5) is not.
    auto descend = std::make_shared<const TimedDirectoryReader::Descend>(
        [](const struct ::stat& status, std::size_t depth) { return S_ISDIR(status.st_mode) && depth <= 4; });

    struct Case {
        std::size_t maximumDirectories;
        std::size_t expected;
    };
    // The full read covers six directories: one, one/x, one/x/deep, one/y, missing and two. With a
    // maximum of 3 it has to stop after the first three of the walk's order.
    for (const Case& c : {Case{100, 6}, Case{3, 3}}) {
        std::vector<TimedDirectoryReader::AheadRoot> roots{{tree.url("one").directoryForm(), 2},
                                                           {tree.url("missing").directoryForm(), 2},
                                                           {tree.url("two").directoryForm(), 2}};
        auto stream = std::make_shared<ListingStream>();
        std::stop_source stop;
        auto call = TimedDirectoryReader::startReadAhead(roots, stop.get_token(), exclusion, descend,
                                                         c.maximumDirectories, 1000, stream);
        ASSERT_TRUE(call);
        // Waiting for the call before taking means that a single take collects the listings of the
        // whole read.
        EXPECT_TRUE(call->await());
        std::vector<DirectoryListing> listings;
        EXPECT_TRUE(stream->take(listings)) << "closed once the read has ended";

        // The walk's order: a directory, then each of its subdirectories' trees in listing order.
        std::vector<std::string> expected{"one"};
        if (!listings.empty()) {
            // Whether x or y comes first is taken from the listing itself, so the check holds for
            // either order. "deep" follows directly after "x" because a subtree is finished before
            // the next sibling.
            for (const ExaminedEntry& entry : listings[0].batch) {
                if (entry.url.lastPathComponent() == "x") {
                    expected.insert(expected.end(), {"one/x", "one/x/deep"});
                } else if (entry.url.lastPathComponent() == "y") {
                    expected.push_back("one/y");
                }
            }
        }
        expected.insert(expected.end(), {"missing", "two"});
        // Cuts the full order down to the directories the maximum admits, 6 or 3.
        expected.resize(c.expected);
        std::vector<std::string> read;
        for (DirectoryListing& listing : listings) {
            // Removes the tree's root and the slash after it, leaving names such as "one/x".
            read.push_back(listing.directory.path().substr(tree.root().size() + 1));
            // A directory that cannot be opened still gets a listing, which carries the error, and
            // the read goes on to the next root.
            if (read.back() == "missing") {
                ASSERT_TRUE(listing.error);
                EXPECT_FALSE(listing.reader);
                try {
                    std::rethrow_exception(listing.error);
                } catch (const std::system_error& error) {
                    EXPECT_EQ(error.code().value(), ENOENT);
                }
            } else if (read.back() == "two") {
                // More entries follow the first batch: a reader goes on where the read stopped.
                EXPECT_FALSE(listing.error);
                EXPECT_EQ(listing.batch.size(), 256u);
                ASSERT_TRUE(listing.reader);
                // 256 entries came with the listing, so 44 of the 300 are left. Starting again
                // from the beginning would give 256 here.
                EXPECT_EQ(listing.reader->examinedBatch(stop.get_token(), exclusion).size(), 44u);
                EXPECT_TRUE(listing.reader->examinedBatch(stop.get_token(), exclusion).empty());
            } else {
                EXPECT_FALSE(listing.error) << read.back();
                EXPECT_FALSE(listing.reader) << read.back() << ": its one batch ended it";
                EXPECT_EQ(listing.batch.size(), test::namesIn(listing.directory.path()).size())
                    << read.back();
            }
        }
        EXPECT_EQ(read, expected) << c.maximumDirectories << " directories at most";
    }
    EXPECT_EQ(test::settledCount([] { return TimedFileRead::activeCalls(); }), 0);
}

} // namespace
} // namespace brivane
