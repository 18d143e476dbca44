/*
 * Pins down two decisions of SafetyPolicy: whether a path lies inside a folder, and which of six
 * protection messages, if any, a path receives. The tests are tables of literal paths turned into
 * FileUrl values, so most of the paths need not exist on disk. The reason tables go through
 * expectReasons, which asks a policy built for one home folder about each row and compares the
 * whole message. The last test instead creates real folders, points the XDG variables at them
 * through withEnvironment, and builds its policy while they are in force.
 */
#include "core/SafetyPolicy.h"

#include "core/BrivaneError.h"
#include "support/TempTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

namespace brivane {
namespace {

using platform::FileUrl;

// Containment is decided on whole components after the path is standardized. "/a/bc" begins with
// the characters of "/a/b" but is a sibling, so it is outside; "/a/b/../c" becomes "/a/c" and is
// inside "/a", while "/a/b/../../c" becomes "/c" and is not. A folder contains itself, doubled and
// trailing slashes make no difference, and letter case does: "/A/b" is not in "/a". That is
// stricter than protectedReason, which matches "/USR" like "/usr".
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
// The messages are compared in full, so a change of wording in the policy has to be repeated in
// these constants.
constexpr const char* systemLocation = "Protected system or application location.";
constexpr const char* personal = "Protected personal or application data.";
// Not every Trash gives this message: ".Trashes", ".Trash-1000" and the Trash below XDG_DATA_HOME
// do, while a folder named exactly ".Trash" and the default one below ".local/share" are reported
// as personal.
constexpr const char* managed = "Trash, backup or tool-managed storage is excluded.";
constexpr const char* backups = "Backups, game exports and application distributions are protected.";
constexpr const char* package = "Application bundle, library, virtual machine or project dependency.";

// The row only borrows its two pointers. A path taken from a temporary string must therefore stay
// alive until expectReasons has returned.
struct ReasonCase {
    const char* path;
    const char* reason; // nullptr: not protected
};

// Checks every row with non-fatal expectations, so one wrong path does not hide the rows after it,
// and each failure names its path.
void expectReasons(const SafetyPolicy& policy, std::initializer_list<ReasonCase> cases) {
    for (const ReasonCase& c : cases) {
        std::optional<std::string> reason = policy.protectedReason(FileUrl::fromPath(c.path));
        if (c.reason == nullptr) {
            EXPECT_FALSE(reason.has_value()) << c.path << " gave " << reason.value_or("");
        } else {
            // The placeholder turns a missing reason into an ordinary mismatch that prints
            // "(nothing)". Because value_or yields a std::string, the comparison is by content and
            // not by pointer.
            EXPECT_EQ(reason.value_or("(nothing)"), c.reason) << c.path;
        }
    }
}

// Several rows come in pairs that differ in one component, to fix the edge of a rule. On a volume
// the folder after its name decides, so Data/Library is refused and Data/Photos is not, yet a
// volume called Backup is protected by its own name. The same Caches path is free under the owner
// com.example.notes but personal under Example. Case is ignored for "/USR", "TOOL.APP" and
// "game.PCK", and a bare ".app" component already counts as a package.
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

// The near misses matter as much as the hits: "/lib64" and "/library" are system locations but
// "/libfoo" is not, and ".trash-notes" is not a Trash. The folder "/home/ann/.config" itself is
// free while a settings file below it is personal, with Code/Cache as an exception inside it. The
// volume root lies at a different depth in each scheme: after user and volume name for "/media"
// and "/run/media", after one name for "/mnt". Only what follows it is compared with names such as
// "etc", "usr" and "var".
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
    // The value is copied before setenv runs, because that call may invalidate the pointer getenv
    // returned. An empty optional records that the variable was not set, which differs from being
    // set to an empty text and is restored with unsetenv.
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
    // The two calls are nested so that both variables are set together while the inner body runs;
    // they are restored in reverse order.
    withEnvironment("XDG_DATA_HOME", tree.path("xdg/data"), [&] {
        withEnvironment("XDG_CACHE_HOME", tree.path("xdg/cache"), [&] {
            // The policy is both built and queried inside the two scopes, so the test holds
            // whether the environment is read in the constructor or at each question.
            const SafetyPolicy policy(tree.url("home"));
            // The c_str() pointers belong to temporary strings that live until the end of this
            // whole call. Moving the rows into a named table would leave them dangling.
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

} // namespace
} // namespace brivane
