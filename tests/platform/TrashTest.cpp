/*
 * Moves real files into a trash inside a temporary tree, then reads the disk to see what was
 * renamed, written, refused or removed. The fixture builds each Trash from a home trash path, a
 * made-up mount lookup and the user's ID, so the choice between the home trash and a volume's
 * trash can be tested without a mount. Tests of a move look at the old path, files/ and info/,
 * because success has to change them together and a refusal has to leave the item and no new info
 * file. Later tests mount a tmpfs or run the desktop's trash tools on the same folders, and skip
 * where that is impossible.
 */
#include "platform/Trash.h"

#include "support/TempTree.h"
#include "support/ToolRun.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace brivane::platform {
namespace {

using test::runTool;
using test::TempTree;
using test::ToolRun;

// Gives an empty string for a file that cannot be opened as well as for an empty one. The swap
// test relies on this, where "" stands for nothing at the path.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Each lstat
// failure reads as absence, whatever its cause.
bool exists(const std::string& path) {
    struct ::stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Throws instead of returning zeroed fields, so a missing file cannot pass for one with inode 0 or
// no permission bits. A link is described itself, not its target.
struct stat statOf(const std::string& path) {
    struct ::stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), path);
    }
    return status;
}

// The mask drops the file type but keeps the set-ID and sticky bits. A folder with mode 01700
// therefore does not compare equal to 0700.
mode_t permissions(const std::string& path) {
    return statOf(path).st_mode & 07777;
}

// "YYYY-MM-DDThh:mm:ss" and the end of the line.
bool isLocalDateLine(const std::string& text) {
    // A 'd' in the form stands for one digit and other characters for themselves, 20 in all with
    // the line feed. Ranges are not checked: month 99 would pass.
    const std::string form = "dddd-dd-ddTdd:dd:dd\n";
    if (text.size() != form.size()) {
        return false;
    }
    for (std::size_t i = 0; i < form.size(); ++i) {
        // The size check above keeps text[i] in range. The cast is needed because isdigit is
        // undefined for negative char values, which bytes of non-ASCII text can have.
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) {
            return false;
        }
    }
    return true;
}

// A mount table of our own: the listed mount points, "/" for everything else.
Trash::MountPointLookup mountTable(std::vector<std::string> mountPoints) {
    // Captures the list by value, because the lookup is stored in a Trash and used after
    // mountTable has returned.
    return [mountPoints](const FileUrl& url) -> std::optional<FileUrl> {
        const std::string path = url.standardized().path();
        std::string best = "/";
        for (const std::string& point : mountPoints) {
            // The added slash keeps "/vol" from claiming "/volume/x". The longest match wins
            // whatever the list order: with "/a" and "/a/b" listed, "/a/b/c" belongs to "/a/b".
            if ((path == point || path.starts_with(point + "/")) && point.size() > best.size()) {
                best = point;
            }
        }
        return FileUrl::fromPath(best, true);
    };
}

// googletest builds a new fixture for each test, so no trash content carries over from one to the
// next. The tree must stay the first member, since homeTrash is computed from it.
class TrashTest : public ::testing::Test {
protected:
    TempTree tree;
    // This is just a path. The folders are left for the first move to create, which lets a test
    // check their permissions or put a link in their place beforehand.
    std::string homeTrash = tree.path("home/.local/share/Trash");
    uid_t uid = ::getuid();
    std::string uidText = std::to_string(::getuid());

    // With no mount points listed, the item and the home trash both resolve to "/", so the home
    // trash is chosen. An item below a listed point resolves to that point and goes to a trash
    // there.
    Trash trashWithMounts(std::vector<std::string> mountPoints = {}) const {
        return Trash(FileUrl::fromPath(homeTrash), mountTable(std::move(mountPoints)), uid);
    }
};

// The name holds a space, a percent sign and a two-byte letter. The item and its info file keep
// them as they are, and the Path line inside the info file has them percent-encoded.
TEST_F(TrashTest, MoveWritesTheInfoFileAndRenamesIntoTheHomeTrash) {
    const std::string original = tree.file("work/a b%é.txt", "content");
    const ino_t inode = statOf(original).st_ino;
    const Trash trash = trashWithMounts();

    const FileUrl trashed = trash.moveToTrash(FileUrl::fromPath(original));

    EXPECT_EQ(trashed.path(), homeTrash + "/files/a b%é.txt");
    EXPECT_FALSE(exists(original));
    EXPECT_EQ(readText(trashed.path()), "content");
    EXPECT_EQ(statOf(trashed.path()).st_ino, inode); // renamed, not copied

    const std::string info = homeTrash + "/info/a b%é.txt.trashinfo";
    ASSERT_EQ(trash.infoFile(trashed)->path(), info);
    EXPECT_EQ(permissions(info), 0600u);
    const std::string text = readText(info);
    // The text after this head must be exactly one date line, so the two checks together fix the
    // whole content of the info file and rule out further lines.
    const std::string head = "[Trash Info]\nPath=" + percentEncodePath(original) + "\nDeletionDate=";
    ASSERT_TRUE(text.starts_with(head)) << text;
    EXPECT_TRUE(isLocalDateLine(text.substr(head.size()))) << text;
    // The head was built with percentEncodePath itself, so a mistake in that function could hide
    // there. This literal checks the encoding independently: space is %20, % is %25 and é is the
    // UTF-8 bytes C3 A9.
    EXPECT_NE(text.find("a%20b%25%C3%A9.txt"), std::string::npos);

    // Folders the trash creates are private to the user.
    for (const std::string& folder : {tree.path("home/.local"), tree.path("home/.local/share"), homeTrash,
                                      homeTrash + "/files", homeTrash + "/info"}) {
        EXPECT_EQ(permissions(folder), 0700u) << folder;
    }
}

// A candidate name counts as taken when files/ holds it, even if info/ has no matching entry. The
// number goes in front of the extension and starts at 2.
TEST_F(TrashTest, ClashingNamesGetNumberedAndNothingInTheTrashIsReplaced) {
    const Trash trash = trashWithMounts();
    const std::string first = tree.file("a/report.txt", "first");
    const std::string second = tree.file("b/report.txt", "second");
    // An item without its info file already holds the third candidate name.
    tree.file("home/.local/share/Trash/files/report.3.txt", "orphan");
    const std::string third = tree.file("c/report.txt", "third");

    EXPECT_EQ(trash.moveToTrash(FileUrl::fromPath(first)).lastPathComponent(), "report.txt");
    EXPECT_EQ(trash.moveToTrash(FileUrl::fromPath(second)).lastPathComponent(), "report.2.txt");
    // report.txt and report.2.txt are taken by the moves above and report.3.txt by the orphan, so
    // the fourth candidate is the first free one.
    EXPECT_EQ(trash.moveToTrash(FileUrl::fromPath(third)).lastPathComponent(), "report.4.txt");

    EXPECT_EQ(readText(homeTrash + "/files/report.3.txt"), "orphan");
    // Passing over the third candidate must leave no info file for it, or the orphan would seem to
    // come from the path of another item.
    EXPECT_FALSE(exists(homeTrash + "/info/report.3.txt.trashinfo"));
    EXPECT_EQ(readText(homeTrash + "/files/report.4.txt"), "third");
    EXPECT_NE(readText(homeTrash + "/info/report.2.txt.trashinfo").find("Path=" + percentEncodePath(second)),
              std::string::npos);

    // A name too long for NAME.trashinfo is shortened, keeping its extension.
    const std::string longName = std::string(250, 'n') + ".log";
    const FileUrl trashedLong = trash.moveToTrash(FileUrl::fromPath(tree.file("d/" + longName, "long")));
    // The name has 250 + 4 = 254 bytes, which fits the usual limit of 255, but the 10 bytes of
    // ".trashinfo" would make 264. At most 245 remain for the item's own name.
    EXPECT_LE(trashedLong.lastPathComponent().size() + std::string(".trashinfo").size(), 255u);
    EXPECT_TRUE(trashedLong.lastPathComponent().ends_with(".log"));
    EXPECT_TRUE(exists(trash.infoFile(trashedLong)->path()));
}

// The info file may go only once the item itself is gone. A refused or failed removal has to keep
// it, since it records where the item came from.
TEST_F(TrashTest, RemovalUnlinksTheItemAndItsInfoFileButNeverAFolder) {
    const Trash trash = trashWithMounts();
    const FileUrl trashed = trash.moveToTrash(FileUrl::fromPath(tree.file("work/cache.bin", "x")));
    const std::string info = trash.infoFile(trashed)->path();

    trash.removeTrashed(trashed);
    EXPECT_FALSE(exists(trashed.path()));
    EXPECT_FALSE(exists(info));

    // A folder in the trash (here one a trash tool put there) is refused whole: unlink never recurses.
    tree.file("home/.local/share/Trash/files/folder/inner.txt", "keep");
    tree.file("home/.local/share/Trash/info/folder.trashinfo", "[Trash Info]\nPath=/x/folder\n");
    try {
        trash.removeTrashed(FileUrl::fromPath(homeTrash + "/files/folder"));
        // Reports a removal that returned normally; without it, the error code check in the catch
        // block would simply be skipped.
        FAIL() << "a folder was removed";
    } catch (const std::system_error& error) {
        // EISDIR is what Linux reports for unlink on a directory.
        EXPECT_EQ(error.code().value(), EISDIR);
    }
    EXPECT_EQ(readText(homeTrash + "/files/folder/inner.txt"), "keep");
    EXPECT_TRUE(exists(homeTrash + "/info/folder.trashinfo"));

    // A file deeper inside a trashed folder has no info file of its own.
    EXPECT_FALSE(trash.infoFile(FileUrl::fromPath(homeTrash + "/files/folder/inner.txt")));
    // The inner file can be removed without an info file of its own. The folder is still in the
    // trash afterwards, so the folder's info file must remain.
    trash.removeTrashed(FileUrl::fromPath(homeTrash + "/files/folder/inner.txt"));
    EXPECT_TRUE(exists(homeTrash + "/info/folder.trashinfo"));

    // A missing item fails and leaves its info file.
    tree.file("home/.local/share/Trash/info/gone.trashinfo", "[Trash Info]\n");
    EXPECT_THROW(trash.removeTrashed(FileUrl::fromPath(homeTrash + "/files/gone")), std::system_error);
    EXPECT_TRUE(exists(homeTrash + "/info/gone.trashinfo"));
}

// The test creates none of these paths, so the answer has to come from the path, the mount lookup
// and the user ID, not from what is on disk.
TEST_F(TrashTest, TellsWhetherAUrlLiesInATrashFilesFolder) {
    const std::string volume = tree.path("vol");
    const Trash trash = trashWithMounts({volume});
    // Only what lies below a files folder is inside, not the folder itself. Dot-dot parts are
    // resolved first: files/a/../x is inside, while files/../../x has left the trash. The 65534
    // rows stand for another user's trash, so they expect true only when the tests run under that
    // ID.
    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {homeTrash + "/files/x", true},
        {homeTrash + "/files/a/b/c", true},
        {homeTrash + "/files/a/../x", true},
        {homeTrash + "/files", false},
        {homeTrash + "/info/x.trashinfo", false},
        {homeTrash + "/x", false},
        {homeTrash + "/filesx/y", false},
        {volume + "/.Trash-" + uidText + "/files/x", true},
        {volume + "/.Trash/" + uidText + "/files/x", true},
        {volume + "/.Trash/" + uidText + "/files", false},
        {volume + "/.Trash-65534/files/x", uidText == "65534"},
        {volume + "/.Trash/65534/files/x", uidText == "65534"},
        {volume + "/.Trash/files/x", false},
        {volume + "/sub/.Trash-" + uidText + "/files/x", false}, // not the volume's top directory
        {tree.path("home/Downloads/x"), false},
        {homeTrash + "/files/../../x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trash.isInTrashFiles(FileUrl::fromPath(c.path)), c.inside) << c.path;
    }
}

// The volume is an ordinary folder in the tree, and just the lookup claims it is a separate file
// system. The choice of trash is thus tested while the rename itself stays within one real file
// system.
TEST_F(TrashTest, AFileOnAnotherFileSystemGoesToTheTrashAtItsTopDirectory) {
    const std::string volume = tree.folder("vol");
    const Trash trash = trashWithMounts({volume});

    // Without a shared .Trash the user's own .Trash-UID is created, 0700.
    FileUrl trashed = trash.moveToTrash(FileUrl::fromPath(tree.file("vol/dir/f.txt", "f")));
    const std::string own = volume + "/.Trash-" + uidText;
    EXPECT_EQ(trashed.path(), own + "/files/f.txt");
    EXPECT_EQ(permissions(own), 0700u);
    // The original path is written relative to the top directory.
    EXPECT_NE(readText(own + "/info/f.txt.trashinfo").find("\nPath=dir/f.txt\n"), std::string::npos);
    EXPECT_TRUE(trash.isInTrashFiles(trashed));

    // A shared .Trash with the sticky bit holds the user's folder UID.
    tree.folder("vol/.Trash");
    // In a folder everybody can write to, the sticky bit stops users from renaming or deleting
    // entries that others own, here the folder named after the user ID.
    tree.chmod("vol/.Trash", 01777);
    // The user's own .Trash-UID still exists from the first half, so this also shows that a usable
    // shared .Trash is preferred to it.
    trashed = trash.moveToTrash(FileUrl::fromPath(tree.file("vol/g.txt", "g")));
    EXPECT_EQ(trashed.path(), volume + "/.Trash/" + uidText + "/files/g.txt");
    EXPECT_EQ(permissions(volume + "/.Trash/" + uidText), 0700u);
    EXPECT_TRUE(trash.isInTrashFiles(trashed));
}

// An unusable shared .Trash does not fail the move; the trash falls back to .Trash-UID. The next
// test covers the case where that folder is unusable too.
TEST_F(TrashTest, ASharedTrashThatIsALinkOrLacksTheStickyBitIsNotUsed) {
    const std::string volume = tree.folder("vol");
    const Trash trash = trashWithMounts({volume});
    const std::string own = volume + "/.Trash-" + uidText;

    tree.folder("vol/.Trash");
    tree.chmod("vol/.Trash", 0777);
    FileUrl trashed = trash.moveToTrash(FileUrl::fromPath(tree.file("vol/a.txt")));
    EXPECT_EQ(trashed.path(), own + "/files/a.txt");
    EXPECT_FALSE(exists(volume + "/.Trash/" + uidText));

    // rmdir succeeds only on an empty folder, so this also confirms that the first move put
    // nothing there. It frees the name for the link.
    ASSERT_EQ(::rmdir((volume + "/.Trash").c_str()), 0);
    const std::string elsewhere = tree.folder("elsewhere");
    // The target gets the mode that would be accepted, so being a link is the one reason left for
    // passing over .Trash.
    tree.chmod("elsewhere", 01777);
    tree.symlink("vol/.Trash", elsewhere);
    trashed = trash.moveToTrash(FileUrl::fromPath(tree.file("vol/b.txt")));
    EXPECT_EQ(trashed.path(), own + "/files/b.txt");
    EXPECT_FALSE(exists(elsewhere + "/" + uidText));
}

// No fallback remains after the user's own folder, so the move must throw. The same file is used
// for several refusals, which works only because each one leaves it in place.
TEST_F(TrashTest, AnUnsafeTrashFolderRefusesTheMoveAndTheFileStays) {
    const std::string volume = tree.folder("vol");
    const Trash trash = trashWithMounts({volume});
    const std::string file = tree.file("vol/a.txt", "a");

    // .Trash-UID as a symbolic link.
    const std::string target = tree.folder("target");
    tree.symlink("vol/.Trash-" + uidText, target);
    EXPECT_THROW(trash.moveToTrash(FileUrl::fromPath(file)), TrashUnavailableError);
    EXPECT_EQ(readText(file), "a");
    // Nothing may be created through the link, not even the files folder.
    EXPECT_FALSE(exists(target + "/files"));
    // Removes the link and not its target, so that a real folder can take the name for the next
    // cases.
    ASSERT_EQ(::unlink((volume + "/.Trash-" + uidText).c_str()), 0);

    // .Trash-UID of another owner (only root can give it away, so a normal user's run leaves that
    // case out), and a files/ folder that is a link.
    tree.folder("vol/.Trash-" + uidText);
    if (test::runningAsRoot()) {
        ASSERT_EQ(::chown((volume + "/.Trash-" + uidText).c_str(), uid + 1, uid + 1), 0);
        EXPECT_THROW(trash.moveToTrash(FileUrl::fromPath(file)), TrashUnavailableError);
        // Gives the folder back to the user, so that the next refusal can only come from files/
        // being a link and not from the owner.
        ASSERT_EQ(::chown((volume + "/.Trash-" + uidText).c_str(), uid, uid), 0);
    }
    tree.symlink("vol/.Trash-" + uidText + "/files", target);
    EXPECT_THROW(trash.moveToTrash(FileUrl::fromPath(file)), TrashUnavailableError);
    EXPECT_EQ(readText(file), "a");
    EXPECT_FALSE(exists(volume + "/.Trash-" + uidText + "/info/a.txt.trashinfo"));

    // A home trash that is a link.
    tree.folder("home/.local/share");
    tree.symlink("home/.local/share/Trash", target);
    // This file lies outside the listed volume, so the home trash is chosen, which is now a link.
    const std::string homeFile = tree.file("work/h.txt", "h");
    EXPECT_THROW(trash.moveToTrash(FileUrl::fromPath(homeFile)), TrashUnavailableError);
    EXPECT_TRUE(exists(homeFile));

    // A missing item fails with its lstat error.
    try {
        // The home trash is still a link here, so ENOENT also shows that the missing item is
        // reported ahead of the unusable trash.
        trash.moveToTrash(FileUrl::fromPath(tree.path("work/missing")));
        FAIL() << "a missing file was trashed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

// The names in a trash folder, none when it does not exist.
std::vector<std::string> entriesOf(const std::string& folder) {
    return exists(folder) ? test::namesIn(folder) : std::vector<std::string>{};
}

// The file that was checked must not be confused with whatever its path leads to later. Contents
// tell them apart: "checked" is the item, "outside" the file behind the link and "intruder" the
// replacement. In each case the move must fail and leave all of them out of the trash.
TEST_F(TrashTest, AMoveTakesOnlyTheCheckedItemWhateverIsSwappedOnItsPath) {
    // Each case's item is work/dN/blob; outside/dN holds a file of the same name that must stay.
    struct Case {
        const char* name;
        // False: the swap happens before the move starts; true: between the move's check of the item
        // and its rename (the mount-table lookup of the item runs in between).
        bool duringTheMove;
        std::function<void(const std::string& folder)> swap;
        // Where the checked file is found afterwards, relative to the tree.
        std::string checkedAt;
        // What the item's path holds afterwards ("" when nothing).
        std::string atThePath;
    };
    // Moves the real folder to aside/ and puts a link in its place. For "work/d0" the leaf is
    // "d0", so work/d0/blob then leads to outside/d0/blob, a different file with the same name.
    const auto folderForLink = [&](const std::string& folder) {
        const std::string leaf = folder.substr(folder.find('/') + 1);
        std::filesystem::rename(tree.path(folder), tree.path("aside/" + leaf));
        tree.symlink(folder, tree.path("outside/" + leaf));
    };
    // The d0, d1 and d2 in the expected places follow the order of the rows, because the loop
    // numbers the folders by position. Inserting a row means renumbering those after it.
    const Case cases[] = {
        {"a folder on the path is a link to an outside folder", false, folderForLink, "aside/d0/blob",
         "outside"},
        {"a folder swapped for a link to an outside folder", true, folderForLink, "aside/d1/blob", "outside"},
        {"the file swapped for another of the same name", true,
         [&](const std::string& folder) {
             std::filesystem::rename(tree.path(folder + "/blob"), tree.path("aside/d2-blob"));
             tree.file(folder + "/blob", "intruder");
         },
         "aside/d2-blob", "intruder"},
    };
    tree.folder("aside");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "work/d" + std::to_string(n++);
        const std::string item = tree.file(folder + "/blob", "checked");
        // substr(5) cuts off "work/". The outside file is made for the third case too, although no
        // link leads to it there.
        const std::string outside = tree.file("outside/" + folder.substr(5) + "/blob", "outside");
        // Holds the swap until it has run and is empty afterwards, so it serves both as a one-time
        // trigger and as a record that the swap took place.
        std::function<void()> pending = [&] { c.swap(folder); };
        const Trash trash(
            FileUrl::fromPath(homeTrash),
            [&, table = mountTable({})](const FileUrl& url) {
                // The lookup may also be asked about other paths, such as the home trash.
                // Comparing with the item ties the swap to the moment after the item has been
                // checked.
                if (pending && url.path() == item) {
                    // Emptied before the swap runs, so another lookup cannot start it twice. The
                    // explicit nullptr is needed because a moved-from std::function is left in an
                    // unspecified state.
                    const std::function<void()> swap = std::move(pending);
                    pending = nullptr;
                    swap();
                }
                return table(url);
            },
            uid);
        // Here the link is already in place when the move starts. Clearing pending keeps the
        // lookup from swapping again.
        if (!c.duringTheMove) {
            pending();
            pending = nullptr;
        }

        EXPECT_THROW(trash.moveToTrash(FileUrl::fromPath(item)), TrashItemChangedError);
        EXPECT_FALSE(pending) << "the swap did not happen";
        EXPECT_EQ(readText(outside), "outside");
        EXPECT_EQ(readText(tree.path(c.checkedAt)), "checked");
        // In the two link cases this read follows the link and finds the outside file, which shows
        // that the path itself still works and was left alone.
        EXPECT_EQ(readText(item), c.atThePath);
        // Both folders must be empty or absent, so an info file written before the failure has to
        // be taken back.
        EXPECT_EQ(entriesOf(homeTrash + "/files"), std::vector<std::string>{});
        EXPECT_EQ(entriesOf(homeTrash + "/info"), std::vector<std::string>{});
    }
}

// A tmpfs mounted for one test and unmounted when it ends.
class ScopedTmpfs {
public:
    // A failed mount, as for a user without the privilege, is no error here: mounted() then
    // returns false and the test skips itself. For tmpfs the first argument is just a label in the
    // mount table.
    explicit ScopedTmpfs(std::string where) : where_(std::move(where)) {
        mounted_ =
            ::mount("keldrun-test", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") == 0;
    }
    // Runs before the fixture's tree is destroyed, because tests declare this object as a local
    // variable. MNT_DETACH takes the mount out of the tree even if something still uses it.
    ~ScopedTmpfs() {
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same place a second time.
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool mounted() const noexcept { return mounted_; }

private:
    std::string where_;
    bool mounted_ = false;
};

TEST_F(TrashTest, AFileOnARealSecondFileSystemIsRenamedThereOrNotMovedAtAll) {
    const std::string volume = tree.folder("mnt");
    ScopedTmpfs tmpfs(volume);
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here; the injected mount table tests cover the choice";
    }
    // If both were on one device, the checks below would show nothing about crossing file systems.
    ASSERT_NE(statOf(volume).st_dev, statOf(tree.root()).st_dev);
    // Has to come after the mount: a file written earlier would lie hidden beneath the tmpfs.
    const std::string file = tree.file("mnt/data/blob", "blob");
    const ino_t inode = statOf(file).st_ino;

    // With the process's own mount table, the trash goes to the tmpfs's top directory, by rename.
    const Trash userTrash = Trash::forUser(tree.url("home"), [&](std::string_view name) {
        return name == "XDG_DATA_HOME" ? std::optional<std::string>(tree.path("home/.local/share"))
                                       : std::nullopt;
    });
    EXPECT_EQ(userTrash.homeTrash().path(), homeTrash);
    const FileUrl trashed = userTrash.moveToTrash(FileUrl::fromPath(file));
    EXPECT_TRUE(userTrash.isInTrashFiles(trashed));
    EXPECT_EQ(trashed.path(), volume + "/.Trash-" + uidText + "/files/blob");
    // Inode numbers are unique only within one file system, so it takes this check and the device
    // check together to show that it is the same file.
    EXPECT_EQ(statOf(trashed.path()).st_ino, inode);
    EXPECT_EQ(statOf(trashed.path()).st_dev, statOf(volume).st_dev);

    // Told wrongly that the file shares the home's file system, the rename across file systems fails:
    // nothing is copied, the file stays and no info file is left.
    const std::string second = tree.file("mnt/other", "other");
    try {
        // The empty mount table puts everything on "/", so the home trash is chosen for a file
        // that really lies on the tmpfs, and rename reports EXDEV.
        trashWithMounts().moveToTrash(FileUrl::fromPath(second));
        FAIL() << "moved across file systems";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EXDEV);
    }
    EXPECT_EQ(readText(second), "other");
    EXPECT_FALSE(exists(homeTrash + "/files/other"));
    EXPECT_FALSE(exists(homeTrash + "/info/other.trashinfo"));
}

// ---- The desktop's own trash tools ----

class TrashToolsTest : public TrashTest {
protected:
    // A skip in SetUp also keeps the test body from running. All three tools are required for each
    // test, even one that uses only some of them.
    void SetUp() override {
        for (const char* tool : {"/usr/bin/trash-list", "/usr/bin/trash-restore", "/usr/bin/gio"}) {
            if (::access(tool, X_OK) != 0) {
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
            }
        }
        // In the gio test the tool runs before a move of ours could have created this folder.
        tree.folder("home/.local/share");
    }

    // The tools see only the temporary home, never the real user's.
    std::vector<std::string> environment() const {
        // The XDG variables are set along with HOME because they take precedence over the defaults
        // below it. The UTF-8 locale is for names such as "café", and GIO_USE_VFS=local keeps GIO
        // to its built-in local file access.
        return {"HOME=" + tree.path("home"),
                "XDG_DATA_HOME=" + tree.path("home/.local/share"),
                "XDG_CONFIG_HOME=" + tree.path("home/.config"),
                "XDG_CACHE_HOME=" + tree.path("home/.cache"),
                "PATH=/usr/bin:/bin",
                "LC_ALL=C.UTF-8",
                "GIO_USE_VFS=local"};
    }
};

TEST_F(TrashToolsTest, TrashCliListsAndRestoresWhatWeTrashed) {
    const std::string original = tree.file("work/notes café.txt", "keep me");
    const FileUrl trashed = trashWithMounts().moveToTrash(FileUrl::fromPath(original));
    ASSERT_FALSE(exists(original));

    const ToolRun list = runTool({"/usr/bin/trash-list"}, environment(), tree.root());
    EXPECT_EQ(list.status, 0);
    // The space in front and the line feed behind make the whole path match, not just part of a
    // longer one.
    EXPECT_NE(list.output.find(" " + original + "\n"), std::string::npos) << list.output;

    // trash-restore offers the trashed items below the path it is given and reads the choice from its
    // standard input.
    const ToolRun restore = runTool({"/usr/bin/trash-restore", original}, environment(), tree.root(), "0\n");
    EXPECT_EQ(restore.status, 0) << restore.output;
    EXPECT_EQ(readText(original), "keep me");
    EXPECT_FALSE(exists(trashed.path()));
    // The tool has to pair the item with this info file by name, so its removal shows that our
    // naming is understood.
    EXPECT_FALSE(exists(homeTrash + "/info/notes café.txt.trashinfo"));
}

TEST_F(TrashToolsTest, TrashCliListsWhatWeTrashedOnAnotherFileSystem) {
    const std::string volume = tree.folder("mnt");
    ScopedTmpfs tmpfs(volume);
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const std::string original = tree.file("mnt/sub/log.txt", "log");
    trashWithMounts({volume}).moveToTrash(FileUrl::fromPath(original));

    const ToolRun list = runTool({"/usr/bin/trash-list"}, environment(), tree.root());
    // The info file on a volume holds the relative path sub/log.txt. The full path appears in the
    // list only if the tool joins it to the same top directory that we used.
    EXPECT_NE(list.output.find(" " + original + "\n"), std::string::npos) << list.output;
    // Choice 0 is the first item offered, and this test trashed only one.
    const ToolRun restore = runTool({"/usr/bin/trash-restore", original}, environment(), tree.root(), "0\n");
    EXPECT_EQ(restore.status, 0);
    EXPECT_EQ(readText(original), "log");
}

// The opposite direction of the tests above: the tool writes the trash entry, and our code has to
// recognize, locate and remove it.
TEST_F(TrashToolsTest, WhatGioTrashedIsFoundAndRemovedWhereWeLook) {
    const std::string original = tree.file("work/from gio.txt", "gio");
    const ToolRun run = runTool({"/usr/bin/gio", "trash", original}, environment(), tree.root());
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(exists(original));

    const Trash trash = trashWithMounts();
    // Built from the name gio is expected to choose, since no move of ours returned a URL.
    const FileUrl trashed = FileUrl::fromPath(homeTrash + "/files/from gio.txt");
    EXPECT_EQ(readText(trashed.path()), "gio");
    EXPECT_TRUE(trash.isInTrashFiles(trashed));
    const std::string info = trash.infoFile(trashed)->path();
    // The %20 is written out by hand, so the match also requires that the path of the tree itself
    // needs no encoding.
    EXPECT_NE(readText(info).find("Path=" + tree.path("work/from%20gio.txt")), std::string::npos);

    trash.removeTrashed(trashed);
    EXPECT_FALSE(exists(trashed.path()));
    EXPECT_FALSE(exists(info));
    const ToolRun list = runTool({"/usr/bin/trash-list"}, environment(), tree.root());
    EXPECT_EQ(list.output.find(original), std::string::npos) << list.output;
}

} // namespace
} // namespace brivane::platform
