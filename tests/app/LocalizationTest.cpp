/*
 * Holds the translation table to the rest of the program from two directions. One test compares
 * the table's keys with a hand-kept list; another reads the source tree, collects the English
 * sentences written there and demands a Spanish text for them. The remaining tests pin down lookup
 * itself: system errors with the system's own words in parentheses, the choice of language from
 * the stored setting and the system's list, keys that are not in the table, and lookups through
 * the user's stored defaults. That last test installs process-wide defaults and has to remove them
 * again.
 */
#include "app/Localization.h"
#include "core/records/BrivaneError.h"
#include "core/rules/TrashPurgePolicy.h"

#include "app/AppDefaults.h"
#include "support/TempTree.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace brivane::app {
namespace {

// Every key the program looks up: the interface's keys, the raw values of the pages and of the core's
// enumerations, and the English messages of the core and of SQLite.
const std::vector<std::string_view> requiredKeys{
    "access.title",
    "access.description",
    "access.step1",
    "access.step2",
    "access.step3",
    "access.manual",
    "access.findApp",
    "access.check",
    "access.continue",
    "access.manage",
    "access.status.restricted",
    "access.status.sampledLocationsAccessible",
    "access.status.unverified",
    "analyze.again",
    "apps.empty",
    "apps.detail",
    "apps.load",
    "apps.associated",
    "apps.note",
    "cache.index.title",
    "cache.index.detail",
    "cache.index.clear",
    "cache.index.confirm",
    "choose.folders.detail",
    "choose.detail",
    "cleanup.action",
    "cleanup.real",
    "cleanup.interrupted",
    "cleanup.progress",
    "cleanup.step.record",
    "cleanup.step.read",
    "cleanup.step.check",
    "confirm.dryRun.on",
    "confirm.dryRun.off",
    "cleanup.done",
    "cleanup.simulated",
    "clear.selection",
    "confirm.title",
    "confirm.detail",
    "confirm.dry",
    "confirm.review",
    "confirm.ack",
    "confirm.run",
    "confirm.simulate",
    "coverage.examined",
    "coverage.denied",
    "coverage.excluded",
    "coverage.permissions",
    "dryrun.detail",
    "duplicate.note",
    "duplicate.none",
    "duplicate.deep",
    "duplicate.limit",
    "estimate.note",
    "file.missing",
    "filter.unused",
    "filter.days",
    "filter.unused.note",
    "filter.reset",
    "filter.clearGroup",
    "filter.more",
    "filter.matches",
    "filter.counting",
    "filter.empty",
    "filter.empty.detail",
    "filter.category",
    "filter.type",
    "filter.size",
    "filter.location",
    "filter.group",
    "folder.files",
    "folder.limit",
    "folders.detail",
    "group.none",
    "group.page",
    "guided.subtitle",
    "guided.suggestions",
    "guided.explore",
    "guided.choose",
    "history.pendingActions",
    "history.chart",
    "history.empty",
    "history.detail",
    "history.scan",
    "history.cleanup",
    "history.showTrash",
    "history.restore",
    "intelligence.detail",
    "issues.limit",
    "kind.document",
    "kind.image",
    "kind.video",
    "kind.audio",
    "kind.archive",
    "kind.code",
    "kind.other",
    "last.simulation",
    "last.trash",
    "last.scan",
    "measured.note",
    "measurement.unavailable",
    "menu.open",
    "menu.quit",
    "mode.simulation",
    "mode.trash",
    "no.match",
    "operation.trashed.noPurge",
    "operation.purged",
    "operation.simulated",
    "operation.trashed",
    "opportunity.projectBuild",
    "opportunity.pythonBytecode",
    "opportunity.aiModel",
    "opportunity.aiCache",
    "opportunity.appCache",
    "opportunity.containerCache",
    "opportunity.editorCache",
    "opportunity.toolCache",
    "opportunity.oldLogs",
    "opportunity.potential",
    "opportunity.total.note",
    "opportunity.selectGroup",
    "opportunity.explanation",
    "opportunity.empty",
    "opportunity.estimate",
    "opportunity.shared",
    "opportunity.review",
    "opportunity.filtered",
    "opportunity.diagnostics",
    "opportunity.npm",
    "opportunity.pip",
    "opportunity.brew",
    "opportunity.xcode",
    "opportunity.node",
    "opportunity.unity",
    "opportunity.godot",
    "opportunity.duplicates",
    "opportunity.installers",
    "opportunity.large",
    "opportunity.regenerable",
    "opportunity.manual",
    "outcome.incomplete",
    "outcome.running",
    "outcome.simulated",
    "outcome.simulated.detail",
    "outcome.trashed",
    "outcome.purged",
    "outcome.unchanged",
    "outcome.trash.detail",
    "partial.detail",
    "performance.processes",
    "performance.processes.note",
    "performance.title",
    "performance.detail",
    "performance.plan",
    "performance.memory.critical",
    "performance.memory.advice",
    "performance.thermal.high",
    "performance.thermal.advice",
    "performance.disk.low",
    "performance.disk.advice",
    "performance.login.advice",
    "performance.activity",
    "performance.storage",
    "performance.login",
    "performance.updates",
    "performance.energy",
    "performance.diskUtility",
    "performance.scope",
    "performance.memory",
    "performance.compressed",
    "performance.thermal",
    "performance.cpu.detail",
    "performance.swap.detail",
    "performance.compressed.detail",
    "performance.thermal.detail",
    "performance.disk.detail",
    "performance.loading",
    "privacy.detail",
    "purge.action",
    "purge.title",
    "purge.warning",
    "purge.scope",
    "purge.ack",
    "purge.confirm",
    "purge.progress",
    "reason.projectBuild",
    "reason.pythonBytecode",
    "reason.aiModel",
    "reason.appCache",
    "reason.toolCache",
    "reason.agedLog",
    "reason.pip",
    "reason.brew",
    "reason.incomplete",
    "reason.unity",
    "reason.godot",
    "reason.project",
    "reason.npm",
    "reason.node",
    "reason.node.unknown",
    "reason.dev.unknown",
    "reason.application",
    "reason.analysisOnly",
    "reason.cloud",
    "reason.unclassified",
    "reason.protected",
    "reason.diagnostic",
    "reason.sourcePackages",
    "reason.derived",
    "reason.cache",
    "reason.log",
    "reason.installer",
    "reason.personal",
    "reason.duplicate",
    "receipt.export",
    "receipt.redacted",
    "receipt.redacted.detail",
    "receipt.withPaths",
    "receipt.private.warning",
    "receipt.continue",
    "receipt.saving",
    "receipt.saved",
    "recommend.diagnostics",
    "recommend.caches",
    "recommend.downloads",
    "recommend.duplicates",
    "recommend.developer",
    "recommend.protected",
    "recommend.personal",
    "scan.scope",
    "scan.empty",
    "scan.empty.detail",
    "scan.progress",
    "scope.disk",
    "scope.junk",
    "scope.folders",
    "security.dependencies.loading",
    "security.signatures.loading",
    "security.loading",
    "security.permissions.unknown",
    "security.dependencies.noPackages",
    "security.dependencies.title",
    "security.dependencies.detail",
    "security.dependencies.consent",
    "security.dependencies.run",
    "security.dependencies.scanFirst",
    "security.dependencies.manifests",
    "security.dependencies.omitted",
    "security.dependencies.packages",
    "security.dependencies.noMatches",
    "security.dependencies.scope",
    "security.title",
    "security.detail",
    "security.run",
    "security.review",
    "security.filevault",
    "security.filevault.action",
    "security.gatekeeper",
    "security.gatekeeper.action",
    "security.sip",
    "security.sip.action",
    "security.firewall",
    "security.firewall.action",
    "security.updates",
    "security.updates.action",
    "security.permissions",
    "security.permissions.action",
    "security.state.passed",
    "security.state.review",
    "security.state.unknown",
    "security.state.information",
    "security.signatures",
    "security.signatures.detail",
    "security.signatures.run",
    "security.scope",
    "security.advisories",
    "select.assisted",
    "selected.single",
    "selection.batch",
    "selection.limit",
    "selection.note",
    "settings.integration",
    "settings.menuBar",
    "settings.login",
    "settings.login.approval",
    "settings.discovery",
    "settings.hidden",
    "settings.large.minimum",
    "settings.unused",
    "settings.exclusions",
    "settings.exclusions.add",
    "settings.title",
    "settings.permissions",
    "settings.fda",
    "settings.limits",
    "settings.reset",
    "settings.reset.lost",
    "instance.running",
    // The labels and the replace question of the folder and save dialogs.
    "ui.panel.save",
    "ui.panel.lookIn",
    "ui.panel.fileName",
    "ui.panel.fileType",
    "ui.panel.folders",
    "ui.panel.replace",
    "ui.panel.replace.action",
    "simulate.cleanup",
    "sort.disk",
    "sort.largest",
    "storage.detail",
    "system.title",
    "system.detail",
    "system.accessible",
    "system.official",
    "system.protected",
    "system.purgeable",
    "system.unknown",
    "system.open",
    "system.capacity",
    "thermal.0",
    "thermal.1",
    "thermal.2",
    "thermal.3",
    "trash.manage",
    "trash.pending",
    "ui.file.lastAccess",
    "ui.file.noAccessDate",
    "ui.file.modified",
    "ui.loading.metrics",
    "ui.storage.stale",
    "ui.opportunity.impact.short",
    "ui.large.subtitle",
    "ui.apps.partial",
    "ui.file.one",
    "ui.match.one",
    "ui.selected.one",
    "ui.select.file",
    "ui.confirm.files",
    "ui.loading.refresh",
    "ui.confirm.impact",
    "ui.loading.start",
    "ui.loading.start.detail",
    "ui.loading.organizing",
    "ui.loading.selection",
    "ui.loading.cache.clear",
    "ui.loading.cache.clear.detail",
    "ui.loading.cache",
    "ui.loading.apps",
    "ui.loading.apps.detail",
    "ui.loading.history",
    "ui.loading.results",
    "ui.loading.results.detail",
    "ui.loading.opportunities",
    "ui.loading.opportunities.detail",
    "ui.loading.folders",
    "ui.summary.recreatable",
    "ui.summary.recreatable.detail",
    "ui.summary.manual",
    "ui.summary.manual.detail",
    "ui.summary.protected",
    "ui.summary.protected.detail",
    "ui.scan.title",
    "ui.scan.detail",
    "ui.scan.organizing.detail",
    "ui.scan.cannotStop",
    "ui.scan.cannotStop.detail",
    "ui.scan.examined",
    "ui.scan.read",
    "ui.scan.logical.note",
    "ui.select.review",
    "ui.chooseCleanup.title",
    "ui.chooseCleanup.detail",
    "ui.chooseCleanup.noDelete",
    "ui.scan.elapsed",
    "ui.scan.results.wait",
    "ui.scan.results.wait.detail",
    "ui.scan.mode",
    "ui.stopping",
    "ui.selection.detail",
    "ui.selection.empty",
    "ui.selection.persistent",
    "ui.cleanup.checking",
    "ui.cleanup.details",
    "ui.opportunities.empty",
    "ui.estimate.short",
    "ui.less",
    "ui.how.estimated",
    "ui.group.recreatable.detail",
    "ui.group.manual.detail",
    "ui.opportunities.all",
    "ui.hidden.included",
    "ui.opportunity.impact",
    "ui.results.empty.detail",
    "ui.results.subtitle",
    "ui.filters",
    "ui.filter.risk",
    "ui.coverage",
    "ui.results.error",
    "ui.retry",
    "ui.duplicate.keep",
    "ui.column.file",
    "ui.column.review",
    "ui.column.size",
    "ui.column.date",
    "ui.select.visible",
    "ui.simulation.active",
    "ui.simulation.label",
    "ui.home.subtitle",
    "ui.last.simulation",
    "ui.last.trash",
    "ui.history.open",
    "ui.history.pending",
    "ui.home.results",
    "ui.results.open",
    "ui.folders.explore",
    "ui.home.first.title",
    "ui.home.first.detail",
    "ui.home.step.scan",
    "ui.home.step.review",
    "ui.home.step.clean",
    "ui.home.scan.title",
    "ui.home.scan.running",
    "ui.local.ready",
    "ui.risk.assisted",
    "ui.risk.review",
    "ui.risk.protected",
    "ui.scan.junk.action",
    "ui.scan.full.action",
    "ui.scan.junk.detail",
    "ui.disk.availableNow",
    "ui.disk.capacity",
    "ui.disk.measurement",
    "ui.runtime.title",
    "ui.runtime.summary",
    "ui.runtime.manage",
    "ui.runtime.detail",
    "ui.runtime.steps",
    "ui.runtime.measurement",
    "ui.runtime.open",
    "ui.runtime.unavailable",
    "validation.build",
    "welcome.detail",
    "performance",
    "security",
    "aiData",
    "purged",
    "next",
    "previous",
    "systemFiles",
    "file",
    "workspace",
    "shared",
    "up",
    "home",
    "smart",
    "large",
    "duplicates",
    "apps",
    "system",
    "history",
    "settings",
    "tagline",
    "welcome",
    "analyze",
    "quick",
    "deep",
    "choose",
    "available",
    "used",
    "total",
    "of",
    "storage",
    "privacy",
    "files",
    "pause",
    "resume",
    "cancel",
    "paused",
    "inspected",
    "indexed",
    "intelligence",
    "diagnostics",
    "caches",
    "downloads",
    "developer",
    "other",
    "applicationData",
    "assisted",
    "review",
    "protected",
    "all",
    "search",
    "selected",
    "free",
    "preview",
    "reveal",
    "details",
    "logical",
    "allocated",
    "confidence",
    "verifiedRule",
    "contextual",
    "undetermined",
    "dryrun",
    "measured",
    "skipped",
    "failed",
    "trashed",
    "simulated",
    "restored",
    "done",
    "issues",
    "partial",
    "folders",
    "permissions",
    "remove",
    "language",
    "appearance",
    "automatic",
    "light",
    "dark",
    "error",
    "ok",
    "refresh",
    "Scan again to filter last-access dates.",
    "Folder excluded by your scan preferences.",
    "Not enough free space to safely extend the analysis catalog. Clear Brivane's catalog in Settings or "
    "free some space in Finder, then scan again.",
    "Unsafe history journal location.",
    "Unsafe history location.",
    "Unsafe analysis catalog location.",
    "Unrecognized analysis catalog. Scan again.",
    "History journal could not be verified. Preserve it before cleaning.",
    "database or disk is full",
    "database disk image is malformed",
    "file is not a database",
    "database is locked",
    "unable to open database file",
    "attempt to write a readonly database",
    "disk I/O error",
    "Insufficient write permission.",
    "Close the related application or development process before cleaning these files.",
    "Cloud provider namespace excluded to avoid downloads or waiting for remote content.",
    "The folder did not respond within 5 seconds. It was skipped so analysis can continue.",
    "The file changed after analysis. Scan again.",
    "The file may be in use, or its process state could not be verified.",
    "The related applications and processes could not be checked. This file was not changed.",
    "Whether the file is open could not be checked. This file was not changed.",
    "The file no longer exists.",
    "Keep at least one verified copy in each duplicate group.",
    "Close Xcode before reviewing build artifacts.",
    // Messages of the core that reach the user as they are.
    "History could not be read. Preserve or repair the history file before cleaning.",
    "History could not be saved. Free some space or check the history folder, then try again.",
    "History could not be saved, so cleaning stays stopped until Keldrun is opened again. Free some space or "
    "check the history folder first.",
    "Noncanonical path.",
    "Symbolic links are excluded.",
    "The volume or folder is unavailable.",
    "Only verified files in the macOS Trash can be permanently removed.",
    // The singular forms of the words after a count.
    "coverage.examined.one",
    "coverage.denied.one",
    "coverage.excluded.one",
    "ui.scan.examined.one",
    "simulated.one",
    "trashed.one",
    "purged.one",
    "skipped.one",
    "failed.one",
    "security.dependencies.manifests.one",
    "security.dependencies.packages.one",
    "security.dependencies.omitted.one",
    "apps.one",
    "filter.days.one",
    // The other messages of the core and the platform that reach the window, and the preview's texts.
    "Symbolic link excluded.",
    "Directory depth limit reached.",
    "Virtual, mounted or duplicate APFS namespace excluded from startup disk analysis.",
    "Keldrun's active storage index is excluded.",
    "The analysis reached its resource limit.",
    "The operation was cancelled.",
    "Unknown error.",
    "Select a specific folder, not an entire home folder or volume.",
    "Select a folder inside the volume, not the volume itself.",
    "File is outside the authorized folders.",
    "Only regular, single-link files owned by you are eligible.",
    "Cloud, alias or locked file is excluded.",
    "This item is protected.",
    "Protected system or application location on a mounted volume.",
    "Protected system or application location.",
    "Protected personal or application data.",
    "Trash, backup or tool-managed storage is excluded.",
    "Backups, game exports and application distributions are protected.",
    "Application bundle, library, virtual machine or project dependency.",
    "This item was not authorized from the current analysis.",
    "This file was not issued for permanent removal in the current session.",
    "The home trash folder cannot be used.",
    "No safe trash folder can be used on the file's file system.",
    "History journal unavailable.",
    "The history file does not hold a list of entries.",
    "Storage index unavailable.",
    "Receipt integrity check failed.",
    "Invalid export destination.",
    "The program's location cannot be written to a login item.",
    "The folder bookmark is damaged.",
    "Explicit consent is required before querying OSV.",
    "The vulnerability service did not accept the query. Try again later.",
    "The process list could not be read.",
    "The process list did not respond in time. Try again in a moment.",
    "You do not have permission to open this file or folder.",
    "The system does not permit this operation on this item.",
    "The file or folder no longer exists.",
    "The item cannot be moved to a different volume.",
    "There is not enough free space on the volume.",
    "The volume is read-only.",
    "The item is in use by the system or another program.",
    "The volume or service did not respond in time.",
    "The disk could not read or write the data.",
    "The system reported an error.",
    "preview.loading",
    "preview.link",
    "preview.missing",
    "preview.unreadable",
    "preview.notRegular",
    "preview.tooLarge",
    "preview.unsupported",
    "preview.timeout",
    "preview.busy",
    "preview.truncated",
    "The data is not valid JSON.",
    "The data does not have the record's form.",
    "The vulnerability service could not be reached. Check the network connection and try again.",
    "LZ4 frame is invalid",
    "LZ4 frame is truncated",
    "LZ4 frame is followed by other data",
    "LZ4 content size does not match its frame header",
    "LZ4 compression is unavailable",
    "LZ4 compression failed",
    "LZ4 decompression is unavailable",
    "SHA-256 is unavailable",
    "SHA-256 update failed",
    "SHA-256 finish failed",
    "The item does not lie in a trash's files folder.",
    "The item does not lie in the folder that authorizes it.",
    "A folder on the item's path is no longer a folder.",
    "The item is no longer the one that was checked.",
    "The item moved to the trash is no longer the one that was checked; it could not be put back.",
    "The memory figures could not be read.",
    // Where Linux gives no reading, no source or no program.
    "security.reason.failed",
    "security.reason.status",
    "security.reason.unexpected",
    "security.filevault.missing",
    "security.filevault.noRoot",
    "security.gatekeeper.none",
    "security.sip.noEfi",
    "security.sip.unreadable",
    "security.firewall.none",
    "security.firewall.noKey",
    "security.updates.none",
    "thermal.unavailable",
    "performance.thermal.unavailable",
    "ui.disk.reserved",
    "apps.none",
    "desktop.missing",
    "desktop.or",
    "desktop.failed",
    "desktop.reveal.none",
};

// Texts of the desktop and volume messages that take one value, written where "%1" stands.
const std::set<std::string_view> valueKeys{"ui.disk.reserved", "desktop.missing", "desktop.failed",
                                           "desktop.reveal.none"};

// Works in both directions. The first loop gathers the table's keys while checking each entry, the
// second proves that the required keys are among them, and the final count rules out extras. A new
// key therefore has to be added to the table and to requiredKeys together, and a new text with a
// placeholder also to the matching condition or set.
TEST(Localization, TheTableHoldsEveryKeyWithBothTexts) {
    std::set<std::string_view> keys;
    for (const auto& entry : Localization::entries()) {
        SCOPED_TRACE(entry.key);
        // insert reports false in its second member when the key is already in the set. Without
        // this check a key entered twice would go unnoticed, as the set keeps it once and the
        // final size stays the same.
        EXPECT_TRUE(keys.insert(entry.key).second) << "duplicate key";
        EXPECT_FALSE(entry.spanish.empty());
        EXPECT_FALSE(entry.english.empty());
        // Only the large-files subtitle, the settings-reset notice and the replace question carry a
        // placeholder, and each carries exactly one.
        const bool placeholder = entry.key == "ui.large.subtitle" || entry.key == "settings.reset" ||
                                 entry.key == "ui.panel.replace";
        // Comparing with placeholder, and not just testing for true, makes the check cut both
        // ways: the three named keys must contain %@, and a %@ in another entry fails as well.
        EXPECT_EQ(entry.spanish.find("%@") != std::string_view::npos, placeholder);
        EXPECT_EQ(entry.english.find("%@") != std::string_view::npos, placeholder);
        // The first and the last occurrence coincide when there is just one. An entry without a
        // placeholder passes too, because both searches then return npos.
        EXPECT_EQ(entry.english.find("%@") == entry.english.rfind("%@"), true);
        // These entries use %1 instead of %@. Both languages must have it, since the value would
        // otherwise be lost from one of the two texts.
        if (valueKeys.count(entry.key) == 1) {
            for (const std::string_view text : {entry.spanish, entry.english}) {
                const std::size_t at = text.find("%1");
                EXPECT_NE(at, std::string_view::npos) << text;
                // A second %1 makes rfind land later than find. When %1 is missing altogether both
                // are npos and this passes, so the failure is reported once, by the line above.
                EXPECT_EQ(at, text.rfind("%1")) << text;
            }
        }
    }
    // Names the key that is missing, which the bare count at the end could not do.
    for (const auto key : requiredKeys) {
        EXPECT_TRUE(keys.count(key)) << "missing: " << key;
    }
    // Once the loop above has found the required keys, a difference here points to a table key
    // that requiredKeys lacks, or to a key listed twice there. With the keys a, b and c in the
    // table and only a and b required, the loop passes and 3 against 2 fails here. requiredKeys is
    // a vector and is not deduplicated, so its size counts repeats.
    EXPECT_EQ(keys.size(), requiredKeys.size());
}

// The English sentences of the sources of the core, the platform and the application model: every
// string literal (adjacent literals joined) that begins with a capital letter, holds a space and ends
// with a full stop, or with ". (" where the system's own words follow at run time, and that holds a
// word in small letters (a line of a system file's format in capitals is no message).
std::map<std::string, std::string> sourceSentences() {
    namespace fs = std::filesystem;
    // Matches a closing quote, white space with at least one line break, and the next opening
    // quote. Replacing that with nothing turns "Free some " and, on the next line, "space." into
    // the single literal "Free some space." Two literals side by side on one line are not joined.
    const std::regex adjacent(R"re("\s*\n\s*")re");
    // Group 1 is the text between the quotes. A backslash is consumed together with the character
    // after it, so an escaped quote does not end the literal, and line breaks are excluded, so a
    // lone quote in a comment or a character constant cannot swallow the lines below it. Escapes
    // stay as written in the source and are not decoded.
    const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    // Two stretches without quotes around a required space: "Unknown error." matches,
    // "Unavailable." does not for want of a space, and a text containing an escaped quote is
    // passed over.
    const std::regex sentence(R"re(^[A-Z][^"]* [^"]*\.$)re");
    // Two small letters in a row are enough, so a text entirely in capitals, or with only single
    // small letters between them, is not taken for a message.
    const std::regex word(R"re([a-z]{2,})re");
    // Maps each sentence to the layer and file name it was found in, which the test uses only to
    // say where a failure comes from.
    std::map<std::string, std::string> found;
    for (const char* layer : {"core", "platform", "app"}) {
        // KELDRUN_SOURCE_DIR comes from the build, and the sources must still be there when the
        // test runs. This constructor throws if a layer's folder is missing, so a wrong path
        // cannot pass for a tree without messages.
        for (const auto& file : fs::recursive_directory_iterator(fs::path(KELDRUN_SOURCE_DIR) / layer)) {
            const fs::path path = file.path();
            // Only sources and headers are read. A file named LocalizationTable.cpp is skipped in
            // any layer, so sentences written in it are not demanded as keys; otherwise a reworded
            // English text there would need an entry of its own.
            if ((path.extension() != ".cpp" && path.extension() != ".h") ||
                path.filename() == "LocalizationTable.cpp") {
                continue;
            }
            std::ifstream in(path);
            std::stringstream content;
            // An empty file, or one that cannot be opened, leaves content empty and simply adds no
            // sentences.
            content << in.rdbuf();
            // Joining has to come before the search, because the parts of a split sentence would
            // fail the pattern singly, the first for lack of a full stop and the second often for
            // lack of a capital. The result also needs a name that outlives the loop, as the regex
            // iterators refer into it.
            const std::string text = std::regex_replace(content.str(), adjacent, "");
            for (auto it = std::sregex_iterator(text.begin(), text.end(), literal);
                 it != std::sregex_iterator(); ++it) {
                std::string value = (*it)[1].str();
                // A literal ending in ". (" is the front part of a message whose end is added at
                // run time. Dropping two characters leaves the table key: "The volume is
                // read-only. (" becomes "The volume is read-only." The size test demands at least
                // one character before the three of the suffix.
                if (value.size() > 3 && value.ends_with(". (")) {
                    value.resize(value.size() - 2);
                }
                // regex_match must cover the whole text, while regex_search is content with a word
                // anywhere in it. Keys such as "ui.retry" are dropped here, as they start with a
                // small letter and hold no space.
                if (std::regex_match(value, sentence) && std::regex_search(value, word)) {
                    // emplace keeps the first place found, so a sentence used in several files is
                    // reported under one of them. Directory order is unspecified, so which one can
                    // differ between machines.
                    found.emplace(value, std::string(layer) + "/" + path.filename().string());
                }
            }
        }
    }
    return found;
}

// Texts the program writes into files the user exports, in English, and never shows in the window.
const std::set<std::string> exportedOnly{
    "Allocated estimates are not guaranteed savings. File-system snapshots, compression, reserved blocks "
    "and other activity affect capacity. A volume change is not attributed entirely to Keldrun. This "
    "local receipt is informational, not an authenticated certification.",
};

// Takes the sentences from the sources themselves, so a new message that follows the sentence
// pattern is checked without being added to a list by hand. The message text is its own table key:
// rewording it in the source without renaming the key makes the lookup fail here.
TEST(Localization, EveryMessageOfTheSourcesHasASpanishText) {
    const auto sentences = sourceSentences();
    // The scan finds the messages at all (a broken pattern would find none and check nothing).
    ASSERT_TRUE(sentences.count("Symbolic link excluded."));
    // These assertions stop the test at the first absence, since a partial collection would let
    // the loop below pass for the wrong reason.
    ASSERT_TRUE(sentences.count("The file or folder no longer exists."));
    ASSERT_TRUE(sentences.count("The data is not valid JSON."));
    for (const auto& [message, file] : sentences) {
        // The whole joined paragraph has to match character for character. If its wording changes
        // in the source, exportedOnly must change too, or the text falls through and is looked up
        // in the table.
        if (exportedOnly.count(message)) {
            continue;
        }
        SCOPED_TRACE(file);
        // find returns null for an unknown key, whereas text would hand the message back and hide
        // the gap.
        const Localization::Entry* entry = Localization::find(message);
        // The failure is not fatal and the loop goes on, so one run lists the missing messages
        // together. The continue also keeps the null pointer away from the checks below.
        if (entry == nullptr) {
            ADD_FAILURE() << "no entry: " << message;
            continue;
        }
        // Both comparisons are needed because the English text may differ from its key. "Only
        // verified files in the macOS Trash can be permanently removed." has an English text
        // without "macOS"; that text copied into the Spanish column would pass the first check and
        // fail the second.
        EXPECT_NE(entry->spanish, message) << "no Spanish text: " << message;
        EXPECT_NE(entry->spanish, entry->english) << message;
    }
}

// A system error shows its translated sentence with the system's own words kept after it, and a
// sentence that the table lacks comes back whole.
TEST(Localization, SystemErrorsShowATranslatedSentence) {
    // A sentence added to systemErrorSentences is covered without a change here, but it also needs
    // a table entry, or the ASSERT below ends the test.
    for (const auto& known : systemErrorSentences()) {
        const std::string description =
            systemErrorDescription(std::error_code(known.code, std::generic_category()));
        // The system's words depend on the platform's library, so the expectation reads them at
        // run time and does not spell them out.
        const std::string own = std::error_code(known.code, std::generic_category()).message();
        EXPECT_EQ(description, std::string(known.sentence) + " (" + own + ")");
        // The full description is no table key, since the words in parentheses vary. text has to
        // recognise the known sentence before them, swap in its translation and keep the rest: for
        // ENOENT the sentence becomes "El archivo o la carpeta ya no existe." and the
        // parenthesised words follow unchanged.
        const std::string spanish = Localization::text(description, "es");
        const Localization::Entry* entry = Localization::find(known.sentence);
        // entry is dereferenced next, so a null pointer has to stop the test here.
        ASSERT_NE(entry, nullptr) << known.sentence;
        EXPECT_EQ(spanish, std::string(entry->spanish) + " (" + own + ")");
        // Holds only while the English text of these entries equals the key; rewording the English
        // alone would break it.
        EXPECT_EQ(Localization::text(description, "en"), description);
    }
    // The loop takes its Spanish from the table and so accepts any wording. This spells out one
    // translation, which ties the errno value to the right sentence.
    EXPECT_EQ(
        Localization::text(systemErrorDescription(std::error_code(ENOENT, std::generic_category())), "es"),
        "El archivo o la carpeta ya no existe. (" +
            std::error_code(ENOENT, std::generic_category()).message() + ")");
    // An errno value without a sentence of its own gets the general one.
    EXPECT_EQ(
        Localization::text(systemErrorDescription(std::error_code(ENOTDIR, std::generic_category())), "es"),
        "El sistema informó de un error. (" + std::error_code(ENOTDIR, std::generic_category()).message() +
            ")");
    // Only a known sentence before the parentheses is translated.
    EXPECT_EQ(Localization::text("Not a message. (Read-only file system)", "es"),
              "Not a message. (Read-only file system)");
    // Without a closing parenthesis the text is not treated as a system error, even though the
    // sentence in it is known, and it comes back whole.
    EXPECT_EQ(Localization::text("The volume is read-only. (", "es"), "The volume is read-only. (");
    // Nothing stands before the parentheses, so there is no sentence to look up and the text stays
    // as it is.
    EXPECT_EQ(Localization::text(" (x)", "es"), " (x)");
}

// Shows how the stored setting and the system's language list combine. A stored "en" or "es" wins
// over the system, an absent setting or "system" defers to the list, and English is the result
// when neither leads to Spanish.
TEST(Localization, LanguageChoice) {
    struct Case {
        // nullopt stands for a setting that is not stored, which must behave like "system".
        std::optional<std::string> setting;
        std::vector<std::string> system;
        std::string_view expected;
    };
    // In the last row Spanish stands second behind German and the result is English, so only the
    // first system language counts. "fr-FR" with an es-ES system also gives English, so an
    // unsupported stored value does not fall back to the system's list. Regions in that list do
    // not matter: es-MX and es-419 both give Spanish.
    const std::vector<Case> cases{
        {std::nullopt, {"es-MX", "en-US"}, "Análisis en pausa"},
        {std::string("system"), {"es-419"}, "Análisis en pausa"},
        {std::string("en"), {"es-MX"}, "Scan paused"},
        {std::string("es"), {"en-GB"}, "Análisis en pausa"},
        {std::string("fr-FR"), {"es-ES"}, "Scan paused"},
        {std::string("ES"), {}, "Scan paused"},
        {std::string("system"), {}, "Scan paused"},
        {std::nullopt, {"de-DE", "es-ES"}, "Scan paused"},
    };
    for (const auto& [setting, system, expected] : cases) {
        // The trace names only the setting, so rows that share one, such as the two absent ones,
        // are told apart by the expected text in the failure.
        SCOPED_TRACE(setting.value_or("(absent)"));
        // Checks the outcome as the user would see it, through one key whose two texts differ, so
        // the test does not depend on the form of the language value that effectiveLanguage
        // returns.
        EXPECT_EQ(Localization::text("paused", Localization::effectiveLanguage(setting, system)), expected);
    }
}

// A miss returns the key itself in both languages, so a message without an entry still appears in
// its own words. "Paused", "PAUSED" and "paused " are near misses of the real key "paused" and
// show that lookup neither folds case nor trims spaces.
TEST(Localization, UnknownKeysComeBackUnchanged) {
    for (const std::string_view key :
         {"", "Paused", "PAUSED", "paused ", "no.such.key", "The folder vanished."}) {
        EXPECT_EQ(Localization::text(key, "es"), key);
        EXPECT_EQ(Localization::text(key, "en"), key);
    }
}

// Messages of the core and of SQLite use their English text as the key, so one entry can both
// translate and reword them. The expected texts are written out in full, which pins the wording as
// well as the existence of the entries.
TEST(Localization, CoreAndDatabaseMessages) {
    // English goes through the table too and is not just passed through: the short database
    // message is replaced by advice the user can act on.
    EXPECT_EQ(Localization::text("database is locked", "en"),
              "The local record is busy. Wait for the operation to finish and try again.");
    EXPECT_EQ(Localization::text("database is locked", "es"),
              "El registro local está ocupado. Espera a que termine la operación y vuelve a intentarlo.");
    // Where the English text equals the message, English shows it unchanged.
    EXPECT_EQ(Localization::text("The file changed after analysis. Scan again.", "en"),
              "The file changed after analysis. Scan again.");
    EXPECT_EQ(Localization::text("The file changed after analysis. Scan again.", "es"),
              "El archivo cambió después del análisis. Analiza de nuevo.");
    // text returns %@ as it stands; putting a value in its place is left to the caller.
    EXPECT_EQ(Localization::text("ui.large.subtitle", "es"),
              "Archivos que ocupan al menos %@ en disco, de mayor a menor.");
    // A core message that names another platform's Trash is shown in the words of this one.
    EXPECT_EQ(Localization::text(TrashPurgePolicy::locationMessage, "en"),
              "Only verified files in the Trash can be permanently removed.");
}

// Follows one key through three settings, changing the store between calls. t takes no language
// and reads the installed defaults anew, so a result cached from the first call would fail the
// second check. lookup is given the store and the system languages as arguments, which keeps the
// "system" case independent of the machine.
TEST(Localization, LookupFollowsTheStoredSettingAtEveryCall) {
    test::TempTree tree;
    auto defaults = openUserDefaults(tree.url("defaults.json"));
    // t has no parameter for the store, so the test's own has to be installed before the first
    // call; the later set calls act on that same object.
    setStandardUserDefaults(defaults);
    defaults->set("language", std::string("es"));
    EXPECT_EQ(t("cancel"), "Cancelar");
    defaults->set("language", std::string("en"));
    EXPECT_EQ(t("cancel"), "Cancel");
    // The system list says Spanish, yet the stored "en" wins.
    EXPECT_EQ(Localization::lookup("cancel", *defaults, {"es-ES"}), "Cancel");
    defaults->set("language", std::string("system"));
    // The arguments are the same as in the lookup above, so only the stored "system" explains the
    // change from "Cancel" to "Cancelar".
    EXPECT_EQ(Localization::lookup("cancel", *defaults, {"es-ES"}), "Cancelar");
    // The installed defaults are shared by the whole process. Clearing them keeps later tests from
    // reading this test's language, or a store whose file goes away with the temporary tree. The
    // checks above are EXPECTs, so a failed one still reaches this line.
    setStandardUserDefaults(nullptr);
}

} // namespace
} // namespace brivane::app
