/*
 * Parses mountinfo text into a table and asks it which mount a path belongs to, first with a fixed
 * sample and then with the live table of the process. The lookups need the longest matching mount
 * point, matched by whole path components, with the later of two equal mounts on top. The watcher
 * test mounts and unmounts a real tmpfs in a forked child and passes the outcome back as an exit
 * code, because assertions made in the child would not reach the parent's results.
 */
#include "platform/Mounts.h"

#include "support/TempTree.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

// Seven lines give six entries, since the third is no mount. The doubled backslash is C++
// escaping: the parser sees \040. Both 41 and 42 mount at /mnt/a, and /mnt/ab differs from it by
// one letter, which the lookup tests rely on.
constexpr const char* sample =
    "22 28 0:21 / /proc rw,relatime shared:12 - proc proc rw\n"
    "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "this line is not a mount\n"
    "40 28 8:17 / /media/ann/My\\040Disk rw,nosuid,nodev shared:30 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
    "41 28 8:33 /sub /mnt/a ro,relatime - ext4 /dev/sdc1 rw\n"
    "42 41 0:40 / /mnt/a tmpfs-over rw - tmpfs tmpfs rw\n"
    "43 28 8:49 / /mnt/ab rw - ext4 /dev/sdd1 rw\n";

TEST(MountTable, ParsesMountinfoLines) {
    const MountTable table = MountTable::parse(sample);
    ASSERT_EQ(table.entries().size(), 6u);
    // Index 2 is mount 40, because the skipped line takes up no entry.
    const MountEntry& disk = table.entries()[2];
    EXPECT_EQ(disk.mountId, 40u);
    EXPECT_EQ(disk.parentId, 28u);
    EXPECT_EQ(disk.major, 8u);
    EXPECT_EQ(disk.minor, 17u);
    EXPECT_EQ(disk.mountPoint, "/media/ann/My Disk");
    EXPECT_EQ(disk.fsType, "vfat");
    EXPECT_EQ(disk.source, "/dev/sdb1");
    EXPECT_EQ(disk.superOptions, "rw,uid=1000");
    EXPECT_FALSE(disk.readOnly());
    EXPECT_EQ(table.entries()[3].root, "/sub");
    // Mount 41 has ro among its own options but rw among the super options, so the mount's own
    // options are enough to make it read-only.
    EXPECT_TRUE(table.entries()[3].readOnly());
}

TEST(MountTable, LongestMountPointPrefixOnComponentBoundaries) {
    const MountTable table = MountTable::parse(sample);
    // A shared text prefix is not enough: /procfs/x starts with "/proc" and /mnt/abc/x with
    // "/mnt/ab", yet both belong to "/". The path with ".." must count as /mnt/a/x.
    struct Case {
        const char* path;
        const char* mountPoint;
    } cases[] = {
        {"/", "/"},
        {"/home/ann/x", "/"},
        {"/proc/self/status", "/proc"},
        {"/procfs/x", "/"},
        {"/media/ann/My Disk", "/media/ann/My Disk"},
        {"/media/ann/My Disk/photos/a.jpg", "/media/ann/My Disk"},
        {"/mnt/ab/x", "/mnt/ab"},
        {"/mnt/abc/x", "/"},
        {"/mnt/ab/../a/x", "/mnt/a"},
    };
    for (const Case& c : cases) {
        std::optional<FileUrl> mountPoint = table.mountPointOf(FileUrl::fromPath(c.path));
        ASSERT_TRUE(mountPoint.has_value()) << c.path;
        EXPECT_EQ(mountPoint->path(), c.mountPoint) << c.path;
    }
    // Of two mounts at one place, the later one lies on top.
    EXPECT_EQ(table.mountFor(FileUrl::fromPath("/mnt/a/f"))->fsType, "tmpfs");
    // An empty table has not even a root mount to fall back on, so the answer is empty.
    EXPECT_FALSE(MountTable().mountPointOf(FileUrl::fromPath("/x")).has_value());
}

TEST(MountTable, DecodesOctalEscapes) {
    EXPECT_EQ(decodeMountField("a\\040b\\011c\\012d\\134e"), "a b\tc\nd\\e");
    // A backslash without three octal digits stays as it is, and so does \000, which would
    // otherwise put a NUL into the path.
    EXPECT_EQ(decodeMountField("trailing\\04"), "trailing\\04");
    EXPECT_EQ(decodeMountField("not\\999octal"), "not\\999octal");
    EXPECT_EQ(decodeMountField("\\000nul"), "\\000nul");
}

TEST(MountTable, ReadsTheProcessTable) {
    const MountTable table = MountTable::current();
    ASSERT_FALSE(table.entries().empty());
    EXPECT_EQ(table.mountPointOf(FileUrl::fromPath("/proc/self/status"))->path(), "/proc");
    EXPECT_TRUE(table.mountFor(FileUrl::fromPath("/")) != nullptr);
}

TEST(MountWatcher, ReadsAgainOnlyAfterAMountOrUnmount) {
    EXPECT_EQ(MountTable::watched(), MountTable::watched()) << "read again without a change";

    test::TempTree tree;
    // The folder is made before the fork. The child leaves through _Exit, which runs no
    // destructors, so the tree is removed once, by the parent.
    const std::string point = tree.folder("point");
    // The mount happens in a child with a mount namespace of its own, so nothing outside sees it.
    // Exit codes: 0 the watcher followed the mount and the unmount, 1 it did not, 2 mounting is not
    // permitted here.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new namespace can still share mount events with the old one, so all mounts are made
        // private as well. Both steps come before the watcher exists, so that it watches the
        // child's own table.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::_Exit(2);
        }
        MountWatcher watcher;
        const auto before = watcher.table();
        const FileUrl inside = FileUrl::fromPath(point + "/x");
        const bool unchanged = watcher.table() == before;
        if (::mount("keldrun-test", point.c_str(), "tmpfs", 0, "size=64k") != 0) {
            std::_Exit(2);
        }
        const bool sawMount = watcher.table()->mountPointOf(inside)->path() == point;
        ::umount(point.c_str());
        // With the tmpfs gone, the path belongs again to whichever mount holds the temporary
        // folder.
        const bool sawUnmount = watcher.table()->mountPointOf(inside)->path() != point;
        std::_Exit(unchanged && sawMount && sawUnmount ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "this process may not mount a file system";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the watcher missed the mount or the unmount";
}

} // namespace
} // namespace brivane::platform
