/*
 * Pins down which paths a cleanup may touch, from pure path text up to real files in a temporary
 * tree. The first tests ask contains and protectedReason about path spellings; the fixture tests
 * then run validateAncestors, validateRoot and validate on files, folders and links created for
 * the case. Volume, write and lock questions go through a FakeQueries object that the fixture
 * shares with its policies, so a test can change an answer at any time. outcome() turns the result
 * of such a call into a string, which lets tables name the exact refusal and so fix the order of
 * the checks.
 */
#include "core/rules/SafetyPolicy.h"

#include "core/records/BrivaneError.h"
#include "platform/Mounts.h"
#include "support/TempTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <system_error>

#include <gtest/gtest.h>

namespace brivane {
namespace {

using platform::FileUrl;

// Both sides are standardized first and then compared component by component, with case respected.
// "/a/b/../c" becomes "/a/c" and lies in "/a", while "/a/b/../../c" becomes "/c" and does not.
// "/a/bc" shares the text "/a/b" but not the component "b". A folder contains itself, which
// callers that need "strictly inside" have to exclude on their own.
TEST(SafetyPolicyContains, StandardizedPrefixOnComponentBoundaries) {
    struct Case {
        const char* item;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/a/b", "/a/b", true},
        {"/a/bc", "/a/b", false},
        {"/a/b/c", "/a/b", true},
        {"/anything/at/all", "/", true},
        {"/", "/", true},
        {"/a/b/../c", "/a", true},
        {"/a/./b", "/a/b", true},
        {"/A/b", "/a", false},
        {"/a/b/", "/a/b", true},
        {"/a", "/a/b", false},
        {"/a/b/../../c", "/a", false},
        {"/a//b", "/a/b", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafetyPolicy::contains(FileUrl::fromPath(c.item), FileUrl::fromPath(c.folder)), c.inside)
            << c.item << " in " << c.folder;
    }
}

// ---- protectedReason ----

constexpr const char* mounted = "Protected system or application location on a mounted volume.";
// The texts are written out here, so a changed wording in the policy fails these tests. They also
// come back as denied messages when validateRoot or validate refuses a protected location.
constexpr const char* systemLocation = "Protected system or application location.";
constexpr const char* personal = "Protected personal or application data.";
constexpr const char* managed = "Trash, backup or tool-managed storage is excluded.";
constexpr const char* backups = "Backups, game exports and application distributions are protected.";
constexpr const char* package = "Application bundle, library, virtual machine or project dependency.";

// Both pointers are borrowed: whatever they point to must live until expectReasons returns.
struct ReasonCase {
    const char* path;
    const char* reason; // nullptr: not protected
};

void expectReasons(const SafetyPolicy& policy, std::initializer_list<ReasonCase> cases) {
    for (const ReasonCase& c : cases) {
        std::optional<std::string_view> reason = policy.protectedReason(FileUrl::fromPath(c.path));
        if (c.reason == nullptr) {
            EXPECT_FALSE(reason.has_value()) << c.path << " gave " << reason.value_or("");
        } else {
            // The placeholder makes a path that is unexpectedly unprotected fail with a readable
            // value. The comparison is on the text, since one side is a string_view.
            EXPECT_EQ(reason.value_or("(nothing)"), c.reason) << c.path;
        }
    }
}

// None of these paths is created: the answers follow from the path text and the home given to the
// policy. Matching ignores case here, unlike in contains, so "/USR" counts as "/usr" and
// "game.PCK" as a game export. Names still match whole components: "/usrdata" is free. A cache
// folder lifts the protection of a container only under an owner named like com.example.notes;
// under the plain name "Example" the same path stays personal.
TEST(SafetyPolicyProtectedReason, MacLocations) {
    const SafetyPolicy policy(FileUrl::fromPath("/Users/ann"));
    expectReasons(policy,
                  {
                      {"/Volumes/Data/Library/x", mounted},
                      {"/Volumes/Data/Photos/x", nullptr},
                      {"/Volumes/Backup/Photos/x", backups},
                      {"/usr/local/bin/tool", systemLocation},
                      {"/USR/local/bin/tool", systemLocation},
                      {"/usrdata/x", nullptr},
                      {"/System/Library/x", systemLocation},
                      {"/Users/ann/Library/Containers/com.example.notes/Data/Library/Caches/f", nullptr},
                      {"/Users/ann/Library/Containers/com.example.notes/Data/Documents/f", personal},
                      {"/Users/ann/Library/Containers/Example/Data/Library/Caches/f", personal},
                      // The cache location lifts only the container sequence: an owner named like a bundle
                      // still is one.
                      {"/Users/ann/Library/Containers/com.example.app/Data/Library/Caches/f", package},
                      {"/Users/ann/Library/Application Support/Code/Cache/f", nullptr},
                      {"/Users/ann/Library/Application Support/Code/User/settings.json", personal},
                      {"/Users/ann/Library/Mail/V10/x", personal},
                      {"/Users/ann/library/keychains/login.keychain-db", personal},
                      {"/Users/ann/.Trash/x", personal},
                      {"/Users/ann/.ssh/id_ed25519", personal},
                      {"/Users/ann/.codex/auth.json", personal},
                      {"/Users/ann/Projects/app/.git/objects/ab", package},
                      {"/Users/ann/Projects/Tool.app/Contents/x", package},
                      {"/Users/ann/Projects/TOOL.APP/x", package},
                      {"/Users/ann/Projects/.app/x", package},
                      {"/Users/ann/Pictures/Photos Library.photoslibrary/x", package},
                      {"/Users/ann/Downloads/game.PCK", backups},
                      {"/Users/ann/Documents/Backups/x", backups},
                      {"/Users/ann/.docker/x", managed},
                      {"/Volumes/External/.Trashes/501/x", managed},
                      {"/Users/ann/Documents/report.pdf", nullptr},
                      {"/Users/ann/Library/Caches/com.example.notes/x", nullptr},
                      // Components are taken from the standardized path.
                      {"/Users/ann/Library/Foo/../Keychains/x", personal},
                      {"/Users/ann/Library/Caches/com.example.notes/../../Mail/x", personal},
                  });
}

// The same policy class with a Linux home. Where several rules could apply, the expected text
// shows which one wins: the home Trash is reported as personal, not as managed storage. On a
// mounted volume the system names are looked for below the mount point, so "/media/ann/USB/etc" is
// protected while "/media/ann/USB/Photos" is not. "/home/ann/.config" itself is free but its
// contents are not, apart from caches such as Code/Cache.
TEST(SafetyPolicyProtectedReason, LinuxLocations) {
    const SafetyPolicy policy(FileUrl::fromPath("/home/ann"));
    expectReasons(policy, {
                              {"/boot/vmlinuz", systemLocation},
                              {"/opt/tool/x", systemLocation},
                              {"/root/.bashrc", systemLocation},
                              {"/proc/1/status", systemLocation},
                              {"/run/user/1000/x", systemLocation},
                              {"/lib64/ld.so", systemLocation},
                              {"/library/x", systemLocation},
                              {"/libfoo/x", nullptr},
                              {"/home/ann/Documents/x", nullptr},
                              {"/tmp/x", nullptr},
                              {"/srv/www/x", systemLocation},
                              // Mounted volumes.
                              {"/media/ann/USB/etc/x", mounted},
                              {"/run/media/ann/USB/usr/x", mounted},
                              {"/mnt/disk/var/x", mounted},
                              {"/media/ann/USB/Photos/x", nullptr},
                              {"/mnt/disk/Photos/x", nullptr},
                              {"/mnt/disk/Backups/x", backups},
                              // Personal or application data.
                              {"/home/ann/.config/foo/settings.ini", personal},
                              {"/home/ann/.config", nullptr},
                              {"/home/ann/.config/Code/Cache/f", nullptr},
                              {"/home/ann/.config/Code/User/settings.json", personal},
                              {"/home/ann/.local/share/keyrings/login.keyring", personal},
                              {"/home/ann/.local/state/x", personal},
                              {"/home/ann/.mozilla/firefox/p/places.sqlite", personal},
                              {"/home/ann/.thunderbird/x", personal},
                              {"/home/ann/.pki/nssdb/cert9.db", personal},
                              {"/home/ann/.password-store/a.gpg", personal},
                              {"/home/ann/.var/app/org.example.Notes/data/x", personal},
                              {"/home/ann/.var/app/org.example.Notes/cache/x", nullptr},
                              {"/home/ann/.cache/mozilla/x", nullptr},
                              // The Trash.
                              {"/home/ann/.local/share/Trash/files/x", personal},
                              {"/media/ann/USB/.Trash-1000/files/x", managed},
                              {"/mnt/disk/.Trash/1000/files/x", personal},
                              {"/mnt/disk/.trash-notes/x", nullptr},
                              // The program's own folders.
                              {"/home/ann/.cache/Brivane/ScanIndexes/a.sqlite3", personal},
                              {"/home/ann/.cache/KeldrunValidation/ScanIndexes/a.sqlite3", personal},
                              {"/home/ann/.cache/keldrun-other/x", nullptr},
                          });
}

// Runs `body` with the environment variable set, restoring the previous value afterwards.
void withEnvironment(const char* name, const std::string& value, const std::function<void()>& body) {
    const char* previous = std::getenv(name);
    // The value is copied because setenv may invalidate the pointer that getenv returned. An empty
    // optional records that the variable was not set, so that it gets removed again instead of
    // being left behind as an empty string.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv(name, value.c_str(), 1);
    body();
    if (saved) {
        ::setenv(name, saved->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

TEST(SafetyPolicyProtectedReason, ProgramFoldersAndTrashWhereTheEnvironmentPutsThem) {
    test::TempTree tree;
    tree.folder("home");
    tree.folder("xdg/data");
    tree.folder("xdg/cache");
    withEnvironment("XDG_DATA_HOME", tree.path("xdg/data"), [&] {
        withEnvironment("XDG_CACHE_HOME", tree.path("xdg/cache"), [&] {
            // Built inside both callbacks, so the variables are in force when the policy is
            // constructed as well as when it answers.
            const SafetyPolicy policy(tree.url("home"));
            // The path strings are temporaries; they live until this whole call has finished, so
            // the c_str() pointers stay valid while expectReasons reads them. Storing the cases in
            // a variable first would leave the pointers dangling.
            expectReasons(policy,
                          {
                              {tree.path("xdg/data/Trash/files/x").c_str(), managed},
                              {tree.path("xdg/data/Brivane/history.json").c_str(), personal},
                              {tree.path("xdg/data/KeldrunValidation/history.json").c_str(), personal},
                              {tree.path("xdg/cache/Brivane/ScanIndexes/a.sqlite3").c_str(), personal},
                              {tree.path("xdg/cache/other/x").c_str(), nullptr},
                              {tree.path("xdg/data/other/x").c_str(), nullptr},
                              // The default places below home stay protected as well.
                              {tree.path("home/.cache/Brivane/x").c_str(), personal},
                          });
        });
    });
}

// ---- The file-system checks ----

// Stands in for the volume and lock questions; writability comes from access() unless a path is
// listed as refused (the tests run as root, which access() never refuses).
class FakeQueries : public platform::FileQueries {
public:
    // Without entries set by a test, the volume question is answered from an empty table.
    platform::MountTable mounts;
    bool volumeFails = false;
    bool lockFails = false;
    // Exact path strings, compared without standardizing. Listing a folder refuses only the
    // question about that folder, not those about the files in it.
    std::set<std::string> unwritable;
    std::set<std::string> locked;

    std::optional<FileUrl> volumeUrl(const FileUrl& url) const override {
        if (volumeFails) {
            throw std::system_error(EIO, std::generic_category());
        }
        return mounts.mountPointOf(url);
    }
    bool isWritable(const FileUrl& url) const override {
        // A listed path is refused before the system is asked; an unlisted one still gets the real
        // answer, so permission bits set by a test keep their effect.
        return !unwritable.contains(url.path()) && platform::systemFileQueries()->isWritable(url);
    }
    bool isReadable(const FileUrl& url) const override {
        return platform::systemFileQueries()->isReadable(url);
    }
    bool exists(const FileUrl& url) const override { return platform::systemFileQueries()->exists(url); }
    bool isLocked(const FileUrl& url) const override {
        if (lockFails) {
            throw std::system_error(EIO, std::generic_category());
        }
        return locked.contains(url.path()) || platform::systemFileQueries()->isLocked(url);
    }
};

// What an operation did: "accepted", the denied message, "changed", "unavailable" or "errno N".
std::string outcome(const std::function<void()>& operation) {
    // Only a denied error keeps its message, because several different steps deny and the tests
    // must tell them apart. The other kinds are reduced to a fixed word, and system errors to
    // their number. Exceptions of other types are not caught here.
    try {
        operation();
    } catch (const BrivaneError& error) {
        switch (error.kind()) {
        case BrivaneError::Kind::denied:
            return error.errorDescription();
        case BrivaneError::Kind::changed:
            return "changed";
        case BrivaneError::Kind::unavailable:
            return "unavailable";
        default:
            return "other BrivaneError";
        }
    } catch (const std::system_error& error) {
        return "errno " + std::to_string(error.code().value());
    }
    return "accepted";
}

constexpr const char* noncanonical = "Noncanonical path.";
constexpr const char* symbolicLink = "Symbolic links are excluded.";
constexpr const char* wholeFolder = "Select a specific folder, not an entire home folder or volume.";
constexpr const char* volumeRoot = "Select a folder inside the volume, not the volume itself.";
constexpr const char* outside = "File is outside the authorized folders.";
constexpr const char* ineligible = "Only regular, single-link files owned by you are eligible.";
constexpr const char* writePermission = "Insufficient write permission.";
constexpr const char* lockedFile = "Cloud, alias or locked file is excluded.";
constexpr const char* protectedItem = "This item is protected.";

class SafetyPolicyFiles : public ::testing::Test {
protected:
    test::TempTree tree;
    // One object per test, shared by pointer with each policy that policy() makes. A flag or path
    // set later therefore also changes the answers of a policy that already exists, as the last
    // step of CleanupRoots relies on.
    std::shared_ptr<FakeQueries> queries = std::make_shared<FakeQueries>();

    FileUrl home() const { return tree.url("home"); }
    SafetyPolicy policy() const { return SafetyPolicy(home(), queries); }

    // A record of a file below home/Downloads as the scan saw it, authorized by that folder.
    FileRecord analysed(const std::string& relative) const {
        // The identity is read from disk at the moment of the call. To get a record that is out of
        // date, call this first and change the file afterwards; to get a current one, change the
        // file first. The root is Downloads even when the file lies elsewhere, which the outside
        // cases use on purpose.
        FileRecord record;
        record.url = tree.url("home/" + relative);
        record.root = tree.url("home/Downloads");
        record.identity = FileIdentity::read(record.url);
        record.risk = RiskLevel::review;
        return record;
    }
    std::vector<ScanRoot> downloads() const { return {ScanRoot::make(tree.url("home/Downloads"))}; }
    std::string gate(const FileRecord& record, const std::vector<ScanRoot>& roots) const {
        return outcome([&] { policy().validate(record, roots); });
    }
};

// The path must be spelled canonically and no component may be a link, the last one included:
// "self-link" is refused although it points to a regular file. The root folder has no ancestors to
// fail on and passes.
TEST_F(SafetyPolicyFiles, AncestorsMustBeCanonicalAndFreeOfLinks) {
    tree.file("home/Real/file.txt");
    tree.symlink("home/Link", "Real");
    tree.symlink("home/Real/self-link", "file.txt");
    const SafetyPolicy p = policy();
    const auto check = [&](const FileUrl& url) { return outcome([&] { p.validateAncestors(url); }); };

    EXPECT_EQ(check(tree.url("home/Real/file.txt")), "accepted");
    EXPECT_EQ(check(FileUrl::fromPath("/")), "accepted");
    // This names an existing file, so it is the spelling alone that is refused; the double slash
    // below is the same case.
    EXPECT_EQ(check(tree.url("home/Real/../Real/file.txt")), noncanonical);
    EXPECT_EQ(check(FileUrl::fromPath(tree.path("home") + "//Real/file.txt")), noncanonical);
    // The NUL has to be appended as a std::string to survive. A system call would stop reading at
    // it and see the existing file.txt, so the check must look at the whole string.
    EXPECT_EQ(check(FileUrl::fromPath(tree.path("home/Real/file.txt") + std::string(1, '\0') + "x")),
              noncanonical);
    EXPECT_EQ(check(tree.url("home/Link/file.txt")), symbolicLink);
    EXPECT_EQ(check(tree.url("home/Real/self-link")), symbolicLink);
    EXPECT_EQ(check(tree.url("home/Real/missing")), "errno " + std::to_string(ENOENT));
}

TEST_F(SafetyPolicyFiles, CleanupRoots) {
    tree.folder("home/Downloads");
    tree.folder("home/Library/Mail");
    tree.folder("home/.config/Code/Cache");
    tree.folder("home/.local/share/Trash/files");
    tree.folder("home/Volume/Inside");
    tree.file("home/notes.txt");
    tree.folder("home/Real");
    tree.symlink("home/Link", "Real");
    // Two mounts in the mountinfo format: "/" holds the tree, and home/Volume is a mount point of
    // its own. That turns an ordinary folder into a volume root, while home/Volume/Inside remains
    // a folder within the volume.
    queries->mounts = platform::MountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                  "2 1 8:2 / " +
                                                  tree.path("home/Volume") + " rw - ext4 /dev/sdb1 rw\n");
    const SafetyPolicy p = policy();
    const auto check = [&](const FileUrl& url) { return outcome([&] { p.validateRoot(url); }); };

    EXPECT_EQ(check(tree.url("home/Downloads")), "accepted");
    EXPECT_EQ(check(tree.url("home/Volume/Inside")), "accepted");
    // Accepted because protectedReason leaves .config itself free; .config/Code further down is
    // refused, since only its contents such as Cache are exempt.
    EXPECT_EQ(check(tree.url("home/.config")), "accepted");
    EXPECT_EQ(check(FileUrl::fromPath("/")), wholeFolder);
    EXPECT_EQ(check(home()), wholeFolder);
    // Neither a directory-style spelling nor an empty FileUrl gets around the refusal of the home
    // folder.
    EXPECT_EQ(check(home().directoryForm()), wholeFolder);
    EXPECT_EQ(check(FileUrl()), wholeFolder);
    EXPECT_EQ(check(tree.url("home/Volume")), volumeRoot);
    // An existing item that is not a folder is unavailable, while a missing one further down
    // passes on the ENOENT of the system.
    EXPECT_EQ(check(tree.url("home/notes.txt")), "unavailable");
    EXPECT_EQ(check(tree.url("home/Link")), symbolicLink);
    EXPECT_EQ(check(tree.url("home/Missing")), "errno " + std::to_string(ENOENT));
    EXPECT_EQ(check(tree.url("home/Library/Mail")), personal);
    EXPECT_EQ(check(tree.url("home/.local/share/Trash")), personal);
    EXPECT_EQ(check(tree.url("home/.config/Code")), personal);

    // A volume question that cannot be answered counts as no volume.
    queries->volumeFails = true;
    EXPECT_EQ(check(tree.url("home/Volume")), "accepted");
}

TEST(SafetyPolicyVolumes, TheSystemMountTableNamesVolumeRoots) {
    // Without a queries argument the policy asks the real system. The home does not have to exist
    // for this, because it is only compared with the root.
    const SafetyPolicy policy(FileUrl::fromPath("/nonexistent-home"));
    // /proc is its own file system on every Linux system.
    EXPECT_EQ(outcome([&] { policy.validateRoot(FileUrl::fromPath("/proc")); }), volumeRoot);
}

TEST_F(SafetyPolicyFiles, GateAcceptsAnUnchangedFileOfTheUser) {
    tree.file("home/Downloads/setup.bin", "data");
    EXPECT_EQ(gate(analysed("Downloads/setup.bin"), downloads()), "accepted");
}

// Two conditions must hold together: a listed root has the same path as record.root, and the file
// lies below that root. The first two checks break the first condition, the next two the second.
// The last one lists home ahead of Downloads: home contains the file but is not the record's root,
// so it is passed over and not taken as a refusal.
TEST_F(SafetyPolicyFiles, GateRefusesFilesOutsideTheirOwnRoot) {
    tree.file("home/Downloads/setup.bin");
    tree.file("home/Other/x.bin");
    FileRecord record = analysed("Downloads/setup.bin");
    EXPECT_EQ(gate(record, {}), outside);
    // Another root that contains the file does not authorize a record of another root.
    EXPECT_EQ(gate(record, {ScanRoot::make(home())}), outside);
    // The record's root must contain it.
    FileRecord elsewhere = analysed("Other/x.bin");
    EXPECT_EQ(gate(elsewhere, downloads()), outside);
    // A root never authorizes itself.
    FileRecord itself = record;
    itself.url = record.root;
    EXPECT_EQ(gate(itself, downloads()), outside);
    // The first listed root with the record's path decides.
    EXPECT_EQ(gate(record, {ScanRoot::make(home()), ScanRoot::make(tree.url("home/Downloads"))}), "accepted");
}

// Each record in the table fails one step and passes those before it, so the expected text shows
// which step answered. The records made inside the table read their identity when the table is
// built, after all changes to the files; only a record made earlier can be stale. Adding a change
// to the tree below the table would turn the affected cases into "changed".
TEST_F(SafetyPolicyFiles, GateStepsInOrder) {
    tree.file("home/Downloads/plain.bin", "x");
    tree.file("home/Downloads/Real/inner.bin", "x");
    tree.symlink("home/Downloads/Link", "Real");
    tree.file("home/Downloads/.git/config", "x");
    tree.file("home/Downloads/touched.bin", "x");
    tree.file("home/Downloads/linked.bin", "x");
    // Both names now share one inode with a link count of 2, so either of them is ineligible.
    tree.hardlink("home/Downloads/linked-2.bin", "home/Downloads/linked.bin");
    tree.file("home/Downloads/foreign.bin", "x");
    // Only root can give a file to another owner; a normal user's run leaves that case out.
    const bool root = test::runningAsRoot();
    if (root) {
        ASSERT_EQ(::chown(tree.path("home/Downloads/foreign.bin").c_str(), 65534, 65534), 0);
    }
    tree.folder("home/Downloads/folder");
    tree.file("home/Downloads/readonly.bin", "x");
    // For root, access() grants writing in spite of mode 0444, so in a root run the refusal has to
    // come from the mode bits.
    tree.chmod("home/Downloads/readonly.bin", 0444);
    tree.file("home/Downloads/parent-refused/x.bin", "x");
    tree.file("home/Downloads/locked.bin", "x");

    // Read before the file's age is altered, so this identity no longer matches the file when the
    // gate looks at it.
    FileRecord touched = analysed("Downloads/touched.bin");
    tree.age("home/Downloads/touched.bin", 3600);
    // The folder is listed, not the file: x.bin itself is writable, and the refusal comes from the
    // question about its parent.
    queries->unwritable.insert(tree.path("home/Downloads/parent-refused"));
    queries->locked.insert(tree.path("home/Downloads/locked.bin"));

    FileRecord protectedRecord = analysed("Downloads/plain.bin");
    // The file passes every other step, so only the risk stored in the record can refuse it.
    protectedRecord.risk = RiskLevel::protected_;

    // The root itself must still pass the cleanup-root check.
    FileRecord wholeHome = analysed("Downloads/plain.bin");
    wholeHome.root = home();

    // A file that fails several steps reports the first.
    FileRecord everything = analysed("Downloads/linked.bin");
    // The mode change reaches linked-2.bin too, as both names are the same file. The identity is
    // read again because the record was made before the change; with the old one the gate could
    // answer "changed". The record then has two links, no write bits and a protected risk, and the
    // link count is reported ahead of the other two.
    tree.chmod("home/Downloads/linked.bin", 0444);
    everything.identity = FileIdentity::read(everything.url);
    everything.risk = RiskLevel::protected_;

    struct Case {
        const char* name;
        FileRecord record;
        std::string expected;
    } cases[] = {
        {"root is the home folder", wholeHome, wholeFolder},
        {"file in a subfolder", analysed("Downloads/Real/inner.bin"), "accepted"},
        {"protected location", analysed("Downloads/.git/config"), package},
        {"changed after analysis", touched, "changed"},
        {"hard link", analysed("Downloads/linked-2.bin"), ineligible},
        {"other owner", analysed("Downloads/foreign.bin"), ineligible},
        {"not a regular file", analysed("Downloads/folder"), ineligible},
        {"read-only file", analysed("Downloads/readonly.bin"), writePermission},
        {"folder not writable", analysed("Downloads/parent-refused/x.bin"), writePermission},
        {"locked", analysed("Downloads/locked.bin"), lockedFile},
        {"classified protected", protectedRecord, protectedItem},
        {"several failures", everything, ineligible},
    };
    for (Case& c : cases) {
        if (!root && std::string_view(c.name) == "other owner") {
            continue;
        }
        std::vector<ScanRoot> roots = downloads();
        // The record's own root has to be among the listed ones, so this case lists home. The
        // refusal then comes from the check of the root itself and not from a missing
        // authorization.
        if (c.record.root == home()) {
            roots = {ScanRoot::make(home())};
        }
        EXPECT_EQ(gate(c.record, roots), c.expected) << c.name;
    }

    // The same file reached through a linked folder.
    FileRecord throughLink = analysed("Downloads/Real/inner.bin");
    // The identity still fits, as this is the same inode; only the route through the link differs.
    throughLink.url = tree.url("home/Downloads/Link/inner.bin");
    EXPECT_EQ(gate(throughLink, downloads()), symbolicLink);

    // A missing file fails with its lstat error; a failed lock query passes its error on.
    FileRecord missing = analysed("Downloads/plain.bin");
    missing.url = tree.url("home/Downloads/gone.bin");
    EXPECT_EQ(gate(missing, downloads()), "errno " + std::to_string(ENOENT));
    // Set last, because it makes each later lock question throw. plain.bin passes the earlier
    // steps and so reaches that question.
    queries->lockFails = true;
    EXPECT_EQ(gate(analysed("Downloads/plain.bin"), downloads()), "errno " + std::to_string(EIO));
}

// The folder x does not exist, so "/./x/.." is resolved as text and without looking at the disk.
TEST_F(SafetyPolicyFiles, TheHomeIsStoredStandardized) {
    tree.folder("home");
    const SafetyPolicy p(FileUrl::fromPath(tree.path("home") + "/./x/.."), queries);
    EXPECT_EQ(p.home().path(), tree.path("home"));
}

} // namespace
} // namespace brivane
