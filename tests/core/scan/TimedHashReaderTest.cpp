/*
 * Checks that a reader bound to a recorded file identity returns the right bytes and digests, and
 * refuses a path that no longer leads to that same unchanged file. The tests first build a
 * temporary tree and take a record, then change something on disk or leave it alone, and finally
 * drive a reader through open, reading or hashing, a validation step and close. Failures are
 * compared by error kind: unavailable when no file is open, changed when the identity differs,
 * denied for symbolic links. Close is queued, so several tests issue one more failing call behind
 * it before they count descriptors.
 */
#include "core/scan/TimedHashReader.h"

#include "core/records/BrivaneError.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/Sha256.h"

#include "support/OpenFiles.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <system_error>

namespace brivane {
namespace {

using platform::FileUrl;

// The identity is read from disk at the moment of this call, so the record is a snapshot. A test
// that wants a change noticed must call this before making the change, and after any setup that
// touches the mode or times.
FileRecord recordOf(const test::TempTree& tree, const std::string& relative) {
    FileRecord record;
    record.url = tree.url(relative);
    record.root = tree.url();
    record.identity = FileIdentity::read(record.url);
    return record;
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The kind of the BrivaneError that `step` throws; fails the test on anything else.
template <class Step> std::optional<BrivaneError::Kind> kindThrownBy(Step step) {
    try {
        step();
    } catch (const BrivaneError& error) {
        return error.kind();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
    }
    // Reached when the step throws nothing and also after an unexpected exception. An empty
    // optional equals no kind, so the caller's comparison fails in both cases.
    return std::nullopt;
}

// Overwrites the start of a file in place, keeping its inode and size.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
    // Opened without O_TRUNC or O_CREAT: the existing inode is written to and bytes past the
    // written range stay. The size holds as long as the new bytes are no longer than the file.
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(descriptor);
}

using Extent = TimedHashReader::Extent;
// An extent is an offset followed by a length, and toEnd as the length runs to the end of the
// file.
const Extent wholeFile[] = {{0, TimedHashReader::toEnd}};

class TimedHashReaderTest : public ::testing::Test {
protected:
    // No test requests a stop on this source, so the tokens handed to the reader never cancel a
    // step.
    std::stop_source stop_;
    std::stop_token stop() const { return stop_.get_token(); }
};

TEST_F(TimedHashReaderTest, ReadsTheRecordedFileFromAnyPosition) {
    test::TempTree tree;
    tree.file("data.bin", "hello world");
    TimedHashReader reader(recordOf(tree, "data.bin"));
    reader.open(stop());
    // Without an offset a read continues where the last one ended: five bytes leave the position
    // at 5, and the next read asks for 100 but gets the six that remain.
    EXPECT_EQ(text(reader.read(5, std::nullopt, stop())), "hello");
    EXPECT_EQ(text(reader.read(100, std::nullopt, stop())), " world");
    EXPECT_TRUE(reader.read(100, std::nullopt, stop()).empty()) << "end of file";
    EXPECT_EQ(text(reader.read(3, 6, stop())), "wor");
    // The file has 11 bytes, so offset 11 is exactly its end. That and any later offset give an
    // empty result, not an error.
    EXPECT_TRUE(reader.read(10, 11, stop()).empty()) << "at the end";
    EXPECT_TRUE(reader.read(10, 5000, stop()).empty()) << "beyond the end";
    EXPECT_TRUE(reader.read(0, 0, stop()).empty()) << "count 0";
    reader.validate(stop());
    reader.close();
}

TEST_F(TimedHashReaderTest, CountsAreBoundedAndNeverBecomeHugeAllocations) {
    test::TempTree tree;
    // One full read plus 1000 bytes, so that the limit, and not the end of the file, is what cuts
    // the first read short.
    const std::size_t beyond = static_cast<std::size_t>(TimedHashReader::maximumReadCount) + 1000;
    tree.sizedFile("big.bin", beyond, 'b');
    TimedHashReader reader(recordOf(tree, "big.bin"));
    reader.open(stop());

    auto first = reader.read(std::numeric_limits<std::int64_t>::max(), 0, stop());
    EXPECT_EQ(first.size(), static_cast<std::size_t>(TimedHashReader::maximumReadCount));
    // Gets the 1000 bytes behind the first read, which shows that a read at an explicit offset
    // also moves the position used by reads without one.
    EXPECT_EQ(reader.read(std::numeric_limits<std::int64_t>::max(), std::nullopt, stop()).size(), 1000u);

    // A count larger than the file reads the file, without allocating the count.
    auto tail = reader.read(std::numeric_limits<std::int64_t>::max() / 2, beyond - 10, stop());
    EXPECT_EQ(text(tail), std::string(10, 'b'));

    // Bad arguments surface as std::system_error and not as BrivaneError, so kindThrownBy would
    // report them as unexpected.
    try {
        reader.read(-1, 0, stop());
        ADD_FAILURE() << "a negative count was accepted";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::invalid_argument);
    }
    try {
        // The largest unsigned 64-bit value does not fit a signed file offset, so it has to be
        // rejected before it could wrap to a negative one.
        reader.read(1, std::numeric_limits<std::uint64_t>::max(), stop());
        ADD_FAILURE() << "an offset beyond any file was accepted";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::invalid_argument);
    }
    EXPECT_EQ(reader.read(3, 0, stop()).size(), 3u) << "still usable";
    reader.close();
}

TEST_F(TimedHashReaderTest, ReadingWithoutAnOpenFileIsUnavailable) {
    test::TempTree tree;
    tree.file("data.bin", "content");
    TimedHashReader reader(recordOf(tree, "data.bin"));
    EXPECT_EQ(kindThrownBy([&] { reader.read(4, std::nullopt, stop()); }), BrivaneError::Kind::unavailable);
    reader.open(stop());
    reader.close();
    reader.close(); // harmless
    // An explicit offset does not reopen the file; after close it fails just as a read before open
    // does.
    EXPECT_EQ(kindThrownBy([&] { reader.read(4, 0, stop()); }), BrivaneError::Kind::unavailable);
}

TEST_F(TimedHashReaderTest, ReplacementsAndRewritesAreChanges) {
    struct Case {
        const char* name;
        void (*change)(test::TempTree& tree);
    };
    const Case cases[] = {
        {"replaced by a file of the same size",
         [](test::TempTree& tree) {
             tree.file("other.bin", "0123456789");
             // The rename puts a different inode under the recorded path. Both files hold ten
             // bytes, so the size cannot give the replacement away.
             ASSERT_EQ(std::rename(tree.path("other.bin").c_str(), tree.path("data.bin").c_str()), 0);
         }},
        {"rewritten in place", [](test::TempTree& tree) { rewriteInPlace(tree.path("data.bin"), "X"); }},
        {"grown", [](test::TempTree& tree) { tree.file("data.bin", "0123456789 and more"); }},
        {"mode changed", [](test::TempTree& tree) { tree.chmod("data.bin", 0600); }},
        {"owner changed",
         [](test::TempTree& tree) { ASSERT_EQ(::chown(tree.path("data.bin").c_str(), 65534, -1), 0); }},
    };
    for (const Case& c : cases) {
        if (std::string_view(c.name) == "owner changed" && !test::runningAsRoot()) {
            continue; // only root can give a file to another owner
        }
        // A fresh tree for each case keeps one change from hiding or causing the result of the
        // next.
        test::TempTree tree;
        tree.file("data.bin", "0123456789");
        tree.chmod("data.bin", 0644);
        tree.age("data.bin", 1000); // so a rewrite now moves the modification time
        // Taken after the mode and age are set and before the change, so that the case's own
        // change is the one difference from the record.
        const FileRecord record = recordOf(tree, "data.bin");
        c.change(tree);
        const std::size_t before = test::openDescriptorCount();
        TimedHashReader reader(record);
        EXPECT_EQ(kindThrownBy([&] { reader.open(stop()); }), BrivaneError::Kind::changed) << c.name;
        EXPECT_EQ(kindThrownBy([&] { reader.digest(wholeFile, stop()); }), BrivaneError::Kind::changed)
            << c.name;
        reader.close();
        // Waits behind the queued close, so the descriptor count on the next line is taken after
        // it has run.
        EXPECT_EQ(kindThrownBy([&] { reader.read(1, 0, stop()); }), BrivaneError::Kind::unavailable);
        EXPECT_EQ(test::openDescriptorCount(), before) << c.name;
    }
}

TEST_F(TimedHashReaderTest, ChangeWhileReadingFailsValidation) {
    test::TempTree tree;
    tree.file("data.bin", "0123456789");
    tree.age("data.bin", 1000);
    TimedHashReader reader(recordOf(tree, "data.bin"));
    reader.open(stop());
    EXPECT_EQ(text(reader.read(4, std::nullopt, stop())), "0123");
    rewriteInPlace(tree.path("data.bin"), "0123"); // the same bytes, but written again
    // Reading goes on after the rewrite, from position 4, without complaint. It is validate that
    // compares the file with its record, so bytes already read must not be relied on until it has
    // passed.
    EXPECT_EQ(text(reader.read(100, std::nullopt, stop())), "456789");
    EXPECT_EQ(kindThrownBy([&] { reader.validate(stop()); }), BrivaneError::Kind::changed);
    reader.close();
    // Runs behind the close, so that no later test finds this descriptor still open.
    EXPECT_EQ(kindThrownBy([&] { reader.read(1, 0, stop()); }), BrivaneError::Kind::unavailable);
}

TEST_F(TimedHashReaderTest, DigestReadsItsExtentsInOneStepAndLeavesNothingOpen) {
    test::TempTree tree;
    tree.file("data.bin", "0123456789");
    const FileRecord record = recordOf(tree, "data.bin");
    struct Case {
        // Extents are hashed in the order given, joined without separators: {6, 2} then {1, 2}
        // gives "67" and "12", hence "6712". A length past the end is cut, so {8, 100} gives "89",
        // and an extent that starts past the end adds nothing.
        std::vector<Extent> extents;
        std::string bytes;
    } cases[] = {
        {{{0, TimedHashReader::toEnd}}, "0123456789"},
        {{{0, 4}, {6, 4}}, "01236789"},
        {{{0, 3}, {3, 3}}, "012345"},
        {{{6, 2}, {1, 2}}, "6712"},
        {{{8, 100}}, "89"},
        {{{20, 5}}, ""},
        {{{0, 0}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TimedHashReader reader(record);
        // Digest needs no earlier open; it opens the file itself.
        EXPECT_EQ(reader.digest(c.extents, stop()), platform::Sha256::hexDigest(c.bytes));
        EXPECT_TRUE(test::descriptorsOpenOn(tree.path("data.bin")).empty());
        // The step kept its descriptor to itself.
        EXPECT_EQ(kindThrownBy([&] { reader.read(1, 0, stop()); }), BrivaneError::Kind::unavailable);
        reader.close();
    }
}

TEST_F(TimedHashReaderTest, HashesChunksOfTheOpenFileAndProvesItAfterwards) {
    test::TempTree tree;
    std::string content;
    for (int i = 0; i < 3000; ++i) {
        // The pattern repeats every 26 bytes, which does not divide the chunk size: byte 1000 is
        // 'm', not 'a'. Chunks hashed twice or out of order would therefore change the digest.
        content.push_back(static_cast<char>('a' + i % 26));
    }
    tree.file("data.bin", content);
    tree.age("data.bin", 1000);
    const FileRecord record = recordOf(tree, "data.bin");
    {
        TimedHashReader reader(record);
        EXPECT_EQ(kindThrownBy([&] { reader.hashNext(10, stop()); }), BrivaneError::Kind::unavailable);
        reader.open(stop());
        EXPECT_EQ(reader.hashNext(1000, stop()), 1000);
        EXPECT_EQ(reader.hashNext(1500, stop()), 1500);
        // 1000 and 1500 bytes are already hashed, so 500 of the 3000 are left; the return value is
        // the number hashed, not the number asked for.
        EXPECT_EQ(reader.hashNext(5000, stop()), 500);
        EXPECT_EQ(reader.hashNext(5000, stop()), 0) << "end of file";
        EXPECT_EQ(reader.validatedDigest(stop()), platform::Sha256::hexDigest(content));
        reader.close();
        EXPECT_EQ(kindThrownBy([&] { reader.hashNext(1, stop()); }), BrivaneError::Kind::unavailable);
    }
    {
        TimedHashReader reader(record);
        reader.open(stop());
        EXPECT_EQ(reader.hashNext(1000, stop()), 1000);
        rewriteInPlace(tree.path("data.bin"), "a"); // the same byte, written again
        // Hashing the remaining 2000 bytes still succeeds after the rewrite. The change is
        // reported when the digest is asked for, so no digest comes out of a file that was written
        // to midway.
        EXPECT_EQ(reader.hashNext(5000, stop()), 2000);
        EXPECT_EQ(kindThrownBy([&] { reader.validatedDigest(stop()); }), BrivaneError::Kind::changed);
        reader.close();
        // Runs behind the close, so that no later test finds this descriptor still open.
        EXPECT_EQ(kindThrownBy([&] { reader.hashNext(1, stop()); }), BrivaneError::Kind::unavailable);
    }
}

TEST_F(TimedHashReaderTest, SymbolicLinksAreRefusedBeforeAnythingIsOpened) {
    test::TempTree tree;
    tree.file("real/data.bin", "content");
    tree.file("target.bin", "content");
    tree.symlink("alias", "real");
    const FileRecord original = recordOf(tree, "real/data.bin");

    // Keeps the identity of the real file and changes just the path, whose parent directory is now
    // a link. The target is the very file recorded, so the refusal must come from the path.
    FileRecord throughLink = original;
    throughLink.url = tree.url("alias/data.bin");

    // Here the link is the last component of the path, again leading to the recorded file.
    FileRecord replacedByLink = recordOf(tree, "target.bin");
    replacedByLink.url = tree.url("link.bin");
    tree.symlink("link.bin", "target.bin");

    const std::size_t before = test::openDescriptorCount();
    for (const FileRecord& record : {throughLink, replacedByLink}) {
        TimedHashReader reader(record);
        // The two lambdas have different types, so std::function gives them a common one to loop
        // over.
        for (const auto& step : {std::function<void()>([&] { reader.open(stop()); }),
                                 std::function<void()>([&] { reader.digest(wholeFile, stop()); })}) {
            try {
                step();
                ADD_FAILURE() << record.url.path() << " was opened";
            } catch (const BrivaneError& error) {
                EXPECT_EQ(error.kind(), BrivaneError::Kind::denied);
                EXPECT_EQ(error.errorDescription(), SafetyPolicy::symbolicLinkMessage);
            }
        }
        reader.close();
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST_F(TimedHashReaderTest, FifoIsOpenedWithoutBlockingAndRefused) {
    test::TempTree tree;
    // Opening a FIFO for reading normally blocks until a writer appears. None does here, so a
    // blocking open would hang the test.
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
    const std::size_t before = test::openDescriptorCount();
    // The record describes the FIFO itself, so its identity matches; it is refused as changed all
    // the same.
    TimedHashReader reader(recordOf(tree, "pipe"));
    EXPECT_EQ(kindThrownBy([&] { reader.open(stop()); }), BrivaneError::Kind::changed);
    EXPECT_EQ(kindThrownBy([&] { reader.digest(wholeFile, stop()); }), BrivaneError::Kind::changed);
    reader.close();
    EXPECT_EQ(kindThrownBy([&] { reader.read(1, 0, stop()); }), BrivaneError::Kind::unavailable);
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST_F(TimedHashReaderTest, FileTheUserMayNotOpenIsUnavailable) {
    // The child must start afresh: a forked copy of a process whose shared pool already runs has no
    // pool threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempTree tree;
    // The child may run as another user, who must be able to pass through the tree's directory.
    // Otherwise the failure would come from the directory and not from the file's mode.
    tree.chmod("", 0755);
    tree.file("secret.bin", "content");
    // Not even its owner may read it; root opens everything, so a child of root gives up root first.
    tree.chmod("secret.bin", 0200);
    const FileRecord record = recordOf(tree, "secret.bin");
    EXPECT_EXIT(
        {
            if (test::runningAsRoot() && !test::becomeNobody()) {
                // A separate exit code tells a child that could not give up root from one that saw
                // the wrong error kind, which exits with 1. _Exit also skips destructors in the
                // child.
                std::_Exit(3);
            }
            std::stop_source stop;
            TimedHashReader reader(record);
            auto kind = kindThrownBy([&] { reader.open(stop.get_token()); });
            std::_Exit(kind == BrivaneError::Kind::unavailable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TimedHashReaderTest, HoldsOneCloseOnExecDescriptorUntilTheQueuedClose) {
    test::TempTree tree;
    tree.file("data.bin", "content");
    const std::size_t before = test::openDescriptorCount();
    TimedHashReader reader(recordOf(tree, "data.bin"));
    reader.open(stop());
    auto open = test::descriptorsOpenOn(tree.path("data.bin"));
    // An assertion and not an expectation, because the next line indexes the first element.
    ASSERT_EQ(open.size(), 1u);
    // Without this flag a program started by the process would inherit the open file.
    EXPECT_TRUE(open[0].closeOnExec);

    reader.close();
    // This read runs behind the close on the reader's serial queue.
    EXPECT_EQ(kindThrownBy([&] { reader.read(1, 0, stop()); }), BrivaneError::Kind::unavailable);
    EXPECT_TRUE(test::descriptorsOpenOn(tree.path("data.bin")).empty());
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST_F(TimedHashReaderTest, ReleasingAnOpenReaderClosesItsFile) {
    test::TempTree tree;
    tree.file("data.bin", "content");
    const std::size_t before = test::openDescriptorCount();
    {
        TimedHashReader reader(recordOf(tree, "data.bin"));
        reader.open(stop());
        // The block ends without a call to close, so the destructor has to release the descriptor.
        // The count follows at once, with no later call to wait behind, so the file must be closed
        // by the time the destructor returns.
        EXPECT_EQ(test::descriptorsOpenOn(tree.path("data.bin")).size(), 1u);
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

} // namespace
} // namespace brivane
