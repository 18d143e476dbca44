#include "core/rules/SafetyPolicy.h"

#include "core/records/BrivaneError.h"
#include "core/records/PathText.h"
#include "core/rules/UserJunkRules.h"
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

template <std::size_t N> NameSet makeSet(const std::array<std::string_view, N>& names) {
    return NameSet(names.begin(), names.end());
}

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
    std::vector<std::string_view> parts;
    // The user-junk rule whose cache locations this sequence leaves unprotected, if any.
    std::string_view exceptRule;
    // Protects only what lies inside the run, never the run's own folder.
    bool insideOnly = false;
};

// What a lower-cased component name means to the protection steps. Every table that is compared with
// whole components is folded into one map, so that each component of a path costs one hash lookup.
enum Role : unsigned {
    mountedSystemName = 1u << 0, // a system folder's name on a mounted volume
    systemFolder = 1u << 1,      // the first component of a system prefix
    managedName = 1u << 2,
    backupName = 1u << 3,
    projectName = 1u << 4,
};

struct ComponentInfo {
    unsigned roles = 0;
    std::vector<Sequence> sequences; // the sensitive sequences that begin with this name
};

using ComponentTable = std::unordered_map<std::string_view, ComponentInfo>;

const ComponentTable& componentTable() {
    static const ComponentTable table = [] {
        ComponentTable result;
        auto mark = [&result](const auto& names, Role role) {
            for (std::string_view name : names) {
                result[name].roles |= role;
            }
        };
        mark(SafetyPolicy::mountedSystemNames, mountedSystemName);
        // Every system prefix is one folder below the root, so the test is one of the first component.
        auto markPrefixes = [&result](const auto& prefixes) {
            for (std::string_view prefix : prefixes) {
                result[prefix.substr(1)].roles |= systemFolder;
            }
        };
        markPrefixes(SafetyPolicy::systemPaths);
        markPrefixes(SafetyPolicy::linuxSystemPaths);
        mark(SafetyPolicy::managedComponents, managedName);
        mark(SafetyPolicy::backupComponents, backupName);
        mark(SafetyPolicy::projectComponents, projectName);

        auto add = [&result](std::string_view text, std::string_view exceptRule, bool insideOnly) {
            Sequence sequence{splitSequence(text), exceptRule, insideOnly};
            if (!sequence.parts.empty()) {
                result[sequence.parts.front()].sequences.push_back(std::move(sequence));
            }
        };
        for (std::string_view text : SafetyPolicy::sensitiveSequences) {
            std::string_view exceptRule;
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
            } else if (text == ".local/state") {
                // Applications' logs below it are judged by the aged-log rule.
                exceptRule = UserJunkRules::agedLogRule;
            }
            bool insideOnly = false;
            for (std::string_view inside : SafetyPolicy::linuxInsideOnlySequences) {
                insideOnly = insideOnly || inside == text;
            }
            add(text, exceptRule, insideOnly);
        }
        return result;
    }();
    return table;
}

const NameSet& protectedExtensionSet() {
    static const NameSet set = makeSet(SafetyPolicy::protectedExtensions);
    return set;
}

// The package suffixes without their dot. Each suffix holds exactly one dot, its first character, so a
// name ends with a suffix exactly when the text after its last dot is that suffix's tail.
const NameSet& packageSuffixTails() {
    static const NameSet set = [] {
        NameSet tails;
        for (std::string_view suffix : SafetyPolicy::packageSuffixes) {
            tails.insert(suffix.substr(1));
        }
        return tails;
    }();
    return set;
}

bool hasPackageSuffix(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && packageSuffixTails().contains(name.substr(dot + 1));
}

// The Linux folders of mounted volumes, pre-split.
const std::vector<std::vector<std::string_view>>& mountedVolumeParents() {
    static const std::vector<std::vector<std::string_view>> parents = [] {
        std::vector<std::vector<std::string_view>> result;
        for (std::string_view text : SafetyPolicy::linuxMountedVolumeParents) {
            result.push_back(splitSequence(text));
        }
        return result;
    }();
    return parents;
}

// The components of a lower-cased standardized path, "/" first, each with its table entry.
struct Component {
    std::string_view name;
    const ComponentInfo* info; // nullptr when no table names it
    unsigned roles() const { return info ? info->roles : 0; }
};

void splitComponents(std::string_view path, std::vector<Component>& components) {
    const ComponentTable& table = componentTable();
    components.clear();
    components.push_back({"/", nullptr});
    pathtext::ComponentCursor cursor(path);
    std::string_view part;
    std::size_t offset = 0;
    while (cursor.next(part, offset)) {
        auto found = table.find(part);
        components.push_back({part, found == table.end() ? nullptr : &found->second});
    }
}

// Whether the path is a system folder directly inside a mounted volume.
bool onMountedVolume(const std::vector<Component>& c) {
    if (c.size() > 3 && c[1].name == "volumes" && (c[3].roles() & mountedSystemName)) {
        return true;
    }
    for (const std::vector<std::string_view>& parent : mountedVolumeParents()) {
        const std::size_t k = parent.size(); // c[1] ... c[k] is the parent, c[k+1] the volume
        if (c.size() <= k + 2 || !(c[k + 2].roles() & mountedSystemName)) {
            continue;
        }
        bool matches = true;
        for (std::size_t i = 0; i < k && matches; ++i) {
            matches = parent[i] == "*" || parent[i] == c[i + 1].name;
        }
        if (matches) {
            return true;
        }
    }
    return false;
}

bool hasSensitiveSequence(const std::vector<Component>& c, std::optional<std::string_view> locationRule) {
    for (std::size_t start = 0; start < c.size(); ++start) {
        if (c[start].info == nullptr) {
            continue;
        }
        for (const Sequence& sequence : c[start].info->sequences) {
            if (locationRule && !sequence.exceptRule.empty() && *locationRule == sequence.exceptRule) {
                continue;
            }
            const std::size_t length = sequence.parts.size();
            const std::size_t needed = length + (sequence.insideOnly ? 1 : 0);
            if (c.size() - start < needed) {
                continue;
            }
            bool matches = true;
            for (std::size_t i = 1; i < length && matches; ++i) {
                matches = sequence.parts[i] == c[start + i].name;
            }
            if (matches) {
                return true;
            }
        }
    }
    return false;
}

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

// Records "/name" for the last component of a folder, lower-cased: a path below the folder holds it.
void addMarker(std::vector<std::string>& markers, std::string_view folder) {
    std::size_t slash = folder.rfind('/');
    std::string marker =
        "/" + pathtext::lowerAscii(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
    for (const std::string& existing : markers) {
        if (existing == marker) {
            return;
        }
    }
    markers.push_back(std::move(marker));
}

bool holdsAny(std::string_view text, const std::vector<std::string>& markers) {
    for (const std::string& marker : markers) {
        if (text.find(marker) != std::string_view::npos) {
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
    auto places = std::make_shared<Places>();
    for (const FileUrl& folder : platform::StoragePaths::programFolders(home_)) {
        places->programFolders.push_back(folder.path());
    }
    const FileUrl dataHome = platform::StoragePaths::dataHome(home_);
    places->trashFolders.push_back(dataHome.appending("Trash").path());
    for (std::string_view folder : linuxProgramFolders) {
        addMarker(places->programMarkers, folder);
    }
    for (const std::string& folder : places->programFolders) {
        addMarker(places->programMarkers, folder);
    }
    addMarker(places->trashMarkers, linuxHomeTrash);
    for (const std::string& folder : places->trashFolders) {
        addMarker(places->trashMarkers, folder);
    }
    places_ = std::move(places);
}

bool SafetyPolicy::contains(const FileUrl& item, const FileUrl& folder) {
    // Paths already in standard form (those of a walk) are compared in place.
    std::string itemStorage;
    std::string folderStorage;
    const std::string_view itemPath = pathtext::standardizedPath(item, itemStorage);
    const std::string_view folderPath = pathtext::standardizedPath(folder, folderStorage);
    if (itemPath == folderPath) {
        return true;
    }
    if (folderPath == "/") {
        return itemPath.starts_with('/');
    }
    return itemPath.size() > folderPath.size() && itemPath.starts_with(folderPath) &&
           itemPath[folderPath.size()] == '/';
}

std::optional<std::string_view> SafetyPolicy::protectedReason(const FileUrl& url) const {
    std::string storage;
    const std::string_view path = pathtext::standardizedPath(url, storage);
    // Buffers reused by every call on this thread, so that a scan does not allocate per file.
    thread_local std::string lowered;
    thread_local std::vector<Component> c;
    pathtext::lowerAscii(path, lowered);
    splitComponents(lowered, c);
    const auto reason = [](std::string_view message) { return std::optional<std::string_view>(message); };
    const auto any = [](const std::vector<Component>& components, unsigned role) {
        for (const Component& component : components) {
            if (component.roles() & role) {
                return true;
            }
        }
        return false;
    };

    // 2. A system folder on a mounted volume.
    if (onMountedVolume(c)) {
        return reason(mountedVolumeMessage);
    }
    // 3. System prefixes.
    if (c.size() > 1 && (c[1].roles() & systemFolder)) {
        return reason(systemMessage);
    }
    // 4. Personal or application data, except the cache locations of the user-junk rules; then the
    //    program's own storage folders.
    const std::string_view homePath = home_.path();
    std::optional<std::string_view> junkRule = UserJunkRules::locationRule(path, lowered, homePath);
    if (!junkRule && UserJunkRules::isApplicationStateLog(path, lowered, homePath)) {
        junkRule = UserJunkRules::agedLogRule;
    }
    if (hasSensitiveSequence(c, junkRule)) {
        return reason(personalDataMessage);
    }
    const bool inHome = pathtext::isInside(path, homePath);
    const std::string_view belowHome = inHome ? pathtext::below(lowered, homePath) : std::string_view();
    // Most paths hold none of the names of these folders, and for them the lists need not be compared.
    const bool mayBeProgramFolder = holdsAny(lowered, places_->programMarkers);
    const bool mayBeTrash = holdsAny(lowered, places_->trashMarkers);
    bool programFolder = mayBeProgramFolder && insideAny(path, places_->programFolders);
    for (std::size_t i = 0; mayBeProgramFolder && inHome && !programFolder && i < linuxProgramFolders.size();
         ++i) {
        programFolder = pathtext::isInside(belowHome, linuxProgramFolders[i]);
    }
    if (programFolder) {
        return reason(personalDataMessage);
    }
    // 5. Trash, backup or tool-managed storage.
    bool managed =
        any(c, managedName) || (mayBeTrash && (insideAny(path, places_->trashFolders) ||
                                               (inHome && pathtext::isInside(belowHome, linuxHomeTrash))));
    for (std::size_t i = 0; !managed && i < c.size(); ++i) {
        managed = isVolumeTrash(c[i].name);
    }
    if (managed) {
        return reason(managedStorageMessage);
    }
    // 6, 7. Backups by folder name or by extension.
    if (any(c, backupName) ||
        protectedExtensionSet().contains(pathtext::extensionOf(pathtext::lastComponent(lowered)))) {
        return reason(backupMessage);
    }
    // 8. Packages and projects.
    for (const Component& component : c) {
        if ((component.roles() & projectName) || hasPackageSuffix(component.name)) {
            return reason(packageMessage);
        }
    }
    return std::nullopt;
}

void SafetyPolicy::validateAncestors(const FileUrl& url) const {
    const std::string& path = url.path();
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
        if (::lstat(cursor.c_str(), &status) != 0) {
            platform::throwSystemError(errno);
        }
        if (S_ISLNK(status.st_mode)) {
            deny(symbolicLinkMessage);
        }
    }
}

void SafetyPolicy::validateRoot(const FileUrl& url) const {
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
    if (volume && volume->path() == url.path()) {
        deny(volumeRootMessage);
    }
    validateAncestors(url);
    if (!FileIdentity::read(url).isDirectory()) {
        throw BrivaneError(BrivaneError::Kind::unavailable);
    }
    if (std::optional<std::string_view> reason = protectedReason(url)) {
        deny(*reason);
    }
}

void SafetyPolicy::validate(const FileRecord& record, const std::vector<ScanRoot>& roots) const {
    // 1. The authorizing root: the record's own root, listed, containing the file, never the file.
    bool authorized = false;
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
    validateAncestors(record.url);
    if (std::optional<std::string_view> reason = protectedReason(record.url)) {
        deny(*reason);
    }
    // 5. Unchanged since analysis.
    const FileIdentity fresh = FileIdentity::read(record.url);
    if (fresh != record.identity) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }
    // 6. A regular file with one link, owned by the user.
    if (!fresh.isRegular() || fresh.links != 1 || fresh.owner != ::getuid()) {
        deny(ineligibleFileMessage);
    }
    // 7. Writable, in a writable folder, with a write bit.
    if (!queries_->isWritable(record.url) || !queries_->isWritable(record.url.deletingLastPathComponent()) ||
        (fresh.mode & 0222) == 0) {
        deny(writePermissionMessage);
    }
    // 8. Linux has no cloud placeholders or alias files; a locked file is immutable or append-only.
    if (queries_->isLocked(record.url)) {
        deny(lockedFileMessage);
    }
    // 9. Classified protected.
    if (record.risk == RiskLevel::protected_) {
        deny(protectedItemMessage);
    }
}

} // namespace brivane
