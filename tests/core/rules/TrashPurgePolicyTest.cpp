/*
 * Tests the permanent removal of trashed files from three sides: which records qualify, where the
 * file must lie, and what the remover does on disk. The measurement of free space is tested at the
 * end. Eligibility is decided from the record alone, while validateLocation needs real paths,
 * because it checks the ancestors before it compares with the trash folders. The remover takes a
 * trashed file together with the identity registered for it and refuses when the two do not match.
 * SystemSpaceMeasurer gets its volume lookup and its statistics as functions, which lets the tests
 * invent file systems.
 */
#include "core/rules/TrashPurgePolicy.h"

#include "core/records/BrivaneError.h"
#include "support/TempTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace brivane {
namespace {

using platform::FileSystemStats;
using platform::FileUrl;
using platform::Trash;
using test::TempTree;

// The defaults describe a regular file with one link and a review risk, so with a purgeable rule
// the record is eligible. Each refused case below departs from that in one point only. The file
// does not exist, as nothing here reads the disk.
FileRecord record(std::string rule, RiskLevel risk = RiskLevel::review, std::uint16_t links = 1,
                  std::uint16_t type = S_IFREG) {
    FileRecord r;
    r.url = FileUrl::fromPath("/home/ann/.cache/app/blob");
    r.root = FileUrl::fromPath("/home/ann/.cache");
    r.ruleID = std::move(rule);
    r.risk = risk;
    r.identity.links = links;
    r.identity.mode = static_cast<std::uint16_t>(type | 0644);
    return r;
}

TEST(TrashPurgePolicy, OnlyRegularSingleLinkFilesOfTheCacheAndLogRulesAreEligible) {
    // Runs over the policy's own list, so a rule added there is covered at once, for both risk
    // levels that may be purged.
    for (std::string_view rule : TrashPurgePolicy::purgeableRuleIDs) {
        EXPECT_TRUE(TrashPurgePolicy::isEligible(record(std::string(rule)))) << rule;
        EXPECT_TRUE(TrashPurgePolicy::isEligible(record(std::string(rule), RiskLevel::assisted))) << rule;
    }
    struct Case {
        FileRecord record;
        const char* why;
    } refused[] = {
        {record("aged-user-log-review-v2", RiskLevel::review, 2), "two links"},
        {record("aged-user-log-review-v2", RiskLevel::review, 0), "no link"},
        {record("aged-user-log-review-v2", RiskLevel::protected_), "protected"},
        {record("aged-user-log-review-v2", RiskLevel::review, 1, S_IFDIR), "a folder"},
        {record("aged-user-log-review-v2", RiskLevel::review, 1, S_IFLNK), "a symbolic link"},
        {record("xcode-derived-review-v1"), "build products stay"},
        {record("duplicate-review-v1"), "duplicates stay"},
        {record("Aged-User-Log-Review-v2"), "rule ids compare exactly"},
        {record("aged-user-log-review-v1"), "another version"},
        {record(""), "no rule"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(TrashPurgePolicy::isEligible(c.record)) << c.why;
    }
}

// The home trash of the fixture home, and "vol" as a second mount.
class TrashLocationTest : public ::testing::Test {
protected:
    TempTree tree;
    std::string home = tree.folder("home");
    std::string homeTrash = tree.path("home/.local/share/Trash");
    std::string volume = tree.folder("vol");
    std::string uid = std::to_string(::getuid());
    // Members are initialized in the order of declaration, so home, homeTrash and volume must stay
    // above policy and trash, which use them.
    SafetyPolicy policy{FileUrl::fromPath(home)};
    Trash trash{FileUrl::fromPath(homeTrash),
                [this](const FileUrl& url) -> std::optional<FileUrl> {
                    // Paths inside vol belong to vol, all others to "/". This makes a plain folder
                    // act as a second mount, with its own trash folders.
                    return SafetyPolicy::contains(url, FileUrl::fromPath(volume))
                               ? FileUrl::fromPath(volume, true)
                               : FileUrl::fromPath("/", true);
                },
                ::getuid()};

    void expectRefused(const std::string& path,
                       std::string_view message = TrashPurgePolicy::locationMessage) {
        // Only a BrivaneError is caught. A missing file raises a system_error from the ancestor
        // check, so the paths passed in have to exist unless that check denies them first.
        try {
            TrashPurgePolicy::validateLocation(FileUrl::fromPath(path), policy, trash);
            ADD_FAILURE() << "accepted " << path;
        } catch (const BrivaneError& error) {
            EXPECT_EQ(error.kind(), BrivaneError::Kind::denied) << path;
            EXPECT_EQ(error.errorDescription(), message) << path;
        }
    }
    void expectAccepted(const std::string& path) {
        EXPECT_NO_THROW(TrashPurgePolicy::validateLocation(FileUrl::fromPath(path), policy, trash)) << path;
    }
};

TEST_F(TrashLocationTest, AcceptsWhatLiesInsideTheUsersTrashFilesFolders) {
    const std::string trashed = tree.file("home/.local/share/Trash/files/blob", "x");
    const std::string deep = tree.file("home/.local/share/Trash/files/a/b/c/blob", "x");
    // A volume may hold the user's trash in either of two places, .Trash-UID or .Trash/UID; both
    // count, but only with the id of the current user.
    const std::string onVolume = tree.file("vol/.Trash-" + uid + "/files/blob", "x");
    const std::string shared = tree.file("vol/.Trash/" + uid + "/files/blob", "x");
    expectAccepted(trashed);
    expectAccepted(deep);
    expectAccepted(onVolume);
    expectAccepted(shared);

    // The files folder itself is refused: an item must lie strictly inside it. The info folder
    // beside it and the top of a volume trash do not count either.
    expectRefused(tree.path("home/.local/share/Trash/files"));
    expectRefused(tree.path("home/.local/share/Trash"));
    expectRefused(tree.file("home/.local/share/Trash/info/blob.trashinfo", "i"));
    expectRefused(tree.file("vol/.Trash-" + uid + "/blob", "x"));
    expectRefused(tree.file("vol/.Trash-65534/files/blob", "x"));
    expectRefused(tree.file("vol/.Trash/65534/files/blob", "x"));
    expectRefused(tree.file("home/Downloads/blob", "x"));
    // The macOS places are no trash here.
    expectRefused(tree.file("home/.Trash/blob", "x"));
}

TEST_F(TrashLocationTest, TheAncestorCheckComesFirst) {
    tree.file("home/.local/share/Trash/files/real/blob", "x");
    tree.symlink("home/.local/share/Trash/files/linked", tree.path("home/.local/share/Trash/files/real"));
    // By its text this path lies inside the files folder, so the message proves that the link was
    // found before the location was compared.
    expectRefused(tree.path("home/.local/share/Trash/files/linked/blob"), SafetyPolicy::symbolicLinkMessage);
    expectRefused(tree.path("home/.local/share/Trash/files/x/../real/blob"),
                  SafetyPolicy::noncanonicalMessage);
    try {
        // Nothing is denied here: the lstat failure passes through as a system_error, which tells
        // a vanished file from a forbidden one.
        TrashPurgePolicy::validateLocation(FileUrl::fromPath(homeTrash + "/files/missing"), policy, trash);
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST_F(TrashLocationTest, TheUsersOwnTrashFollowsXdgDataHome) {
    const std::string dataHome = tree.folder("data");
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer. The EXPECT checks below do not leave
    // the function when they fail, so the restoring lines are still reached.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    const std::string inData = tree.file("data/Trash/files/blob", "x");
    const std::string inDefault = tree.file("home/.local/share/Trash/files/blob", "x");
    // Called without a trash, so the location comes from the environment and the home of the
    // policy. With XDG_DATA_HOME set, data/Trash takes the place of the default, and the file
    // under .local/share is no longer accepted.
    EXPECT_NO_THROW(TrashPurgePolicy::validateLocation(FileUrl::fromPath(inData), policy));
    EXPECT_THROW(TrashPurgePolicy::validateLocation(FileUrl::fromPath(inDefault), policy), BrivaneError);
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

TEST_F(TrashLocationTest, TheRemoverUnlinksTheRegisteredFileAndItsInfoButNeverAFolder) {
    const FileUrl trashed = trash.moveToTrash(FileUrl::fromPath(tree.file("home/.cache/app/blob", "x")));
    SystemTrashFileRemover remover(trash);
    struct ::stat status {};

    // Another file at the registered name is refused and stays.
    const FileIdentity registered = FileIdentity::read(trashed);
    FileIdentity other = registered;
    // A different inode is enough to stand for another file that took over the name.
    other.inode += 1;
    try {
        remover.remove(trashed, other);
        FAIL() << "a file that is not the registered one was removed";
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), BrivaneError::Kind::changed);
    }
    EXPECT_EQ(::lstat(trashed.path().c_str(), &status), 0);

    // With the matching identity both the file and its trashinfo entry disappear.
    remover.remove(trashed, registered);
    EXPECT_NE(::lstat(trashed.path().c_str(), &status), 0);
    EXPECT_NE(::lstat((homeTrash + "/info/blob.trashinfo").c_str(), &status), 0);

    // A folder at the checked name stays whole, even when it passes for the registered item: the
    // unlink never recurses.
    tree.file("home/.local/share/Trash/files/swapped/keep.txt", "keep");
    const FileUrl folder = FileUrl::fromPath(homeTrash + "/files/swapped");
    try {
        // The identity matches, as it was read from the folder itself, and the remover still
        // answers "changed", because the item is not a file.
        SystemTrashFileRemover(trash).remove(folder, FileIdentity::read(folder));
        FAIL() << "a folder was removed";
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), BrivaneError::Kind::changed);
    }
    try {
        // This goes past the remover's own check straight to the unlink, which Linux refuses for a
        // directory with EISDIR. The lstat at the end confirms that the content survived.
        trash.removeTrashed(folder);
        FAIL() << "a folder was removed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
    }
    EXPECT_EQ(::lstat((homeTrash + "/files/swapped/keep.txt").c_str(), &status), 0);
}

TEST(SystemSpaceMeasurer, CountsEachFileSystemOnce) {
    TempTree tree;
    SystemSpaceMeasurer system;
    const std::int64_t once = system.available({tree.url()});
    EXPECT_GT(once, 0);
    const std::vector<FileUrl> sameVolume{tree.url(), FileUrl::fromPath(tree.file("a/b", "x")),
                                          tree.url("a")};
    // Free space may move a little between readings; three locations on one volume are never counted
    // three times.
    EXPECT_LT(system.available(sameVolume), once + once / 2);

    // Two mount points of one file system (one f_fsid) count once; other file systems add up, with
    // saturation.
    const std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
    std::vector<std::string> statted;
    SystemSpaceMeasurer injected(
        [](const FileUrl& url) -> std::optional<FileUrl> {
            // Component 0 is the root, so component 1 names the volume: "/pool1/a" belongs to
            // "/pool1".
            return FileUrl::fromPath("/" + url.pathComponents().at(1), true);
        },
        [&](const std::string& volume) {
            statted.push_back(volume);
            if (volume == "/pool1" || volume == "/pool2") {
                // 10 available blocks of 4096 bytes on file system 7. Both pools return the same
                // id.
                return FileSystemStats{100, 10, 4096, 7};
            }
            if (volume == "/huge") {
                return FileSystemStats{1, std::numeric_limits<std::uint64_t>::max(), 4096, 9};
            }
            return FileSystemStats{100, 1, 4096, 8};
        });
    // Three locations lead to two volumes and one file system, so the sum is 10 * 4096 = 40960 and
    // not three times that.
    EXPECT_EQ(injected.available({FileUrl::fromPath("/pool1/a"), FileUrl::fromPath("/pool2/b"),
                                  FileUrl::fromPath("/pool1/c")}),
              10 * 4096);
    // Has to stay right after the first call, since later calls append to the same list.
    EXPECT_EQ(statted.size(), 2u); // each volume queried once
    // Ids 7 and 8 differ, so 10 + 1 = 11 blocks are added.
    EXPECT_EQ(injected.available({FileUrl::fromPath("/pool1/a"), FileUrl::fromPath("/other/b")}), 11 * 4096);
    // The block count times 4096 does not fit in 64 bits; the result stops at the maximum, and
    // adding pool1 does not wrap it around.
    EXPECT_EQ(injected.available({FileUrl::fromPath("/huge/a"), FileUrl::fromPath("/pool1/b")}), maximum);
}

TEST(SystemSpaceMeasurer, FailsWholeWithoutAPartialSum) {
    try {
        // No locations means no measurement, which is reported as an error and not as 0 bytes
        // free.
        SystemSpaceMeasurer().available({});
        FAIL();
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), BrivaneError::Kind::unavailable);
    }
    // Without a volume for the location the call fails, even though the statistics function would
    // give an answer.
    SystemSpaceMeasurer noVolume([](const FileUrl&) -> std::optional<FileUrl> { return std::nullopt; },
                                 [](const std::string&) {
                                     return FileSystemStats{1, 1, 1, 1};
                                 });
    EXPECT_THROW(noVolume.available({FileUrl::fromPath("/a")}), BrivaneError);

    SystemSpaceMeasurer failing([](const FileUrl& url) -> std::optional<FileUrl> { return url; },
                                [](const std::string& path) {
                                    if (path == "/gone") {
                                        throw std::system_error(ENOENT, std::generic_category());
                                    }
                                    return FileSystemStats{1, 1, 4096, 1};
                                });
    try {
        // "/here" alone would give 4096, but the error for "/gone" passes through and no partial
        // sum is returned.
        failing.available({FileUrl::fromPath("/here"), FileUrl::fromPath("/gone")});
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

} // namespace
} // namespace brivane
