/*
 * Covers reading a small file under a set of options, and the owner type for file descriptors. The
 * reading test builds one folder with a regular file, an empty file, a folder, a link and a FIFO,
 * then checks the content, the kind of failure and the errno for each combination. The descriptor
 * test follows one raw number through moves, release, close and reset, asking the kernel whether
 * it is still open.
 */
#include "platform/SmallFile.h"
#include "platform/FileDescriptor.h"

#include "support/TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

using Overflow = SmallFileOptions::Overflow;
using Failure = SmallFile::Failure;

TEST(SmallFile, ReadsOrSaysWhatStoppedIt) {
    test::TempTree tree;
    tree.file("ten", "0123456789");
    tree.file("empty");
    tree.folder("folder");
    tree.symlink("link", tree.path("ten"));
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);

    // The error is an errno for failed opens and reads. It stays 0 when the reader itself refuses
    // the file as too large or not regular.
    struct Case {
        const char* name;
        const char* file;
        SmallFileOptions options;
        Failure failure;
        int error;
        std::string content;
    };
    // The file holds ten bytes: a limit of 10 passes, and 9 with Overflow::fail gives no content
    // at all rather than the first nine bytes. Without that setting the text is cut, so a limit of
    // 4 gives "0123". A folder can be opened but not read, hence EISDIR, unless regularOnly stops
    // it first.
    const std::vector<Case> cases{
        {"whole file", "ten", {}, Failure::none, 0, "0123456789"},
        {"empty file", "empty", {.regularOnly = true}, Failure::none, 0, ""},
        {"missing", "absent", {}, Failure::open, ENOENT, ""},
        {"exactly the limit",
         "ten",
         {.limit = 10, .overflow = Overflow::fail},
         Failure::none,
         0,
         "0123456789"},
        {"one byte over, failing", "ten", {.limit = 9, .overflow = Overflow::fail}, Failure::tooLarge, 0, ""},
        {"one byte over, regular only",
         "ten",
         {.limit = 9, .overflow = Overflow::fail, .regularOnly = true},
         Failure::tooLarge,
         0,
         ""},
        {"over, truncated", "ten", {.limit = 4}, Failure::none, 0, "0123"},
        {"link followed", "link", {.regularOnly = true}, Failure::none, 0, "0123456789"},
        {"link refused", "link", {.noFollow = true}, Failure::open, ELOOP, ""},
        {"folder read", "folder", {}, Failure::read, EISDIR, ""},
        {"folder is no regular file", "folder", {.regularOnly = true}, Failure::notRegular, 0, ""},
        // Opened without waiting for a writer, and refused before any read could block.
        {"fifo", "fifo", {.regularOnly = true, .nonBlocking = true}, Failure::notRegular, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SmallFile read = readSmallFile(tree.path(c.file), c.options);
        EXPECT_EQ(read.failure, c.failure);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.content, c.content);
        EXPECT_EQ(static_cast<bool>(read), c.failure == Failure::none);
    }
}

// F_GETFD changes nothing and fails on a number that is not open, which makes it a harmless probe.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptor, ClosesOnceWhoeverHoldsIt) {
    test::TempTree tree;
    const std::string file = tree.file("file", "x");
    int raw = -1;
    {
        FileDescriptor first(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        raw = first.get();
        ASSERT_TRUE(first);
        // Ownership goes from first to second to third. At the end of the block three owners are
        // destroyed, but one alone still holds the descriptor.
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first); // NOLINT(bugprone-use-after-move): the moved-from owner holds nothing
        EXPECT_EQ(second.get(), raw);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    FileDescriptor released(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int kept = released.release();
    EXPECT_FALSE(released);
    // After release the owner is empty, so reset has nothing to close. The descriptor now belongs
    // to the test, which closes it by hand.
    released.reset();
    EXPECT_TRUE(isOpen(kept));
    ::close(kept);

    FileDescriptor closed(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    raw = closed.get();
    EXPECT_EQ(closed.close(), 0);
    EXPECT_FALSE(closed);
    EXPECT_FALSE(isOpen(raw));
    EXPECT_EQ(closed.close(), 0); // nothing left to close

    // This works because nothing in the test opens a file after the close, so the number has not
    // been given out again.
    FileDescriptor stale(raw); // already closed: the failure is reported, not hidden
    EXPECT_EQ(stale.close(), EBADF);
}

} // namespace
} // namespace brivane::platform
