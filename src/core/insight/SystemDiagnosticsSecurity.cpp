/*
 * Checks the machine's protection settings and the permissions of a few folders, and collects the
 * answers in one report. SecurityAuditEngine::audit walks a fixed table of checks, each of which
 * asks the reader for a tool's output or a file and returns a Verdict, and then adds a finding for
 * each configured folder. A check may throw: audit turns the exception into an unknown verdict, so
 * one failure does not end the run. An unknown verdict from the table ends up with a reason, while
 * a passed or review one carries none. The engine keeps no state between audits beyond its reader
 * and folder list.
 */
#include "core/insight/SystemDiagnostics.h"
#include "core/records/BrivaneError.h"
#include "core/records/Json.h"
#include "core/records/Models.h"
#include "platform/Cancellation.h"
#include "platform/HomeDirectory.h"

#include <cstdio>
#include <functional>
#include <system_error>
#include <utility>

namespace brivane {
namespace {

constexpr const char* lsblkTool = "/usr/bin/lsblk";
constexpr const char* apparmorEnabledFile = "/sys/module/apparmor/parameters/enabled";
constexpr const char* selinuxEnforceFile = "/sys/fs/selinux/enforce";
// The file system of EFI variables names each file by the variable's name, a hyphen and its vendor
// GUID, so the GUID belongs to the path.
constexpr const char* secureBootVariable =
    "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char* ufwConfiguration = "/etc/ufw/ufw.conf";
constexpr const char* firewallCmdTool = "/usr/bin/firewall-cmd";
// firewall-cmd's exit status when firewalld is not running (it prints "not running" to standard error).
constexpr int firewallCmdNotRunning = 252;
constexpr const char* aptConfigTool = "/usr/bin/apt-config";
// Serves both as the argument that narrows apt-config's dump and as the key aptValue looks for in
// it.
constexpr const char* unattendedUpgradeKey = "APT::Periodic::Unattended-Upgrade";
constexpr const char* unattendedUpgradeTool = "/usr/bin/unattended-upgrade";

constexpr const char* efiFolder = "/sys/firmware/efi";

// What one check returns to audit. The reason is a view that owns nothing, so it must refer to
// text that outlives the verdict, such as the engine's constants.
struct Verdict {
    SecurityFindingState state = SecurityFindingState::unknown;
    std::string evidence;
    // Why an unknown verdict is unknown; empty: the answer is none that the check knows.
    std::string_view reason{};
};

using Engine = SecurityAuditEngine;

using State = SecurityFindingState;

// Changes ASCII letters alone, so the result does not depend on the locale and other bytes pass
// through untouched.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The state of an answer that must be exactly one of two texts (compared lower-cased).
State oneOf(std::string_view text, std::string_view passed, std::string_view review) {
    // Just the answer is lowered, so both expected texts must be given in lower case. The match is
    // exact: a stray space or newline in the text makes the state unknown.
    const std::string value = lowered(text);
    if (value == passed) {
        return State::passed;
    }
    if (value == review) {
        return State::review;
    }
    return State::unknown;
}

// The device mounted at "/", once found: its chain from the top down as "NAME TYPE" pieces.
struct RootDevice {
    std::vector<std::string> chain;
};

// A missing key and a value that is not a string, such as null, both read as empty text.
std::string textField(const Json& node, const char* key) {
    const Json* value = json::find(node, key);
    return value != nullptr && value->is_string() ? value->get_ref<const std::string&>() : std::string();
}

// Whether `node` or one of its descendants is mounted at "/"; `chain` holds the devices from the top
// down to `node`'s parent. The answer is set once "/" is found.
void findRoot(const Json& node, std::vector<std::string> chain, std::optional<RootDevice>& root) {
    // Once a root is recorded the remaining calls return at once, so the first match in document
    // order wins.
    if (!node.is_object() || root) {
        return;
    }
    const std::string type = textField(node, "type");
    std::string piece = textField(node, "name");
    // The type goes last, where isCryptPiece looks for it: name "sda2" and type "part" give "sda2
    // part". Without a name the piece is the type alone.
    if (!type.empty()) {
        piece += piece.empty() ? type : " " + type;
    }
    chain.push_back(std::move(piece));
    // Accepts both shapes, a single string or a list. Entries that are not strings, such as the
    // null of an unmounted device, are passed over.
    const auto mountedAtRoot = [](const Json* points) {
        if (points == nullptr) {
            return false;
        }
        if (points->is_string()) {
            return points->get_ref<const std::string&>() == "/";
        }
        if (points->is_array()) {
            for (const Json& point : *points) {
                if (point.is_string() && point.get_ref<const std::string&>() == "/") {
                    return true;
                }
            }
        }
        return false;
    };
    // lsblk names the list "mountpoints"; versions before 2.37 gave one "mountpoint".
    if (mountedAtRoot(json::find(node, "mountpoints")) || mountedAtRoot(json::find(node, "mountpoint"))) {
        // The chain already ends with this node, as its piece was added above.
        root.emplace();
        root->chain = std::move(chain);
        return;
    }
    if (const Json* children = json::find(node, "children"); children != nullptr && children->is_array()) {
        // The chain is passed by value, so each child extends its own copy and siblings do not
        // appear in each other's path.
        for (const Json& child : *children) {
            findRoot(child, chain, root);
        }
    }
}

// Whether a piece "NAME TYPE" of a chain names a crypt device.
bool isCryptPiece(std::string_view piece) {
    // Judges by the last word, so "crypt-data part" is not taken for an encrypted device while
    // "luks-1 crypt" is. A piece without a space is compared whole.
    const std::size_t space = piece.rfind(' ');
    return lowered(space == std::string_view::npos ? piece : piece.substr(space + 1)) == "crypt";
}

Verdict diskEncryption(DiagnosticCommandReading& reader, const std::stop_token& stop) {
    const CommandObservation observation =
        reader.read(lsblkTool, {"-J", "-o", "NAME,TYPE,MOUNTPOINTS"}, stop);
    // Starts as the verdict for a failed run and is adjusted step by step. Until a root device is
    // found, the raw output stays as evidence, so each early return below is already complete.
    Verdict verdict{State::unknown, observation.output, Engine::reasonStatus};
    if (observation.status != 0) {
        return verdict;
    }
    // From here on the tool has succeeded, and what can still go wrong is the form of its answer.
    verdict.reason = Engine::reasonUnexpected;
    if (observation.output.empty()) {
        return verdict;
    }
    std::optional<RootDevice> root;
    try {
        const Json document = json::parse(observation.output);
        if (const Json* devices = document.is_object() ? json::find(document, "blockdevices") : nullptr;
            devices != nullptr && devices->is_array()) {
            for (const Json& device : *devices) {
                findRoot(device, {}, root);
            }
        }
    } catch (const DecodingError&) {
        return verdict;
    }
    if (!root) {
        verdict.reason = Engine::reasonNoRootDevice;
        return verdict;
    }
    bool crypted = false;
    std::string chain;
    // One crypt layer anywhere between the disk and "/" is enough; encrypted devices outside this
    // chain do not count. The pieces "sda disk", "sda2 part" and "luks-1 crypt" give the evidence
    // "sda disk → sda2 part → luks-1 crypt /" and the state passed.
    for (const std::string& piece : root->chain) {
        crypted = crypted || isCryptPiece(piece);
        chain += chain.empty() ? piece : " \u2192 " + piece;
    }
    verdict.state = crypted ? State::passed : State::review;
    verdict.evidence = chain + " /";
    verdict.reason = {};
    return verdict;
}

// AppArmor's file is asked first and, if present, settles the answer; SELinux is consulted when
// that file is absent. A text that is neither expected value leaves the state unknown with no
// reason, and audit then supplies the general one.
Verdict applicationConfinement(DiagnosticCommandReading& reader, const std::stop_token& stop) {
    if (auto apparmor = reader.readFile(apparmorEnabledFile, stop)) {
        const CommandObservation text = CommandObservation::fromOutput(0, *apparmor);
        return {oneOf(text.output, "y", "n"), text.output};
    }
    if (auto selinux = reader.readFile(selinuxEnforceFile, stop)) {
        const CommandObservation text = CommandObservation::fromOutput(0, *selinux);
        return {oneOf(text.output, "1", "0"), text.output};
    }
    return {State::unknown, {}, Engine::reasonNoConfinement};
}

Verdict secureBoot(DiagnosticCommandReading& reader, const std::stop_token& stop) {
    const auto variable = reader.readFile(secureBootVariable, stop);
    if (!variable) {
        // Without EFI there is no Secure Boot to ask about.
        return {State::unknown,
                {},
                reader.exists(efiFolder, stop) ? Engine::reasonNoSecureBootVariable : Engine::reasonNoEfi};
    }
    // Four bytes of attributes, then the one-byte value.
    if (variable->size() < 5) {
        // Guards the read of the fifth byte below; a truncated variable is reported like an absent
        // one.
        return {State::unknown, {}, Engine::reasonNoSecureBootVariable};
    }
    // Made unsigned so that a byte above 127 shows as a positive number in the evidence. A fifth
    // byte of 1 gives passed, 0 gives review, and anything else stays unknown with its number
    // shown.
    const auto value = static_cast<unsigned char>((*variable)[4]);
    const State state = value == 1 ? State::passed : value == 0 ? State::review : State::unknown;
    return {state, std::to_string(value)};
}

// The value of the last "ENABLED=" line of ufw's configuration (a shell-style file), with its line as
// evidence; nothing when the file has no such line.
std::optional<std::pair<std::string, std::string>> ufwEnabled(std::string_view content) {
    std::optional<std::pair<std::string, std::string>> found;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        const CommandObservation trimmed = CommandObservation::fromOutput(0, line);
        const std::string& text = trimmed.output;
        // The match is case-sensitive and at the start of the line, so a commented-out
        // "#ENABLED=yes" is not taken as a setting.
        if (text.compare(0, 8, "ENABLED=") != 0) {
            continue;
        }
        std::string value = text.substr(8);
        // The comment has to go before the quotes are examined, since they are removed just when
        // they are the first and last characters. From ENABLED="yes" # on, the cut leaves the
        // quoted word, and then yes.
        if (const std::size_t comment = value.find('#'); comment != std::string::npos) {
            value.erase(comment);
        }
        value = CommandObservation::fromOutput(0, value).output;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // Replaces any earlier match, as a later assignment in a shell file overrides the one
        // before it.
        found.emplace(value, text);
    }
    return found;
}

Verdict firewall(DiagnosticCommandReading& reader, const std::stop_token& stop) {
    // With SystemDiagnosticCommandReader, nothing is returned just for a file that does not exist.
    // One that exists but cannot be read throws, so firewalld is not asked in its place.
    if (auto configuration = reader.readFile(ufwConfiguration, stop)) {
        auto enabled = ufwEnabled(*configuration);
        if (!enabled) {
            return {State::unknown, {}, Engine::reasonNoUfwSetting};
        }
        return {oneOf(enabled->first, "yes", "no"), enabled->second};
    }
    CommandObservation observation;
    try {
        observation = reader.read(firewallCmdTool, {"--state"}, stop);
    } catch (const std::system_error& error) {
        // Neither firewall was found: there is no ufw configuration and no firewall-cmd to launch.
        // Other errors go on to audit, which reports them as a failed check.
        if (error.code() == std::errc::no_such_file_or_directory) {
            return {State::unknown, {}, Engine::reasonNoFirewall};
        }
        throw;
    }
    const std::string answer = lowered(observation.output);
    // Both the exit status and the text must agree before the check passes.
    if (observation.status == 0 && answer == "running") {
        return {State::passed, observation.output};
    }
    // The tool's standard error is discarded when it runs, so a stopped firewalld may show up as
    // its exit status with no text at all.
    if (answer == "not running" || (observation.status == firewallCmdNotRunning && answer.empty())) {
        return {State::review, observation.output};
    }
    // A failing status is itself the reason; otherwise the reason is left empty and audit reports
    // an unexpected answer.
    return {State::unknown, observation.output,
            observation.status != 0 ? Engine::reasonStatus : std::string_view()};
}

// The value of the key in apt-config's dump ("APT::Periodic::Unattended-Upgrade "1";"), nothing when
// the dump does not hold the key.
std::optional<std::string> aptValue(std::string_view dump, std::string_view key) {
    // The space after the key keeps longer keys that merely begin with it from matching. Case is
    // ignored on both sides.
    const std::string prefix = lowered(key) + " ";
    while (!dump.empty()) {
        const std::size_t end = dump.find('\n');
        const std::string line = CommandObservation::fromOutput(0, dump.substr(0, end)).output;
        dump = end == std::string_view::npos ? std::string_view() : dump.substr(end + 1);
        if (!lowered(line).starts_with(prefix)) {
            continue;
        }
        std::string value =
            CommandObservation::fromOutput(0, std::string_view(line).substr(prefix.size())).output;
        // The semicolon is taken off first, because the closing quote is last just after that:
        // "1"; becomes "1" and then the bare 1. The first line with the key decides.
        if (!value.empty() && value.back() == ';') {
            value.pop_back();
        }
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return std::nullopt;
}

Verdict automaticUpdates(DiagnosticCommandReading& reader, const std::stop_token& stop) {
    const CommandObservation observation = reader.read(aptConfigTool, {"dump", unattendedUpgradeKey}, stop);
    Verdict verdict{State::unknown, observation.output, Engine::reasonStatus};
    if (observation.status != 0) {
        return verdict;
    }
    // The run succeeded, so an unknown state now means a value not handled below, for which audit
    // fills in the reason.
    verdict.reason = {};
    const auto value = aptValue(observation.output, unattendedUpgradeKey);
    // A key missing from the dump is treated like an explicit "0": updates are not switched on.
    if (!value || *value == "0") {
        verdict.state = State::review;
    } else if (*value == "1") {
        // The setting has no effect without the program that carries it out, so both must be
        // present to pass.
        verdict.state = reader.exists(unattendedUpgradeTool, stop) ? State::passed : State::review;
    }
    return verdict;
}

// One row of the table. The id also forms the title key of the finding, "security." followed by
// the id.
struct ToolCheck {
    const char* id;
    const char* actionKey;
    Verdict (*run)(DiagnosticCommandReading&, const std::stop_token&);
    // The reason given when the check's tool is not installed (its launch finds no file).
    std::string_view missingTool;
};

// Findings appear in this order. The ids are fixed keys and do not name the mechanism examined:
// "gatekeeper" runs applicationConfinement and "sip" runs secureBoot. Those two read files and
// launch no tool, so they have no missing-tool reason.
constexpr ToolCheck toolChecks[] = {
    {"filevault", "security.filevault.action", diskEncryption, Engine::reasonNoLsblk},
    {"gatekeeper", "security.gatekeeper.action", applicationConfinement, {}},
    {"sip", "security.sip.action", secureBoot, {}},
    {"firewall", "security.firewall.action", firewall, Engine::reasonNoFirewall},
    {"updates", "security.updates.action", automaticUpdates, Engine::reasonNoAptConfig},
};

// Begins as a complete unknown finding, which is what the caller gets if the folder cannot be
// examined. The exception is absorbed here because audit calls this outside its own try block.
SecurityFinding folderFinding(const platform::FileUrl& folder) {
    SecurityFinding finding{
        folder.path(), std::string(SecurityAuditEngine::permissionsTitleKey),   State::unknown,
        folder.path(), std::string(SecurityAuditEngine::permissionsUnknownKey), {}};
    try {
        const FileIdentity identity = FileIdentity::read(folder);
        char bits[8];
        // The mask leaves at most three octal digits, which fit the buffer with their terminator.
        std::snprintf(bits, sizeof bits, "%o", static_cast<unsigned>(identity.mode & 0777));
        // The bit tested is write permission for others. Mode 775 passes because its last digit,
        // 5, lacks that bit; 777 has it and gives review.
        finding.state = (identity.mode & 0002) != 0 ? State::review : State::passed;
        finding.evidence = folder.path() + " \u00B7 " + bits;
        finding.actionKey = std::string(SecurityAuditEngine::permissionsActionKey);
    } catch (const std::exception&) {
        // Missing or not examinable: unknown, with the path alone as evidence.
    }
    return finding;
}

} // namespace

// Places from which applications or services are offered or started: three shared by the whole
// system and one in the given home folder.
std::vector<platform::FileUrl> SecurityAuditEngine::auditedFolders(const platform::FileUrl& home) {
    return {
        platform::FileUrl::fromPath("/usr/share/applications"),
        platform::FileUrl::fromPath("/etc/xdg/autostart"),
        platform::FileUrl::fromPath("/etc/systemd/system"),
        home.appending(".config").appending("autostart"),
    };
}

SecurityAuditEngine::SecurityAuditEngine(std::shared_ptr<DiagnosticCommandReading> reader)
    : SecurityAuditEngine(std::move(reader), auditedFolders(platform::homeDirectory())) {}

// Takes the folders as given, and an empty list simply adds no folder findings. The reader must
// not be null, since audit dereferences it.
SecurityAuditEngine::SecurityAuditEngine(std::shared_ptr<DiagnosticCommandReading> reader,
                                         std::vector<platform::FileUrl> folders)
    : reader_(std::move(reader)), folders_(std::move(folders)) {}

SecurityAuditReport SecurityAuditEngine::audit(const std::stop_token& stop) const {
    SecurityAuditReport report;
    for (const ToolCheck& check : toolChecks) {
        // A stop between checks leaves the remaining ones out of the report, while the folders
        // below are still examined. A check interrupted while running is kept, as unknown.
        if (stop.stop_requested()) {
            break;
        }
        Verdict verdict;
        try {
            verdict = check.run(*reader_, stop);
        } catch (const std::system_error& error) {
            // A tool that is not installed, or a source that could not be read, leaves the check
            // unknown, without evidence.
            const bool missing =
                error.code() == std::errc::no_such_file_or_directory && !check.missingTool.empty();
            verdict = {State::unknown, {}, missing ? check.missingTool : Engine::reasonFailed};
        } catch (...) {
            // A limit, a timeout or a cancellation: the same.
            verdict = {State::unknown, {}, Engine::reasonFailed};
        }
        std::string reason;
        // An empty reason on an unknown verdict means the answer was not one the check recognises,
        // so the general reason is put in here. For the other states the reason stays empty.
        if (verdict.state == State::unknown) {
            reason =
                verdict.reason.empty() ? std::string(Engine::reasonUnexpected) : std::string(verdict.reason);
        }
        report.findings.push_back(SecurityFinding{check.id,
                                                  std::string("security.") + check.id,
                                                  verdict.state,
                                                  std::move(verdict.evidence),
                                                  check.actionKey,
                                                  {},
                                                  std::move(reason)});
    }
    for (const platform::FileUrl& folder : folders_) {
        report.findings.push_back(folderFinding(folder));
    }
    report.date = platform::Date::now();
    // Read at the very end, so a stop that arrives after the last check still marks the report as
    // cancelled.
    report.cancelled = stop.stop_requested();
    return report;
}

SecurityFindingState SecurityAuditEngine::verifyApplication(const platform::FileUrl&,
                                                            const std::stop_token&) {
    return SecurityFindingState::unknown;
}

} // namespace brivane
