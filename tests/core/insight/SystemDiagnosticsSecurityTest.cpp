/*
 * Drives SecurityAuditEngine with a reader that answers from tables, so each verdict can be traced
 * to known command output or file content. A large case table covers the five tool checks: every
 * case fills a new reader, runs the whole audit and compares the state, evidence and reason of one
 * finding. Further tests cover the order of findings and the exact questions asked, folder
 * permissions on a temporary tree, and cancellation before and during a check. Folder findings
 * follow the tool findings and do not go through the reader, so they appear even when the audit
 * was cancelled at the start.
 */
#include "core/insight/SystemDiagnostics.h"
#include "core/records/BrivaneError.h"
#include "platform/Cancellation.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>
#include <system_error>

namespace brivane {
namespace {

using State = SecurityFindingState;

// A reader answering from tables: a command from `commands` (a missing entry fails to launch like a
// missing tool), a file from `files` (a missing entry does not exist), presence from both `files` and
// `present`. `failing` paths throw the given error instead.
class FakeReader final : public DiagnosticCommandReading {
public:
    // Keyed by the tool path alone, so an answer comes back whatever the arguments are; tests that
    // care about arguments look at asked.
    std::map<std::string, CommandObservation> commands;
    std::map<std::string, std::string> files;
    // For paths whose existence matters but whose content does not, such as an installed program
    // or a folder.
    std::set<std::string> present;
    // Keys are compared as prefixes of the question. A tool path therefore also matches its
    // command line with arguments.
    std::map<std::string, std::exception_ptr> failing;
    // Holds every question in order, including those that then fail; a command is stored as tool
    // and arguments joined by single spaces.
    std::vector<std::string> asked;
    // Requested on the first question, as a cancellation arriving while a check runs.
    std::stop_source* cancelOnFirstQuestion = nullptr;

    CommandObservation read(const std::string& tool, const std::vector<std::string>& arguments,
                            const std::stop_token&) override {
        std::string line = tool;
        for (const auto& argument : arguments) {
            line += " " + argument;
        }
        // Comes before the lookup, so a failing entry wins over an answer stored for the same
        // tool.
        question(line);
        if (auto found = commands.find(tool); found != commands.end()) {
            return found->second;
        }
        throw std::system_error(ENOENT, std::generic_category());
    }
    std::optional<std::string> readFile(const std::string& path, const std::stop_token&) override {
        question(path);
        if (auto found = files.find(path); found != files.end()) {
            return found->second;
        }
        return std::nullopt;
    }
    bool exists(const std::string& path, const std::stop_token&) override {
        question(path);
        return files.count(path) != 0 || present.count(path) != 0;
    }

private:
    // The order matters: the question is recorded, then the stop is requested, and only then may
    // an error be thrown. An error raised during a cancelled check thus finds the stop already
    // requested.
    void question(const std::string& what) {
        asked.push_back(what);
        if (cancelOnFirstQuestion != nullptr) {
            // The exchange clears the pointer, so later questions do not touch the stop source
            // again.
            std::exchange(cancelOnFirstQuestion, nullptr)->request_stop();
        }
        for (const auto& [prefix, error] : failing) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // starts-with test.
            if (what.rfind(prefix, 0) == 0) {
                std::rethrow_exception(error);
            }
        }
    }
};

const std::string lsblk = "/usr/bin/lsblk";
const std::string apparmor = "/sys/module/apparmor/parameters/enabled";
const std::string selinux = "/sys/fs/selinux/enforce";
const std::string secureBoot = "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
const std::string ufw = "/etc/ufw/ufw.conf";
const std::string firewallCmd = "/usr/bin/firewall-cmd";
const std::string aptConfig = "/usr/bin/apt-config";
const std::string unattended = "/usr/bin/unattended-upgrade";

// Returns a reference into the report, so the report must outlive it. An unknown id throws, which
// fails the test instead of reading a finding that is not there.
const SecurityFinding& findingOf(const SecurityAuditReport& report, const std::string& id) {
    for (const auto& finding : report.findings) {
        if (finding.id == id) {
            return finding;
        }
    }
    throw std::runtime_error("no finding " + id);
}

// Passes an empty folder list, so the report holds tool findings only and does not depend on the
// folders of the machine.
SecurityAuditReport auditWith(std::shared_ptr<FakeReader> reader, const std::stop_token& stop = {}) {
    return SecurityAuditEngine(std::move(reader), {}).audit(stop);
}

// An efivarfs file starts with four attribute bytes and the data follows, here one byte. The
// length 4 is explicit because the attributes contain zeros. In the table, value 1 passes, 0 gives
// review, 7 is unexpected, and a file of only the four attribute bytes is unreadable.
std::string efiVariable(unsigned char value) {
    return std::string("\x06\x00\x00\x00", 4) + char(value);
}

// The root file system is a logical volume inside an encrypted container, so the encryption shows
// only on a parent of the device mounted at "/". The type is in upper case to check that its case
// does not matter.
const std::string cryptRoot = R"({"blockdevices": [
  {"name": "nvme0n1", "type": "disk", "mountpoints": [null], "children": [
    {"name": "nvme0n1p1", "type": "part", "mountpoints": ["/boot/efi"]},
    {"name": "nvme0n1p3", "type": "part", "mountpoints": [null], "children": [
      {"name": "nvme0n1p3_crypt", "type": "CRYPT", "mountpoints": [null], "children": [
        {"name": "vg-root", "type": "lvm", "mountpoints": ["/"]}]}]}]}]})";
// Something is encrypted here too, but it holds /home in a sibling branch. Only the ancestors of
// "/" and its own device may count.
const std::string plainRoot = R"({"blockdevices": [
  {"name": "zram0", "type": "disk", "mountpoints": ["[SWAP]"]},
  {"name": "sda", "type": "disk", "mountpoints": [null], "children": [
    {"name": "sda1", "type": "part", "mountpoints": ["/"]},
    {"name": "sda2", "type": "part", "mountpoints": [null], "children": [
      {"name": "home_crypt", "type": "crypt", "mountpoints": ["/home"]}]}]}]})";

// A virtual machine's disk formatted whole, without partitions, as lsblk 2.38 prints it.
const std::string wholeDiskRoot = R"({
   "blockdevices": [
      {"name":"sr0", "type":"rom", "mountpoints":[null]},
      {"name":"vda", "type":"disk", "mountpoints":["/"]}
   ]
})";

// One row of the table: arrange prepares the reader, id picks the finding to compare, and the
// other findings of the same audit are ignored.
struct Case {
    const char* name;
    const char* id;
    std::function<void(FakeReader&)> arrange;
    State state;
    std::string evidence;
    // The key of the reason an unknown verdict gives; empty for the others.
    std::string reason = {};
};

TEST(SecurityAudit, EveryLinuxSourceIsClassifiedAsItsTableSays) {
    // Recognised good values pass and recognised bad ones ask for review. Whatever cannot be
    // interpreted is unknown and carries a reason key, so a source that fails never looks like a
    // setting that is off. File values are compared without their final newline, and evidence
    // shows them that way.
    const std::vector<Case> cases = {
        // Once lsblk names the device at "/", the evidence is its chain from the disk down.
        {"root on a crypt chain", "filevault",
         [](FakeReader& r) {
             // The chain leaves out the boot partition beside it, and prints the type as lsblk
             // gave it, in upper case.
             r.commands[lsblk] = {0, cryptRoot};
         },
         State::passed,
         "nvme0n1 disk \u2192 nvme0n1p3 part \u2192 nvme0n1p3_crypt CRYPT \u2192 vg-root lvm /"},
        {"root without crypt", "filevault",
         [](FakeReader& r) {
             // The encrypted /home below sda2 is not on the way from sda to sda1, so it changes
             // neither state nor evidence.
             r.commands[lsblk] = {0, plainRoot};
         },
         State::review, "sda disk \u2192 sda1 part /"},
        {"root on a whole disk", "filevault",
         [](FakeReader& r) {
             // With no partitions, the chain is the disk alone and has no arrow.
             r.commands[lsblk] = {0, wholeDiskRoot};
         },
         State::review, "vda disk /"},
        {"old lsblk mountpoint key", "filevault",
         [](FakeReader& r) {
             // Here the key is singular and holds one string instead of an array; both forms must
             // lead to the same reading.
             r.commands[lsblk] = {0, R"({"blockdevices":[{"name":"a","type":"crypt","mountpoint":"/"}]})"};
         },
         State::passed, "a crypt /"},
        {"no / listed", "filevault",
         [](FakeReader& r) {
             // An encrypted device somewhere says nothing about the root file system. With no
             // chain to show, the raw output becomes the evidence.
             r.commands[lsblk] = {0,
                                  R"({"blockdevices":[{"name":"a","type":"crypt","mountpoints":["/x"]}]})"};
         },
         State::unknown, R"({"blockdevices":[{"name":"a","type":"crypt","mountpoints":["/x"]}]})",
         "security.filevault.noRoot"},
        {"lsblk not JSON", "filevault",
         [](FakeReader& r) {
             // The text happens to resemble a valid chain but is not JSON, so it must not be taken
             // as one.
             r.commands[lsblk] = {0, "sda disk /"};
         },
         State::unknown, "sda disk /", "security.reason.unexpected"},
        {"lsblk failed", "filevault",
         [](FakeReader& r) {
             // The same output passes with status 0. Status 1 makes the verdict unknown, so the
             // content of a failed command is not believed.
             r.commands[lsblk] = {1, cryptRoot};
         },
         State::unknown, cryptRoot, "security.reason.status"},
        {"no lsblk", "filevault", [](FakeReader&) {}, State::unknown, "", "security.filevault.missing"},

        {"apparmor on", "gatekeeper", [](FakeReader& r) { r.files[apparmor] = "Y\n"; }, State::passed, "Y"},
        {"apparmor off wins over selinux", "gatekeeper",
         [](FakeReader& r) {
             // AppArmor gave a definite answer, so SELinux reading 1 cannot turn it into a pass.
             r.files[apparmor] = "N\n";
             r.files[selinux] = "1";
         },
         State::review, "N"},
        {"apparmor other text", "gatekeeper", [](FakeReader& r) { r.files[apparmor] = "yes"; },
         State::unknown, "yes", "security.reason.unexpected"},
        {"selinux enforcing", "gatekeeper", [](FakeReader& r) { r.files[selinux] = "1"; }, State::passed,
         "1"},
        {"selinux permissive", "gatekeeper", [](FakeReader& r) { r.files[selinux] = "0\n"; }, State::review,
         "0"},
        {"neither", "gatekeeper", [](FakeReader&) {}, State::unknown, "", "security.gatekeeper.none"},
        {"apparmor unreadable", "gatekeeper",
         [](FakeReader& r) {
             // An access error on the first source ends the check as failed. It does not fall
             // through to SELinux, which would have passed; only a missing file does that.
             r.files[selinux] = "1";
             r.failing[apparmor] =
                 std::make_exception_ptr(std::system_error(EACCES, std::generic_category()));
         },
         State::unknown, "", "security.reason.failed"},

        {"secure boot on", "sip", [](FakeReader& r) { r.files[secureBoot] = efiVariable(1); }, State::passed,
         "1"},
        {"secure boot off", "sip", [](FakeReader& r) { r.files[secureBoot] = efiVariable(0); }, State::review,
         "0"},
        {"secure boot odd value", "sip", [](FakeReader& r) { r.files[secureBoot] = efiVariable(7); },
         State::unknown, "7", "security.reason.unexpected"},
        {"secure boot short", "sip",
         [](FakeReader& r) { r.files[secureBoot] = std::string("\x06\x00\x00\x00", 4); }, State::unknown, "",
         "security.sip.unreadable"},
        {"no EFI", "sip", [](FakeReader&) {}, State::unknown, "", "security.sip.noEfi"},
        {"EFI without the variable", "sip", [](FakeReader& r) { r.present.insert("/sys/firmware/efi"); },
         State::unknown, "", "security.sip.unreadable"},

        {"ufw enabled", "firewall",
         [](FakeReader& r) {
             // The commented-out ENABLED=no is skipped, and the evidence is the deciding line
             // alone. In the next case the value is quoted, in mixed case and followed by a
             // comment, and still reads as no.
             r.files[ufw] = "# /etc/ufw/ufw.conf\n#ENABLED=no\nENABLED=yes\nLOGLEVEL=low\n";
         },
         State::passed, "ENABLED=yes"},
        {"ufw disabled", "firewall", [](FakeReader& r) { r.files[ufw] = "ENABLED=\"No\"  # off\n"; },
         State::review, "ENABLED=\"No\"  # off"},
        {"ufw without the key", "firewall",
         [](FakeReader& r) {
             // Once the ufw file exists it is the source that counts: without its key the verdict
             // is unknown, even though firewalld would answer that it is running.
             r.files[ufw] = "LOGLEVEL=low\n";
             r.commands[firewallCmd] = {0, "running"};
         },
         State::unknown, "", "security.firewall.noKey"},
        {"firewalld running", "firewall",
         [](FakeReader& r) {
             r.commands[firewallCmd] = {0, "running"};
         },
         State::passed, "running"},
        {"firewalld stopped, printed", "firewall",
         [](FakeReader& r) {
             // Status 252 is how firewall-cmd reports a daemon that is not running. It gives
             // review with this text or, as in the next case, with no output at all.
             r.commands[firewallCmd] = {252, "not running"};
         },
         State::review, "not running"},
        {"firewalld stopped, silent", "firewall",
         [](FakeReader& r) {
             r.commands[firewallCmd] = {252, ""};
         },
         State::review, ""},
        {"firewalld other failure", "firewall",
         [](FakeReader& r) {
             // Another non-zero status proves nothing about the firewall, so it is unknown and not
             // review.
             r.commands[firewallCmd] = {1, ""};
         },
         State::unknown, "", "security.reason.status"},
        {"no firewall installed", "firewall", [](FakeReader&) {}, State::unknown, "",
         "security.firewall.none"},

        {"upgrades on", "updates",
         [](FakeReader& r) {
             // Passing takes two things: the value 1 and the upgrade program being installed.
             r.commands[aptConfig] = {0, "APT::Periodic::Unattended-Upgrade \"1\";"};
             r.present.insert(unattended);
         },
         State::passed, "APT::Periodic::Unattended-Upgrade \"1\";"},
        {"upgrades on, tool missing", "updates",
         [](FakeReader& r) {
             // The setting alone does not pass, because the program it would start is absent.
             r.commands[aptConfig] = {0, "APT::Periodic::Unattended-Upgrade \"1\";"};
         },
         State::review, "APT::Periodic::Unattended-Upgrade \"1\";"},
        {"upgrades off", "updates",
         [](FakeReader& r) {
             // The program is present, so the value 0 is what leads to review.
             r.commands[aptConfig] = {0, "apt::periodic::unattended-upgrade \"0\";"};
             r.present.insert(unattended);
         },
         State::review, "apt::periodic::unattended-upgrade \"0\";"},
        {"no value", "updates",
         [](FakeReader& r) {
             // Success with no output means the option is not set, which is treated as off and not
             // as an unreadable source.
             r.commands[aptConfig] = {0, ""};
         },
         State::review, ""},
        {"other value", "updates",
         [](FakeReader& r) {
             // Only 0 and 1 are understood; a word in their place is reported as unexpected.
             r.commands[aptConfig] = {0, "APT::Periodic::Unattended-Upgrade \"always\";"};
             r.present.insert(unattended);
         },
         State::unknown, "APT::Periodic::Unattended-Upgrade \"always\";", "security.reason.unexpected"},
        {"apt-config failed", "updates",
         [](FakeReader& r) {
             r.commands[aptConfig] = {100, "E: bad"};
         },
         State::unknown, "E: bad", "security.reason.status"},
        {"no apt-config", "updates", [](FakeReader&) {}, State::unknown, "", "security.updates.none"},
        {"apt-config timed out", "updates",
         [](FakeReader& r) {
             // The stored answer would pass, but the reader throws before looking it up, so the
             // timeout alone decides and no evidence remains.
             r.commands[aptConfig] = {0, "APT::Periodic::Unattended-Upgrade \"1\";"};
             r.failing[aptConfig] = std::make_exception_ptr(BrivaneError(BrivaneError::Kind::readTimeout));
         },
         State::unknown, "", "security.reason.failed"},
    };
    for (const Case& c : cases) {
        auto reader = std::make_shared<FakeReader>();
        c.arrange(*reader);
        // Held by value because the report is a temporary that is gone after this statement; a
        // reference into it would dangle.
        const SecurityFinding finding = findingOf(auditWith(reader), c.id);
        EXPECT_EQ(finding.state, c.state) << c.name;
        EXPECT_EQ(finding.evidence, c.evidence) << c.name;
        EXPECT_EQ(finding.reasonKey, c.reason) << c.name;
    }
}

TEST(SecurityAudit, ToolChecksComeInOrderWithTheirKeysAndNoSettingsLinks) {
    auto reader = std::make_shared<FakeReader>();
    const auto report = auditWith(reader);
    // No source exists in this empty reader, yet each of the five checks still has its finding.
    ASSERT_EQ(report.findings.size(), 5U);
    const char* ids[] = {"filevault", "gatekeeper", "sip", "firewall", "updates"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(report.findings[i].id, ids[i]);
        EXPECT_EQ(report.findings[i].titleKey, std::string("security.") + ids[i]);
        EXPECT_EQ(report.findings[i].actionKey, std::string("security.") + ids[i] + ".action");
        EXPECT_EQ(report.findings[i].settingsURL, "");
    }
    EXPECT_FALSE(report.cancelled);
    // Each source is asked with its exact arguments, no shell.
    EXPECT_EQ(reader->asked.front(), "/usr/bin/lsblk -J -o NAME,TYPE,MOUNTPOINTS");
    EXPECT_NE(std::find(reader->asked.begin(), reader->asked.end(),
                        "/usr/bin/apt-config dump APT::Periodic::Unattended-Upgrade"),
              reader->asked.end());
    // This question is asked because the reader has no ufw file; with one, firewalld would not be
    // consulted.
    EXPECT_NE(std::find(reader->asked.begin(), reader->asked.end(), "/usr/bin/firewall-cmd --state"),
              reader->asked.end());
}

TEST(SecurityAudit, FolderFindingsGiveThePathAndItsPermissionBits) {
    test::TempTree tree;
    tree.folder("autostart");
    // Modes are set explicitly, since the process umask could otherwise change the expected bits.
    tree.chmod("autostart", 0755);
    tree.folder("open");
    // Mode 0757 differs from 0755 only in the write bit for others, and that one bit turns a pass
    // into a review.
    tree.chmod("open", 0757);
    tree.folder("target");
    tree.chmod("target", 0777);
    tree.symlink("link", "target");
    const std::vector<platform::FileUrl> folders = {tree.url("autostart"), tree.url("open"), tree.url("link"),
                                                    tree.url("missing")};
    const auto report = SecurityAuditEngine(std::make_shared<FakeReader>(), folders).audit();
    ASSERT_EQ(report.findings.size(), 9U);
    // Indices 0 to 4 are the tool checks; the folders follow from 5 in the order they were passed
    // in.
    const auto& autostart = report.findings[5];
    EXPECT_EQ(autostart.id, tree.path("autostart"));
    EXPECT_EQ(autostart.titleKey, "security.permissions");
    EXPECT_EQ(autostart.state, State::passed);
    // Evidence is the path, a middle dot and the permission bits in octal.
    EXPECT_EQ(autostart.evidence, tree.path("autostart") + " \u00B7 755");
    EXPECT_EQ(autostart.actionKey, "security.permissions.action");
    EXPECT_EQ(report.findings[6].state, State::review);
    EXPECT_EQ(report.findings[6].evidence, tree.path("open") + " \u00B7 757");
    // A symbolic link is judged by its own bits (0777 on Linux), not its target's.
    EXPECT_EQ(report.findings[7].state, State::review);
    EXPECT_EQ(report.findings[7].evidence, tree.path("link") + " \u00B7 777");
    const auto& missing = report.findings[8];
    EXPECT_EQ(missing.state, State::unknown);
    // Without readable bits the evidence is the path alone, and the action key differs from that
    // of a folder that could be judged.
    EXPECT_EQ(missing.evidence, tree.path("missing"));
    EXPECT_EQ(missing.actionKey, "security.permissions.unknown");
}

TEST(SecurityAudit, TheAuditedFoldersAreTheSystemsAndTheHomesAutostart) {
    const auto folders = SecurityAuditEngine::auditedFolders(platform::FileUrl::fromPath("/home/ana"));
    ASSERT_EQ(folders.size(), 4U);
    EXPECT_EQ(folders[0].path(), "/usr/share/applications");
    EXPECT_EQ(folders[1].path(), "/etc/xdg/autostart");
    EXPECT_EQ(folders[2].path(), "/etc/systemd/system");
    // Only this last folder is derived from the home directory passed in.
    EXPECT_EQ(folders[3].path(), "/home/ana/.config/autostart");
}

TEST(SecurityAudit, ACancellationBeforeTheStartLeavesOnlyTheFolderFindings) {
    auto reader = std::make_shared<FakeReader>();
    // An answer that would pass is ready, so the missing finding below is due to the cancellation
    // and not to a missing tool.
    reader->commands[lsblk] = {0, cryptRoot};
    std::stop_source source;
    source.request_stop();
    const auto report = SecurityAuditEngine(reader, SecurityAuditEngine::auditedFolders(
                                                        platform::FileUrl::fromPath("/nonexistent-home")))
                            .audit(source.get_token());
    EXPECT_TRUE(report.cancelled);
    // No question at all was asked: the stop is noticed before the first check begins.
    EXPECT_TRUE(reader->asked.empty());
    ASSERT_EQ(report.findings.size(), 4U);
    EXPECT_EQ(report.findings[0].id, "/usr/share/applications");
    EXPECT_EQ(report.findings[3].id, "/nonexistent-home/.config/autostart");
    // This home does not exist on the machine, so its state is predictable; the states of the
    // three system folders are not asserted.
    EXPECT_EQ(report.findings[3].state, State::unknown);
}

TEST(SecurityAudit, ACancellationDuringACheckEndsItUnknownAndSkipsTheRest) {
    auto reader = std::make_shared<FakeReader>();
    reader->commands[lsblk] = {0, cryptRoot};
    reader->files[apparmor] = "Y";
    std::stop_source source;
    // The source is a local of this test, so the reader borrows it only while the audit below
    // runs.
    reader->cancelOnFirstQuestion = &source;
    // The reader's cancellation error for the check in flight.
    reader->failing[lsblk] = std::make_exception_ptr(platform::CancellationError());
    const auto report = SecurityAuditEngine(reader, {}).audit(source.get_token());
    EXPECT_TRUE(report.cancelled);
    // The interrupted check keeps its finding, while the four after it are not even listed,
    // although the AppArmor file had an answer ready.
    ASSERT_EQ(report.findings.size(), 1U);
    EXPECT_EQ(report.findings[0].id, "filevault");
    EXPECT_EQ(report.findings[0].state, State::unknown);
    // The error came in place of the command's output, so there is nothing to show.
    EXPECT_EQ(report.findings[0].evidence, "");
}

TEST(SecurityAudit, ApplicationSignaturesAreAlwaysUnknown) {
    // An ordinary Linux program and a macOS bundle path get the same answer, so a caller must not
    // expect a pass or a review from this method.
    EXPECT_EQ(SecurityAuditEngine::verifyApplication(platform::FileUrl::fromPath("/usr/bin/ls")),
              State::unknown);
    EXPECT_EQ(SecurityAuditEngine::verifyApplication(platform::FileUrl::fromPath("/Applications/Safari.app")),
              State::unknown);
}

} // namespace
} // namespace brivane
