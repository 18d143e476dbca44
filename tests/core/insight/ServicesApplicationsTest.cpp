/*
 * Runs ApplicationAnalyzer over application folders built in temporary trees and checks the
 * inventory it returns: applications with names, IDs and sizes, the issues met, and the limited
 * flag. Each call takes file records and a list of roots. The roots are read from disk, while the
 * records are matched by path and supply an application's associated bytes. Roots are walked from
 * last to first, so their order in a test decides the order of equal names and of issues, and what
 * a limit cuts off.
 */
#include "core/insight/ServicesApplications.h"
#include "core/records/BrivaneError.h"

#include "platform/Cancellation.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

namespace brivane {
namespace {

using platform::FileUrl;

// Keeps the inventory's own order, so comparing the result with a list checks the sorting as well
// as the names.
std::vector<std::string> namesOf(const ApplicationInventory& inventory) {
    std::vector<std::string> names;
    for (const InstalledApplication& application : inventory.applications) {
        names.push_back(application.name);
    }
    return names;
}

// The result points into `inventory`, so the inventory must outlive it. The path has to match
// exactly; otherwise the result is null, which callers assert against before reading fields.
const InstalledApplication* find(const ApplicationInventory& inventory, std::string_view path) {
    for (const InstalledApplication& application : inventory.applications) {
        if (application.url.path() == path) {
            return &application;
        }
    }
    return nullptr;
}

// Sets just the path and the logical size, which is what the associated byte counts in these tests
// are built from. No such file has to exist on disk.
FileRecord recordOf(std::string path, std::int64_t size) {
    FileRecord record;
    record.url = FileUrl::fromPath(path);
    record.identity.size = size;
    return record;
}

// One Flatpak deployment the way Flatpak lays it out: ID/current -> x86_64/stable,
// x86_64/stable/active -> the deployed commit, which holds metadata, export/ and files/.
std::string deploy(test::TempTree& tree, const std::string& installation, const std::string& id,
                   const std::string& commit = "c0ffee") {
    // Both links have relative targets, so they resolve inside the tree. The returned commit
    // folder is relative to the tree as well, ready for further calls on `tree`.
    const std::string app = installation + "/" + id;
    tree.folder(app + "/x86_64/stable/" + commit + "/files");
    tree.symlink(app + "/current", "x86_64/stable");
    tree.symlink(app + "/x86_64/stable/active", commit);
    return app + "/x86_64/stable/" + commit;
}

TEST(ApplicationAnalyzer, ListsFlatpakApplicationsOfBothInstallationsWithSizesAndData) {
    test::TempTree tree;
    const std::string system = "var/lib/flatpak/app";
    const std::string user = "home/.local/share/flatpak/app";

    // Two deployments of one application sharing a hard-linked file, as Flatpak deploys updates.
    const std::string active = deploy(tree, system, "org.example.Editor", "bbbb");
    // A second commit beside the active one. No link points to it, yet its files still take up
    // space and belong to the application's size.
    const std::string old = system + "/org.example.Editor/x86_64/stable/aaaa";
    tree.sizedFile(old + "/files/bin/editor", 1000);
    tree.sizedFile(old + "/files/share/only-old", 10);
    tree.folder(active + "/files/bin");
    tree.hardlink(active + "/files/bin/editor", old + "/files/bin/editor");
    // These 33 bytes count too, so the expected logical size is 1000 + 10 + 33 = 1043.
    const std::string entry = "[Desktop Entry]\nName=Text Editor\n";
    tree.file(active + "/export/share/applications/org.example.Editor.desktop", entry);

    // This application gets no desktop entry, so its name has to come from the metadata file.
    const std::string notes = deploy(tree, user, "org.example.Notes");
    tree.file(notes + "/metadata", "[Application]\nname=Notes From Metadata\n");
    tree.sizedFile(notes + "/files/notes", 50);

    // A link to an application and a plain file in an installation are no applications.
    tree.symlink(user + "/org.example.Link", tree.path(system + "/org.example.Editor"));
    tree.file(user + "/stray-file", "x");

    const std::string home = tree.path("home");
    // The first three records belong to the editor by its ID. EditorHelper merely begins with the
    // same text, and the .bak file merely contains it; each is 100,000 bytes, so a loose prefix or
    // substring match would show at once in the total of 324.
    const std::vector<FileRecord> files{
        recordOf(home + "/.var/app/org.example.Editor/cache/thumbs.db", 300),
        recordOf(home + "/.var/app/org.example.Editor/config/settings", 20),
        recordOf(home + "/Library/Preferences/org.example.Editor.plist", 4),
        recordOf(home + "/.var/app/org.example.EditorHelper/cache/big", 100'000),
        recordOf(home + "/Documents/org.example.Editor.plist.bak", 100'000),
        recordOf(home + "/.var/app/org.example.Notes/data/n", 7),
    };

    const ApplicationInventory inventory =
        ApplicationAnalyzer().analyze(files, std::vector<FileUrl>{tree.url(system), tree.url(user)});

    EXPECT_TRUE(inventory.issues.empty());
    EXPECT_FALSE(inventory.limited);
    ASSERT_EQ(inventory.applications.size(), 2u);
    EXPECT_EQ(namesOf(inventory), (std::vector<std::string>{"Notes From Metadata", "Text Editor"}));

    const InstalledApplication* editor = find(inventory, tree.path(system + "/org.example.Editor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->bundleID, "org.example.Editor");
    // editor once (two links), only-old, the desktop entry; the links current and active never.
    EXPECT_EQ(editor->logicalBytes, 1000 + 10 + static_cast<std::int64_t>(entry.size()));
    EXPECT_EQ(editor->associatedBytes, 300 + 20 + 4);

    const InstalledApplication* notesApp = find(inventory, tree.path(user + "/org.example.Notes"));
    ASSERT_NE(notesApp, nullptr);
    EXPECT_EQ(notesApp->associatedBytes, 7);
}

// Every source of the display name, and the untrusted files that must fall through to the next one.
TEST(ApplicationAnalyzer, NamesAFlatpakApplicationFromItsDesktopEntryItsMetadataOrItsID) {
    test::TempTree tree;
    const std::string root = "flatpak/app";
    // An empty optional means that the file is not created at all, which differs from a file that
    // exists but yields no name.
    struct Case {
        std::string id;
        std::optional<std::string> desktop;
        std::optional<std::string> metadata;
        std::string expected;
    };
    // The valid name stands at the very start, followed by 300 KiB of comment. Reading just the
    // beginning would find Huge, so the expected ID shows that an oversized entry is rejected as a
    // whole.
    const std::string huge = "[Desktop Entry]\nName=Huge\n" + std::string(300 * 1024, '#') + "\n";
    // The first unlocalized Name in the [Desktop Entry] group wins. In b.Spaced the carriage
    // return and the outer blanks are dropped and \s becomes a space, giving "Spaced Out". A bad
    // escape, invalid UTF-8 or a name in another group makes the search go on to the metadata,
    // where only the [Application] group counts; an empty name there leaves the ID.
    const std::vector<Case> cases{
        {"a.Desktop", "[Desktop Entry]\nName[de]=Editor DE\nName=Editor\nName=Second\n",
         "[Application]\nname=a.Desktop\n", "Editor"},
        {"b.Spaced", "# comment\n\n[Desktop Entry]\r\nType=Application\r\n  Name = Spaced\\sOut  \r\n",
         std::nullopt, "Spaced Out"},
        {"c.OnlyLocalized", "[Desktop Entry]\nName[fr]=Nom\n", "[Application]\nname=From Metadata\n",
         "From Metadata"},
        {"d.OtherGroup", "[Desktop Action new]\nName=Wrong\n[Desktop Entry]\nExec=x\n[Other]\nName=Wrong\n",
         "[Application]\nname=Metadata Two\n", "Metadata Two"},
        {"e.BadEscape", "[Desktop Entry]\nName=Bad\\q\n", "[Runtime]\nname=Wrong\n[Application]\nname=Kept\n",
         "Kept"},
        {"f.NotUtf8", "[Desktop Entry]\nName=\xff\xfe\n", "[Application]\nname=\n", "f.NotUtf8"},
        {"g.Huge", huge, std::nullopt, "g.Huge"},
        {"h.Nothing", std::nullopt, std::nullopt, "h.Nothing"},
        {"i.Garbage", std::string("\0\0\x01[Desktop", 10), "name=no group\n", "i.Garbage"},
    };
    // The cases share one installation, so a single analysis covers them together. Their IDs must
    // differ, or their deployments would collide.
    for (const Case& c : cases) {
        const std::string deployed = deploy(tree, root, c.id);
        if (c.desktop) {
            tree.file(deployed + "/export/share/applications/" + c.id + ".desktop", *c.desktop);
        }
        if (c.metadata) {
            tree.file(deployed + "/metadata", *c.metadata);
        }
    }
    // A FIFO in place of the desktop entry must not hold the walk.
    const std::string fifo = deploy(tree, root, "j.Fifo");
    // The helper creates no export folder, and mkfifo does not create parents, so the path must
    // exist first.
    tree.folder(fifo + "/export/share/applications");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(tree.path(fifo + "/export/share/applications/j.Fifo.desktop").c_str(), 0644), 0);
    tree.file(fifo + "/metadata", "[Application]\nname=Fifo Metadata\n");

    const ApplicationInventory inventory =
        ApplicationAnalyzer().analyze({}, std::vector<FileUrl>{tree.url(root)});
    // An unusable desktop entry or metadata file only changes the name; it is not reported as an
    // issue.
    EXPECT_TRUE(inventory.issues.empty());
    // Keyed by ID because the inventory is sorted by name. Looking up an absent application below
    // yields an empty string, which fails the comparison instead of crashing.
    std::map<std::string, std::string> names;
    for (const InstalledApplication& application : inventory.applications) {
        names[application.bundleID.value_or("")] = application.name;
    }
    for (const Case& c : cases) {
        EXPECT_EQ(names[c.id], c.expected) << c.id;
    }
    EXPECT_EQ(names["j.Fifo"], "Fifo Metadata");
}

// Wraps the entries in the XML header and the top-level dictionary, so a caller passes only keys
// and values. The text is inserted unescaped, which lets tests include entities, comments and
// nested dictionaries.
std::string infoPlist(std::string_view entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           std::string(entries) + "</dict>\n</plist>\n";
}

TEST(ApplicationAnalyzer, WalksClassicFoldersFindingBundlesWithoutDescendingIntoThem) {
    test::TempTree tree;
    // The name appears three times: in a nested dictionary, in a comment and at the top level.
    // Only the last may be used, with its &amp; decoded, giving "Outer & Co".
    const std::string outerInfo =
        infoPlist("<key>CFBundleIdentifier</key><string>com.example.outer</string>\n"
                  "<key>CFBundleVersion</key><string>1</string>\n"
                  "<key>LSEnvironment</key><dict><key>CFBundleName</key><string>Nested</string></dict>\n"
                  "<!-- <key>CFBundleName</key><string>Comment</string> -->\n"
                  "<key>CFBundleName</key>\n  <string>Outer &amp; Co</string>\n");
    tree.file("Applications/Outer.app/Contents/Info.plist", outerInfo);
    tree.sizedFile("Applications/Outer.app/Contents/Helpers/Inner.app/Contents/inner", 30);
    tree.sizedFile("Applications/Outer.app/Contents/outer", 12);
    tree.hardlink("Applications/Outer.app/Contents/outer-link", "Applications/Outer.app/Contents/outer");
    // Following this link would add the files below System to the size of Outer.app.
    tree.symlink("Applications/Outer.app/Contents/link-out", tree.path("System"));
    // The display name takes precedence over the bundle name, and the character reference &#xF6;
    // decodes to the ö expected below.
    const std::string consoleInfo = infoPlist("<key>CFBundleName</key><string>console</string>"
                                              "<key>CFBundleDisplayName</key><string>Cons&#xF6;le</string>");
    tree.file("System/Applications/Utilities/Console.app/Contents/Info.plist", consoleInfo);
    // A property list in binary form is not read for a name, so the folder name without .app is
    // used. The explicit length of 11 covers the 8 letters and digits plus the 3 bytes after them.
    tree.file("Applications/Binary.app/Contents/Info.plist", std::string("bplist00\xd1\x01\x02", 11));
    // An empty display name counts as missing, so the bundle name is used.
    tree.file(
        "Applications/Empty Name.app/Contents/Info.plist",
        infoPlist("<key>CFBundleDisplayName</key><string/><key>CFBundleName</key><string>Named</string>"));
    // The first 200 characters end inside the opening string tag, so the key has no value and
    // "Cut" comes from the folder name.
    tree.file("Applications/Cut.app/Contents/Info.plist",
              infoPlist("<key>CFBundleName</key><string>Cut").substr(0, 200));
    // The suffix match is case-sensitive: Upper.APP is walked as an ordinary folder, and the
    // bundle inside it is found. The hidden bundle and the linked one below are not listed.
    tree.sizedFile("Applications/Upper.APP/Real.app/file", 5);
    tree.sizedFile("Applications/.Hidden.app/file", 5);
    tree.sizedFile("Elsewhere/Linked.app/file", 5);
    tree.symlink("Applications/Linked.app", tree.path("Elsewhere/Linked.app"));

    const std::vector<FileRecord> files{
        recordOf(tree.path("home/Library/Caches/com.example.outer/cache.db"), 9),
        recordOf(tree.path("home/Library/Preferences/com.example.outer.plist"), 2),
        recordOf(tree.path("home/Library/Caches/com.example.outer.helper/big"), 1000),
    };
    // No "Applications" folder in the home: skipped without an issue.
    const ApplicationInventory inventory = ApplicationAnalyzer().analyze(
        files, std::vector<FileUrl>{tree.url("Applications"), tree.url("home/Applications"),
                                    tree.url("System/Applications")});

    EXPECT_TRUE(inventory.issues.empty());
    EXPECT_FALSE(inventory.limited);
    EXPECT_EQ(namesOf(inventory),
              (std::vector<std::string>{"Binary", "Cons\u00f6le", "Cut", "Named", "Outer & Co", "Real"}));
    const InstalledApplication* outer = find(inventory, tree.path("Applications/Outer.app"));
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->bundleID, "com.example.outer");
    // The nested bundle's files count in the outer one, the hard link once, the link never.
    EXPECT_EQ(outer->logicalBytes, 30 + 12 + static_cast<std::int64_t>(outerInfo.size()));
    EXPECT_EQ(outer->associatedBytes, 9 + 2);
    const InstalledApplication* binary = find(inventory, tree.path("Applications/Binary.app"));
    ASSERT_NE(binary, nullptr);
    // Without a readable identifier there is nothing to match records against, hence the 0
    // associated bytes.
    EXPECT_EQ(binary->bundleID, std::nullopt);
    EXPECT_EQ(binary->associatedBytes, 0);
    EXPECT_NE(find(inventory, tree.path("Applications/Upper.APP/Real.app")), nullptr);
}

TEST(ApplicationAnalyzer, SortsByNameIgnoringLetterCaseAndKeepsTheWalkOrderOfEqualNames) {
    test::TempTree tree;
    for (const char* name : {"b", "C", "a"}) {
        tree.folder(std::string("one/") + name + ".app");
    }
    tree.folder("two/same.app");
    tree.folder("three/Same.app");
    // The last root is walked first.
    const ApplicationInventory inventory = ApplicationAnalyzer().analyze(
        {}, std::vector<FileUrl>{tree.url("two"), tree.url("three"), tree.url("one")});
    // Ignoring case puts b before C. For the equal pair, the walk goes through "three" before
    // "two", so Same comes first; the swapped roots below reverse the pair, which a tie-break on
    // the letters themselves would not do.
    EXPECT_EQ(namesOf(inventory), (std::vector<std::string>{"a", "b", "C", "Same", "same"}));

    const ApplicationInventory swapped =
        ApplicationAnalyzer().analyze({}, std::vector<FileUrl>{tree.url("three"), tree.url("two")});
    EXPECT_EQ(namesOf(swapped), (std::vector<std::string>{"same", "Same"}));
}

TEST(ApplicationAnalyzer, StopsAtTheEntryLimitWithTheApplicationsFoundSoFarSorted) {
    test::TempTree tree;
    for (const char* name : {"b", "C", "a"}) {
        tree.folder(std::string("apps/") + name + ".app");
    }
    // With the 3 bundles this makes 3 + 9,997 = 10,000 entries, exactly the limit.
    for (int i = 0; i < 9'997; ++i) {
        tree.file("filler/f" + std::to_string(i));
    }
    tree.folder("later/z.app");
    // apps (3 entries) first, then filler: exactly 10,000 entries are allowed.
    ApplicationInventory full =
        ApplicationAnalyzer().analyze({}, std::vector<FileUrl>{tree.url("filler"), tree.url("apps")});
    EXPECT_FALSE(full.limited);
    EXPECT_EQ(namesOf(full), (std::vector<std::string>{"a", "b", "C"}));

    // The 10,001st entry stops the whole walk: "later" is never listed.
    tree.file("filler/one-more");
    ApplicationInventory cut = ApplicationAnalyzer().analyze(
        {}, std::vector<FileUrl>{tree.url("later"), tree.url("filler"), tree.url("apps")});
    EXPECT_TRUE(cut.limited);
    EXPECT_TRUE(cut.issues.empty());
    // Applications found before the stop are still sorted and returned, and z is missing because
    // its root came last in the walk.
    EXPECT_EQ(namesOf(cut), (std::vector<std::string>{"a", "b", "C"}));
}

// An application too large to walk gets the size counted so far and marks the inventory limited.
TEST(ApplicationAnalyzer, EndsTheSizeWalkOfAnApplicationAtItsEntryAndPendingFolderLimits) {
    test::TempTree tree;
    // Each file holds one byte, so the logical size equals the number of files counted. These
    // entries lie inside a bundle and do not use up the 10,000 allowed for the walk that looks for
    // applications.
    for (int i = 0; i < 40'000; ++i) {
        tree.file("files/Many.app/f" + std::to_string(i), "x");
    }
    // Empty subfolders wait together to be visited, which fills the list of pending folders long
    // before the entry limit of 40,000 is reached.
    for (int i = 0; i < 10'000; ++i) {
        tree.folder("folders/Wide.app/d" + std::to_string(i));
    }
    // Analyzes one root that holds a single application. Reaching a size limit is not an issue, so
    // the issue list must stay empty even when the inventory is limited.
    const auto only = [&](const std::string& root) {
        ApplicationInventory inventory =
            ApplicationAnalyzer().analyze({}, std::vector<FileUrl>{tree.url(root)});
        EXPECT_EQ(inventory.applications.size(), 1u) << root;
        EXPECT_TRUE(inventory.issues.empty()) << root;
        return inventory;
    };
    ApplicationInventory many = only("files");
    EXPECT_FALSE(many.limited);
    EXPECT_EQ(many.applications.at(0).logicalBytes, 40'000);
    EXPECT_FALSE(only("folders").limited);

    tree.file("files/Many.app/one-more", "x");
    tree.folder("folders/Wide.app/one-more");
    many = only("files");
    EXPECT_TRUE(many.limited);
    // The entry beyond the limit adds nothing: the size stays at 40,000 although 40,001 bytes
    // exist.
    EXPECT_EQ(many.applications.at(0).logicalBytes, 40'000);
    EXPECT_TRUE(only("folders").limited);
}

TEST(ApplicationAnalyzer, KeepsTwoHundredIssuesAndMarksTheInventoryLimitedWhenMoreAreDropped) {
    test::TempTree tree;
    std::vector<FileUrl> roots;
    for (int i = 0; i < 200; ++i) {
        // Each root is a plain file, so listing it fails with ENOTDIR and produces exactly one
        // issue.
        roots.push_back(FileUrl::fromPath(tree.file("not-folders/f" + std::to_string(i))));
    }
    roots.push_back(tree.url("missing")); // absent: skipped without an issue
    ApplicationInventory exact = ApplicationAnalyzer().analyze({}, roots);
    ASSERT_EQ(exact.issues.size(), 200u);
    EXPECT_FALSE(exact.limited);
    // The last issue belongs to the first root because roots are walked from the end of the list.
    EXPECT_EQ(exact.issues.back().path, roots.front().path());
    EXPECT_EQ(exact.issues.back().message,
              systemErrorDescription(std::error_code(ENOTDIR, std::generic_category())));

    // The 201st failure is dropped rather than stored, and the limited flag is the only trace of
    // it.
    roots.push_back(FileUrl::fromPath(tree.file("not-folders/f200")));
    ApplicationInventory dropped = ApplicationAnalyzer().analyze({}, roots);
    EXPECT_EQ(dropped.issues.size(), 200u);
    EXPECT_TRUE(dropped.limited);
}

TEST(ApplicationAnalyzer, RecordsFoldersItMayNotReadAndGoesOn) {
    test::TempTree tree;
    // A child that gave up root needs search permission on the top folder to reach anything below
    // it.
    tree.chmod("", 0755);
    tree.sizedFile("apps/Tool.app/Contents/readable", 8);
    tree.sizedFile("apps/Tool.app/Contents/Locked/secret", 1000);
    tree.sizedFile("apps/Closed/Hidden.app/file", 1);
    tree.folder("apps/Open.app");
    // Permissions are removed only after the contents exist, since an ordinary user could no
    // longer create files in these folders afterwards.
    tree.chmod("apps/Tool.app/Contents/Locked", 0);
    tree.chmod("apps/Closed", 0);
    const FileUrl apps = tree.url("apps");
    const std::string locked = tree.path("apps/Tool.app/Contents/Locked");
    const std::string closed = tree.path("apps/Closed");
    // Returns 0 on success, otherwise a sum of bits: 1 for the names, 2 for the size, 4 for the
    // issues, 8 for the limited flag. The value fits an exit status, so the same check serves in
    // this process and in a child.
    const auto check = [&]() -> int {
        const ApplicationInventory inventory = ApplicationAnalyzer().analyze({}, std::vector<FileUrl>{apps});
        int code = 0;
        code |= namesOf(inventory) == std::vector<std::string>{"Open", "Tool"} ? 0 : 1;
        // Tool sorts after Open, so it is at index 1. Its size is the 8 readable bytes; the 1000
        // behind the locked folder are left out.
        code |= inventory.applications.size() == 2 && inventory.applications[1].logicalBytes == 8 ? 0 : 2;
        std::map<std::string, std::string> issues;
        for (const ScanIssue& issue : inventory.issues) {
            issues[issue.path] = issue.message;
        }
        const std::string denied = systemErrorDescription(std::error_code(EACCES, std::generic_category()));
        code |= issues.size() == 2 && issues[locked] == denied && issues[closed] == denied ? 0 : 4;
        code |= inventory.limited ? 8 : 0;
        return code;
    };
    if (!test::runningAsRoot()) {
        EXPECT_EQ(check(), 0);
        return;
    }
    // Root reads every folder, so the walk runs in a child that gave up root.
    EXPECT_EXIT(
        {
            if (!test::becomeNobody()) {
                // Outside the range of `check`, whose bits add up to at most 15, so a failure to
                // give up root can be told from a wrong inventory.
                std::_Exit(100);
            }
            std::_Exit(check());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ApplicationAnalyzer, ACancelledCallThrowsTheCancellationError) {
    test::TempTree tree;
    tree.folder("apps/A.app");
    std::stop_source source;
    // The stop is requested before the call, so the outcome does not depend on timing.
    source.request_stop();
    EXPECT_THROW(
        ApplicationAnalyzer().analyze({}, std::vector<FileUrl>{tree.url("apps")}, source.get_token()),
        platform::CancellationError);
}

// The exact order is compared because it has an effect: the walk starts with the last root, here
// the user's own Flatpak installation. The paths are only built, so none of these folders has to
// exist.
TEST(ApplicationAnalyzer, DefaultFoldersAreTheClassicOnesThenTheTwoFlatpakInstallations) {
    const FileUrl home = FileUrl::fromPath("/home/user", true);
    std::vector<std::string> paths;
    for (const FileUrl& url : ApplicationAnalyzer::defaultRoots(home)) {
        paths.push_back(url.path());
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/Applications", "/home/user/Applications", "/System/Applications",
                                        "/var/lib/flatpak/app", "/home/user/.local/share/flatpak/app"}));
}

} // namespace
} // namespace brivane
