#include "platform/FileQueries.h"

#include "support/TempTree.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

// Sets inode flags (immutable, append-only) on a file for the guard's lifetime, so that the temporary
// tree can still be removed afterwards. `applied` is false when the file system or the process cannot.
class InodeFlags {
public:
    InodeFlags(const std::string& path, int flags) : path_(path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        int current = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &current) == 0) {
            original_ = current;
            int wanted = current | flags;
            applied_ = ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
        }
        ::close(fd);
    }
    ~InodeFlags() {
        if (!applied_) {
            return;
        }
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::ioctl(fd, FS_IOC_SETFLAGS, &original_);
            ::close(fd);
        }
    }
    bool applied() const { return applied_; }

private:
    std::string path_;
    int original_ = 0;
    bool applied_ = false;
};

TEST(SystemFileQueries, LockedMeansImmutableOrAppendOnly) {
    test::TempTree tree;
    const std::string plain = tree.file("plain.txt", "x");
    const std::string immutable = tree.file("immutable.txt", "x");
    const std::string appendOnly = tree.file("append.txt", "x");
    tree.symlink("link-to-immutable", "immutable.txt");
    const auto& queries = *systemFileQueries();

    EXPECT_FALSE(queries.isLocked(FileUrl::fromPath(plain)));
    InodeFlags immutableFlag(immutable, FS_IMMUTABLE_FL);
    InodeFlags appendFlag(appendOnly, FS_APPEND_FL);
    if (!immutableFlag.applied() || !appendFlag.applied()) {
        GTEST_SKIP() << "this file system or process cannot set inode flags";
    }
    EXPECT_TRUE(queries.isLocked(FileUrl::fromPath(immutable)));
    EXPECT_TRUE(queries.isLocked(FileUrl::fromPath(appendOnly)));
    // The link itself is asked about, not its target.
    EXPECT_FALSE(queries.isLocked(tree.url("link-to-immutable")));
}

TEST(SystemFileQueries, FailuresOfTheLockQueryAreErrors) {
    test::TempTree tree;
    try {
        systemFileQueries()->isLocked(tree.url("missing"));
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(SystemFileQueries, AccessTestsAreThoseOfTheRealUser) {
    test::TempTree tree;
    tree.chmod("", 0755);
    const std::string mine = tree.file("mine.txt", "x");
    const std::string open = tree.file("open.txt", "x");
    tree.chmod("mine.txt", 0600);
    tree.chmod("open.txt", 0666);
    const auto& queries = *systemFileQueries();
    EXPECT_TRUE(queries.exists(FileUrl::fromPath(mine)));
    EXPECT_FALSE(queries.exists(tree.url("missing")));
    EXPECT_TRUE(queries.isWritable(FileUrl::fromPath(mine)));
    EXPECT_TRUE(queries.isReadable(FileUrl::fromPath(mine)));

    // Another user may neither write nor read the owner-only file, and may write the open one. Root
    // passes every access test, so the refusal is seen from a child that gives up root.
    if (!test::runningAsRoot()) {
        GTEST_SKIP() << "needs root to take another user's identity";
    }
    EXPECT_EXIT(
        {
            if (!test::becomeNobody()) {
                std::_Exit(10);
            }
            int code = 0;
            code |= queries.isWritable(FileUrl::fromPath(mine)) ? 1 : 0;
            code |= queries.isReadable(FileUrl::fromPath(mine)) ? 2 : 0;
            code |= queries.isWritable(FileUrl::fromPath(open)) ? 0 : 4;
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace brivane::platform
