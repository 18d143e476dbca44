/*
 * Decides whether a path or a recorded file may be touched, using tables of names and live checks
 * on the file system. The path rules lower and split the path, try the tables in a fixed order and
 * return the first message that applies, or nothing. The root check puts whole-folder, volume,
 * link and directory tests in front of those rules, and the check of a record runs the root check
 * first and then tests the file itself. A refusal is an exception and acceptance is a plain
 * return. The lookup sets are built on first use and only read afterwards, while the scratch
 * buffers belong to one thread.
 */
#include "core/SafetyPolicy.h"

#include "core/BrivaneError.h"
#include "core/PathText.h"
#include "core/UserJunkRules.h"
#include "platform/StoragePaths.h"
#include "platform/SystemError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <unordered_set>

namespace brivane {
namespace {

using platform::FileUrl;
using NameSet = std::unordered_set<std::string_view>;

// The set stores views, not copies, so the array must outlive it. The callers below pass the
// static tables of SafetyPolicy.
template <std::size_t N> NameSet makeSet(const std::array<std::string_view, N>& names) {
    return NameSet(names.begin(), names.end());
}

// The parts are views into `text`, which must outlive them: "library/application support" gives
// "library" and "application support".
std::vector<std::string_view> splitSequence(std::string_view text) {
    std::vector<std::string_view> parts;
    pathtext::ComponentCursor cursor(text);
    std::string_view part;
    std::size_t offset = 0;
    while (cursor.next(part, offset)) {
        parts.push_back(part);
    }
    return parts;
}

// A run of components that marks personal or application data, pre-split once.
struct Sequence {
    // The first part doubles as the key of the index, so a match only has to compare the parts
    // after it.
    std::vector<std::string_view> parts;
    // The user-junk rule whose cache locations this sequence leaves unprotected, if any.
    std::string_view exceptRule;
    // Protects only what lies inside the run, never the run's own folder.
    bool insideOnly = false;
};

// The sensitive sequences of both tables, indexed by their first component.
using SequenceIndex = std::unordered_map<std::string_view, std::vector<Sequence>>;

// Sequences with the same first component share one list, so "library/containers" and
// "library/application support" are both found under "library".
const SequenceIndex& sequenceIndex() {
    static const SequenceIndex index = [] {
        SequenceIndex result;
        auto add = [&result](std::string_view text, std::string_view exceptRule, bool insideOnly) {
            Sequence sequence{splitSequence(text), exceptRule, insideOnly};
            // An empty sequence has no first part to serve as key, and calling `front` on it would
            // be undefined.
            if (!sequence.parts.empty()) {
                result[sequence.parts.front()].push_back(std::move(sequence));
            }
        };
        for (std::string_view text : SafetyPolicy::sensitiveSequences) {
            std::string_view exceptRule;
            // Two entries of this table can be lifted by a cache rule. The others keep an empty
            // `exceptRule`, which hasSensitiveSequence never skips.
            if (text == "library/containers") {
                exceptRule = UserJunkRules::containerCacheRule;
            } else if (text == "library/application support") {
                exceptRule = UserJunkRules::editorCacheRule;
            }
            add(text, exceptRule, false);
        }
        for (std::string_view text : SafetyPolicy::linuxSensitiveSequences) {
            std::string_view exceptRule;
            if (text == ".var/app") {
                exceptRule = UserJunkRules::containerCacheRule;
            } else if (text == ".config") {
                exceptRule = UserJunkRules::editorCacheRule;
            }
            bool insideOnly = false;
            for (std::string_view inside : SafetyPolicy::linuxInsideOnlySequences) {
                insideOnly = insideOnly || inside == text;
            }
            add(text, exceptRule, insideOnly);
        }
        return result;
    }();
    return index;
}

const NameSet& mountedSystemNameSet() {
    static const NameSet set = makeSet(SafetyPolicy::mountedSystemNames);
    return set;
}

const NameSet& managedComponentSet() {
    static const NameSet set = makeSet(SafetyPolicy::managedComponents);
    return set;
}

const NameSet& backupComponentSet() {
    static const NameSet set = makeSet(SafetyPolicy::backupComponents);
    return set;
}

const NameSet& protectedExtensionSet() {
    static const NameSet set = makeSet(SafetyPolicy::protectedExtensions);
    return set;
}

const NameSet& projectComponentSet() {
    static const NameSet set = makeSet(SafetyPolicy::projectComponents);
    return set;
}

// The Linux folders of mounted volumes, pre-split.
const std::vector<std::vector<std::string_view>>& mountedVolumeParents() {
    // A "*" part is stored as it stands; onMountedVolume gives it its meaning.
    static const std::vector<std::vector<std::string_view>> parents = [] {
        std::vector<std::vector<std::string_view>> result;
        for (std::string_view text : SafetyPolicy::linuxMountedVolumeParents) {
            result.push_back(splitSequence(text));
        }
        return result;
    }();
    return parents;
}

// Splits a standardized path into views of its components, "/" first.
void splitComponents(std::string_view path, std::vector<std::string_view>& components) {
    // Clearing drops the views of the previous path before new ones are added. With "/" at index
    // 0, the first real component is c[1]: "/usr/lib" becomes "/", "usr", "lib".
    components.clear();
    components.emplace_back("/");
    pathtext::ComponentCursor cursor(path);
    std::string_view part;
    std::size_t offset = 0;
    while (cursor.next(part, offset)) {
        components.push_back(part);
    }
}

// The slash test keeps the match on whole components: the prefix "/usr" covers "/usr" and
// "/usr/lib" but not "/usr2".
bool startsWithPrefix(std::string_view path, std::string_view prefix) {
    return path == prefix ||
           (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

// Step 2: a system folder directly inside a mounted volume.
bool onMountedVolume(const std::vector<std::string_view>& c) {
    // In "/volumes/disk/name", c[2] is the volume and c[3] the name looked up. The literal is
    // lowercase because callers pass the lowered path.
    if (c.size() > 3 && c[1] == "volumes" && mountedSystemNameSet().contains(c[3])) {
        return true;
    }
    for (const std::vector<std::string_view>& parent : mountedVolumeParents()) {
        const std::size_t k = parent.size(); // c[1] ... c[k] is the parent, c[k+1] the volume
        // A parent of one part needs at least four components: "/", the parent, the volume and the
        // name to look up. Shorter paths are skipped, which also keeps c[k + 2] in range.
        if (c.size() <= k + 2) {
            continue;
        }
        bool matches = true;
        for (std::size_t i = 0; i < k && matches; ++i) {
            // "*" stands for exactly one component of any name.
            matches = parent[i] == "*" || parent[i] == c[i + 1];
        }
        if (matches && mountedSystemNameSet().contains(c[k + 2])) {
            return true;
        }
    }
    return false;
}

// Expects the lowered path, and applies the tables of both kinds of system paths whatever the
// platform.
bool inSystemPath(std::string_view lowered) {
    for (std::string_view prefix : SafetyPolicy::systemPaths) {
        if (startsWithPrefix(lowered, prefix)) {
            return true;
        }
    }
    for (std::string_view prefix : SafetyPolicy::linuxSystemPaths) {
        if (startsWithPrefix(lowered, prefix)) {
            return true;
        }
    }
    return false;
}

// Tries every component as the start of a run, so a sequence is found at any depth and not only
// directly below the home folder.
bool hasSensitiveSequence(const std::vector<std::string_view>& c,
                          std::optional<std::string_view> locationRule) {
    const SequenceIndex& index = sequenceIndex();
    for (std::size_t start = 0; start < c.size(); ++start) {
        auto found = index.find(c[start]);
        if (found == index.end()) {
            continue;
        }
        for (const Sequence& sequence : found->second) {
            // The exception lifts this one sequence only. Another sequence that matches the same
            // path still protects it.
            if (locationRule && !sequence.exceptRule.empty() && *locationRule == sequence.exceptRule) {
                continue;
            }
            const std::size_t length = sequence.parts.size();
            // An inside-only sequence of two parts needs three components from `start` on, so its
            // own folder passes while anything below it is held.
            const std::size_t needed = length + (sequence.insideOnly ? 1 : 0);
            if (c.size() - start < needed) {
                continue;
            }
            bool matches = true;
            // Starts at 1 because the index lookup has already matched part 0.
            for (std::size_t i = 1; i < length && matches; ++i) {
                matches = sequence.parts[i] == c[start + i];
            }
            if (matches) {
                return true;
            }
        }
    }
    return false;
}

// Accepts the prefix followed by one or more digits and nothing else: with "1000" after it the
// name matches, while the bare prefix or "10a" after it does not.
bool isVolumeTrash(std::string_view component) {
    if (!component.starts_with(SafetyPolicy::linuxVolumeTrashPrefix) ||
        component.size() == SafetyPolicy::linuxVolumeTrashPrefix.size()) {
        return false;
    }
    for (char ch : component.substr(SafetyPolicy::linuxVolumeTrashPrefix.size())) {
        if (ch < '0' || ch > '9') {
            return false;
        }
    }
    return true;
}

bool insideAny(std::string_view path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (pathtext::isInside(path, folder)) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void deny(std::string_view message) {
    throw BrivaneError::denied(std::string(message));
}

} // namespace

SafetyPolicy::SafetyPolicy(FileUrl home, std::shared_ptr<const platform::FileQueries> queries)
    : home_(home.standardized()), queries_(queries ? std::move(queries) : platform::systemFileQueries()) {
    // The folders are resolved once here, and protectedReason only compares against the stored
    // paths. Locations that change later are not picked up by this object.
    auto places = std::make_shared<Places>();
    for (const FileUrl& folder : platform::StoragePaths::programFolders(home_)) {
        places->programFolders.push_back(folder.path());
    }
    const FileUrl dataHome = platform::StoragePaths::dataHome(home_);
    places->trashFolders.push_back(dataHome.appending("Trash").path());
    places_ = std::move(places);
}

// Equality counts as containment, so a caller that needs "strictly below" must compare the paths
// as well, as `validate` does.
bool SafetyPolicy::contains(const FileUrl& item, const FileUrl& folder) {
    const std::string itemPath = item.standardized().path();
    const std::string folderPath = folder.standardized().path();
    if (itemPath == folderPath) {
        return true;
    }
    // The root needs its own branch: the general test below would look for a slash at index 1, and
    // "/usr" has a "u" there.
    if (folderPath == "/") {
        return itemPath.starts_with('/');
    }
    // The slash after the folder's length separates real children from longer names: "/a/b"
    // contains "/a/b/c" but not "/a/bc".
    return itemPath.size() > folderPath.size() && itemPath.starts_with(folderPath) &&
           itemPath[folderPath.size()] == '/';
}

// The order of the tests decides which message is given when several apply. An empty result means
// only that no rule matched; links, ownership and permissions are tested elsewhere.
std::optional<std::string> SafetyPolicy::protectedReason(const FileUrl& url) const {
    std::string storage;
    const std::string_view path = pathtext::standardizedPath(url, storage);
    // Buffers reused by every call on this thread, so that a scan does not allocate per file.
    thread_local std::string lowered;
    // These are views into `lowered`, so that string must not change after the split. Views left
    // from an earlier call are stale until splitComponents clears them.
    thread_local std::vector<std::string_view> c;
    pathtext::lowerAscii(path, lowered);
    splitComponents(lowered, c);
    const auto reason = [](std::string_view message) {
        return std::optional<std::string>(std::in_place, message);
    };

    if (onMountedVolume(c)) {
        return reason(mountedVolumeMessage);
    }
    if (inSystemPath(lowered)) {
        return reason(systemMessage);
    }

    // The location rule can lift the container or editor sequence for a recognized cache, but
    // every later test still applies to such a path.
    const std::string_view homePath = home_.path();
    if (hasSensitiveSequence(c, UserJunkRules::locationRule(path, lowered, homePath))) {
        return reason(personalDataMessage);
    }
    const bool inHome = pathtext::isInside(path, homePath);
    // `belowHome` comes from the lowered text, so linuxProgramFolders is matched regardless of
    // ASCII case, while insideAny gets the path as spelled.
    const std::string_view belowHome = inHome ? pathtext::below(lowered, homePath) : std::string_view();
    bool programFolder = insideAny(path, places_->programFolders);
    for (std::size_t i = 0; inHome && !programFolder && i < linuxProgramFolders.size(); ++i) {
        programFolder = pathtext::isInside(belowHome, linuxProgramFolders[i]);
    }
    if (programFolder) {
        return reason(personalDataMessage);
    }

    // Trash is recognized by the resolved data folder, by its place below the home folder, or by a
    // component at any depth, which covers trash folders on other volumes.
    bool managed =
        insideAny(path, places_->trashFolders) || (inHome && pathtext::isInside(belowHome, linuxHomeTrash));
    for (std::size_t i = 0; !managed && i < c.size(); ++i) {
        managed = managedComponentSet().contains(c[i]) || isVolumeTrash(c[i]);
    }
    if (managed) {
        return reason(managedStorageMessage);
    }

    for (std::string_view component : c) {
        if (backupComponentSet().contains(component)) {
            return reason(backupMessage);
        }
    }
    // Only the last component's extension is looked at here, unlike the name tests around it,
    // which cover every component.
    if (protectedExtensionSet().contains(pathtext::extensionOf(pathtext::lastComponent(lowered)))) {
        return reason(backupMessage);
    }
    // Testing every component, not just the last, also holds a file deep inside a project or
    // package folder.
    for (std::string_view component : c) {
        if (projectComponentSet().contains(component)) {
            return reason(packageMessage);
        }
        for (std::string_view suffix : packageSuffixes) {
            if (component.ends_with(suffix)) {
                return reason(packageMessage);
            }
        }
    }
    return std::nullopt;
}

// For "/a/b/c" this examines "/a", "/a/b" and "/a/b/c" in turn, so the item itself may not be a
// link either. A missing component ends the walk with a system error.
void SafetyPolicy::validateAncestors(const FileUrl& url) const {
    const std::string& path = url.path();
    // `c_str` would end at an embedded NUL, so lstat would examine a shorter path than the one
    // given. Requiring the standard form keeps the text rules and the file calls on the same
    // spelling.
    if (path.find('\0') != std::string::npos || path != url.standardized().path()) {
        deny(noncanonicalMessage);
    }
    std::string cursor;
    cursor.reserve(path.size());
    pathtext::ComponentCursor components(path);
    std::string_view part;
    std::size_t offset = 0;
    while (components.next(part, offset)) {
        cursor.push_back('/');
        cursor.append(part);
        struct ::stat status {};
        // lstat reports a link itself; stat would follow it and the test below would never see
        // one.
        if (::lstat(cursor.c_str(), &status) != 0) {
            platform::throwSystemError(errno);
        }
        if (S_ISLNK(status.st_mode)) {
            deny(symbolicLinkMessage);
        }
    }
}

void SafetyPolicy::validateRoot(const FileUrl& url) const {
    // These comparisons use the path as given. Another spelling of the home folder gets past them
    // but is refused by validateAncestors for not being in standard form.
    if (url.empty() || url.path() == "/" || url.path() == home_.path()) {
        deny(wholeFolderMessage);
    }
    std::optional<FileUrl> volume;
    try {
        volume = queries_->volumeUrl(url);
    } catch (const std::exception&) {
        // An unanswered volume question counts as no volume; the checks below still apply.
        volume.reset();
    }
    // Only the top of a volume is refused here; a folder below it goes on to the next checks.
    if (volume && volume->path() == url.path()) {
        deny(volumeRootMessage);
    }
    // Comes before the directory test, so a symbolic link to a folder is refused as a link.
    validateAncestors(url);
    if (!FileIdentity::read(url).isDirectory()) {
        throw BrivaneError(BrivaneError::Kind::unavailable);
    }
    if (std::optional<std::string> reason = protectedReason(url)) {
        throw BrivaneError::denied(std::move(*reason));
    }
}

void SafetyPolicy::validate(const FileRecord& record, const std::vector<ScanRoot>& roots) const {
    // 1. The authorizing root: the record's own root, listed, containing the file, never the file.
    bool authorized = false;
    // With an empty list nothing is authorized. For the root "/data", the file "/data/a" passes,
    // while "/data" itself does not.
    for (const ScanRoot& root : roots) {
        if (root.url.path() == record.root.path() && contains(record.url, root.url) &&
            root.url.path() != record.url.path()) {
            authorized = true;
            break;
        }
    }
    if (!authorized) {
        deny(outsideRootsMessage);
    }
    // 2-4. The root and the path, as they stand now.
    validateRoot(record.root);
    // Covers the folders between the root and the file, and the file itself, which the check of
    // the root did not reach.
    validateAncestors(record.url);
    if (std::optional<std::string> reason = protectedReason(record.url)) {
        throw BrivaneError::denied(std::move(*reason));
    }
    // 5. Unchanged since analysis.
    const FileIdentity fresh = FileIdentity::read(record.url);
    // Placed before the tests below so that they judge the same file state that was recorded. A
    // difference is reported as a change, not as a denial.
    if (fresh != record.identity) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }
    // 6. A regular file with one link, owned by the user.
    if (!fresh.isRegular() || fresh.links != 1 || fresh.owner != ::getuid()) {
        // A file with a second link keeps its contents under the other name, so removing one name
        // would free no space.
        deny(ineligibleFileMessage);
    }
    // 7. Writable, in a writable folder, with a write bit.
    if (!queries_->isWritable(record.url) || !queries_->isWritable(record.url.deletingLastPathComponent()) ||
        (fresh.mode & 0222) == 0) {
        // The mode test adds to the two queries: a file of mode 0444 has none of the bits in 0222
        // and is refused even when both queries call it writable.
        deny(writePermissionMessage);
    }
    // 8. Linux has no cloud placeholders or alias files; a locked file is immutable or append-only.
    if (queries_->isLocked(record.url)) {
        deny(lockedFileMessage);
    }
    // 9. Classified protected.
    if (record.risk == RiskLevel::protected_) {
        // The risk is the one stored in the record; nothing is classified again here.
        deny(protectedItemMessage);
    }
}

} // namespace brivane
