/*
 * Classifies files in the home folder from their path text and stored identity. The entry points
 * that take URLs first build a standardized path and a lower-cased copy, then share the same
 * matching code with those that take the texts directly. The location lookup yields a root as a
 * byte length, and the verdict builds on it, trying model files, then cache locations, then old
 * logs. Offsets found in the path are also applied to the lower-cased copy, so the two must have
 * the same length. The name tables become hash sets on first use and are not changed afterwards.
 */
#include "core/rules/UserJunkRules.h"

#include "core/records/PathText.h"

#include <unordered_set>

namespace brivane {
namespace {

using NameSet = std::unordered_set<std::string_view>;

// The set holds views, not copies of the text. This works because the tables are static constants
// whose strings live as long as the program; names from temporary strings would dangle.
template <std::size_t N> NameSet makeSet(const std::array<std::string_view, N>& names) {
    return NameSet(names.begin(), names.end());
}

const NameSet& excludedOwners() {
    static const NameSet set = makeSet(UserJunkRules::excludedCacheOwners);
    return set;
}

// The owners of ~/.cache that never form an application cache: the shared ones and the tool folders.
const NameSet& excludedLinuxCacheOwners() {
    // Adds pip and uv to the shared names for ~/.cache only. A path in ~/.cache/pip outside the
    // listed tool folders therefore has no location, while Library/Caches/pip still counts as an
    // application cache.
    static const NameSet set = [] {
        NameSet names = makeSet(UserJunkRules::excludedCacheOwners);
        names.insert(UserJunkRules::linuxExcludedCacheOwners.begin(),
                     UserJunkRules::linuxExcludedCacheOwners.end());
        return names;
    }();
    return set;
}

const NameSet& sensitiveNameSet() {
    static const NameSet set = makeSet(UserJunkRules::sensitiveNames);
    return set;
}

const NameSet& credentialExtensionSet() {
    static const NameSet set = makeSet(UserJunkRules::credentialExtensions);
    return set;
}

const NameSet& electronAppSet() {
    static const NameSet set = makeSet(UserJunkRules::electronApps);
    return set;
}

const NameSet& electronCacheSet() {
    static const NameSet set = makeSet(UserJunkRules::electronCaches);
    return set;
}

enum class Kind { appCache, containerCache, editorCache, toolCache };

struct KindInfo {
    std::string_view rule;
    std::string_view title;
    std::string_view reason;
};

// The returned views point at constants, so they stay valid after the call. Container and editor
// caches have their own rule and title but share the reason text of application caches.
KindInfo infoOf(Kind kind) {
    switch (kind) {
    case Kind::appCache:
        return {UserJunkRules::appCacheRule, "opportunity.appCache", "reason.appCache"};
    case Kind::containerCache:
        return {UserJunkRules::containerCacheRule, "opportunity.containerCache", "reason.appCache"};
    case Kind::editorCache:
        return {UserJunkRules::editorCacheRule, "opportunity.editorCache", "reason.appCache"};
    case Kind::toolCache:
        return {UserJunkRules::toolCacheRule, "opportunity.toolCache", "reason.toolCache"};
    }
    // Reached only by a value outside the enumerators; the caller then gets empty texts.
    return {};
}

// A recognised location: its root is the first `rootLength` bytes of the standardized path.
struct Match {
    // A length rather than a view, so that the same root can be cut from the path and from its
    // lower-cased copy.
    std::size_t rootLength;
    Kind kind;
};

// The first components of a path below home, as views into the path and its lower-cased copy, with
// the offset in the path where each ends. Only the first few are ever inspected, so the count stops
// growing once it passes the longest pattern.
struct HomeComponents {
    // The longest pattern, Library/Containers/ID/Data/Library/Caches, has six components, so seven
    // leave one to spare. A new pattern that is longer needs a larger value here.
    static constexpr std::size_t capacity = 7;
    std::array<std::string_view, capacity> parts{};
    std::array<std::string_view, capacity> lowered{};
    std::array<std::size_t, capacity> ends{};
    std::size_t count = 0; // capped at `capacity`
};

HomeComponents splitBelowHome(std::string_view path, std::string_view lowered, std::size_t relStart) {
    HomeComponents result;
    // For a path equal to home, `relStart` is one past the path's size, and substr would throw.
    if (relStart >= path.size()) {
        return result;
    }
    pathtext::ComponentCursor cursor(path.substr(relStart));
    std::string_view part;
    std::size_t offset = 0;
    // The count is tested before the cursor moves, which keeps every write below within the
    // arrays.
    while (result.count < HomeComponents::capacity && cursor.next(part, offset)) {
        // The cursor's offset counts from `relStart`. For /Users/a/Library/Caches/x with home
        // /Users/a, `relStart` is 9: Library runs from 9 to 16 and Caches from 17 to 23, so the
        // first 23 bytes are the path of the caches folder.
        std::size_t start = relStart + offset;
        result.parts[result.count] = part;
        result.lowered[result.count] = lowered.substr(start, part.size());
        result.ends[result.count] = start + part.size();
        ++result.count;
    }
    return result;
}

// Used on the ID folder of containers and Flatpak applications: com.example.app is accepted, a
// plain folder name without a dot is not.
bool hasDot(std::string_view text) {
    return text.find('.') != std::string_view::npos;
}

// The location lookup on standardized paths; see `UserJunkRules::location`.
std::optional<Match> matchLocation(std::string_view path, std::string_view lowered, std::string_view home) {
    if (!pathtext::isInside(path, home)) {
        return std::nullopt;
    }
    // Home "/" already ends in the separator, so the first component starts at 1; for other homes
    // the slash after the home path has to be skipped too.
    const std::size_t relStart = home == "/" ? 1 : home.size() + 1;
    const HomeComponents u = splitBelowHome(path, lowered, relStart);
    const std::size_t n = u.count;

    // Application cache: Library/Caches/OWNER.
    if (n >= 3 && u.parts[0] == "Library" && u.parts[1] == "Caches" &&
        !excludedOwners().contains(u.lowered[2])) {
        // Folder names are compared exactly, but the owner is looked up lower-cased, so an
        // excluded name is caught in any case. A file directly in Library/Caches also matches,
        // with itself as the root; `verdict` turns that away by comparing lengths.
        return Match{u.ends[2], Kind::appCache};
    }
    // Container cache: Library/Containers/ID/Data/Library/Caches.
    if (n >= 6 && u.parts[0] == "Library" && u.parts[1] == "Containers" && hasDot(u.parts[2]) &&
        u.parts[3] == UserJunkRules::containerTail[0] && u.parts[4] == UserJunkRules::containerTail[1] &&
        u.parts[5] == UserJunkRules::containerTail[2] && !excludedOwners().contains(u.lowered[2])) {
        return Match{u.ends[5], Kind::containerCache};
    }
    // Editor cache: Library/Application Support/APP/CACHE.
    if (n >= 4 && u.parts[0] == UserJunkRules::editorPrefix[0] &&
        u.parts[1] == UserJunkRules::editorPrefix[1] && electronAppSet().contains(u.parts[2]) &&
        electronCacheSet().contains(u.parts[3])) {
        return Match{u.ends[3], Kind::editorCache};
    }
    // Tool download caches, in table order.
    if (n > 0 && u.parts[0].starts_with('.')) {
        // These entries differ in depth, so they are tested as path prefixes instead of by
        // component. Every entry starts with a dot, which lets the check above skip the loop for
        // ordinary folders. With `relStart` 9, .yarn/cache/x.zip matches the 11 bytes of
        // .yarn/cache and gives a root length of 20.
        const std::string_view relative = path.substr(relStart);
        for (std::string_view cache : UserJunkRules::toolDownloadCaches) {
            if (pathtext::isInside(relative, cache)) {
                return Match{relStart + cache.size(), Kind::toolCache};
            }
        }
    }
    // Linux: a Flatpak application's cache, ~/.var/app/ID/cache.
    if (n >= 4 && u.parts[0] == UserJunkRules::linuxContainerPrefix[0] &&
        u.parts[1] == UserJunkRules::linuxContainerPrefix[1] && hasDot(u.parts[2]) &&
        u.parts[3] == UserJunkRules::linuxContainerCache && !excludedOwners().contains(u.lowered[2])) {
        return Match{u.ends[3], Kind::containerCache};
    }
    // Linux: an editor's cache, ~/.config/APP/CACHE.
    if (n >= 3 && u.parts[0] == UserJunkRules::linuxEditorPrefix && electronAppSet().contains(u.parts[1]) &&
        electronCacheSet().contains(u.parts[2])) {
        return Match{u.ends[2], Kind::editorCache};
    }
    // Linux: an application's cache, ~/.cache/OWNER.
    if (n >= 2 && u.parts[0] == UserJunkRules::linuxCacheFolder &&
        !excludedLinuxCacheOwners().contains(u.lowered[1])) {
        // The lower-cased lookup leaves out ~/.cache/PIP as well as ~/.cache/pip.
        return Match{u.ends[1], Kind::appCache};
    }
    return std::nullopt;
}

bool endsWithAny(std::string_view name, const auto& suffixes) {
    for (std::string_view suffix : suffixes) {
        if (name.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

bool containsAny(std::string_view text, const auto& keywords) {
    for (std::string_view keyword : keywords) {
        if (text.find(keyword) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool isOneOf(std::string_view text, const auto& values) {
    for (std::string_view value : values) {
        if (text == value) {
            return true;
        }
    }
    return false;
}

// True when some component of a lower-cased relative path is a name that is never offered.
bool anySensitiveComponent(std::string_view relative) {
    // Compares whole components, not substrings: a folder called cookies matches, one called
    // mycookies does not. The caller must pass lower-cased text, as the table is lower-cased.
    pathtext::ComponentCursor cursor(relative);
    std::string_view part;
    std::size_t offset = 0;
    while (cursor.next(part, offset)) {
        if (sensitiveNameSet().contains(part)) {
            return true;
        }
    }
    return false;
}

// Gives each verdict of these rules the same risk and confidence. The opportunity location stays
// empty here; only the cache branch of `verdict` fills it in.
RuleVerdict reviewed(FileCategory category, std::string_view rule, std::string_view reason) {
    return RuleVerdict{category,    RiskLevel::review, rule, reason, EvidenceConfidence::contextual,
                       std::nullopt};
}

} // namespace

std::optional<std::string_view> UserJunkRules::locationRule(std::string_view path,
                                                            std::string_view loweredPath,
                                                            std::string_view home) noexcept {
    std::optional<Match> match = matchLocation(path, loweredPath, home);
    if (!match) {
        return std::nullopt;
    }
    // The view refers to a rule constant, not to the arguments, so it may outlive the path it was
    // found for.
    return infoOf(match->kind).rule;
}

bool UserJunkRules::isApplicationStateLog(std::string_view path, std::string_view loweredPath,
                                          std::string_view home) noexcept {
    // Containment is tested on the original path because `home` keeps its case. The length check
    // refuses a lower-cased copy that does not line up with that path.
    if (!pathtext::isInside(path, home) || path.size() != loweredPath.size()) {
        return false;
    }
    // Below home, lower-cased: ".local/state/APP/.../NAME".
    const std::string_view relative = pathtext::below(loweredPath, home);
    // The prefix must end at a component boundary: .local/stateful/x starts with the folder's
    // text, but the next character is "f", not a slash. The size test comes first so that the
    // index is valid.
    if (!relative.starts_with(linuxStateFolder) || relative.size() <= linuxStateFolder.size() ||
        relative[linuxStateFolder.size()] != '/') {
        return false;
    }
    const std::string_view inState = relative.substr(linuxStateFolder.size() + 1);
    // For .local/state/app/run.log the rest is app/run.log and the slash is at 3, so there is both
    // an application folder and something below it. An empty folder name or nothing after the
    // slash is refused.
    const std::size_t slash = inState.find('/');
    // A file directly in ~/.local/state belongs to no application folder.
    if (slash == 0 || slash == std::string_view::npos || slash + 1 >= inState.size()) {
        return false;
    }
    const std::string_view name = pathtext::lastComponent(inState);
    return name.ends_with(".log") || name.find(rotatedLogMarker) != std::string_view::npos;
}

std::optional<UserJunkRules::Location> UserJunkRules::location(const FileUrl& url, const FileUrl& home) {
    // These strings can back the views returned by `standardizedPath`, so they must live as long
    // as the views are used.
    std::string pathStorage;
    std::string homeStorage;
    const std::string_view path = pathtext::standardizedPath(url, pathStorage);
    const std::string_view homePath = pathtext::standardizedPath(home, homeStorage);
    const std::string lowered = pathtext::lowerAscii(path);
    std::optional<Match> match = matchLocation(path, lowered, homePath);
    if (!match) {
        return std::nullopt;
    }
    const KindInfo info = infoOf(match->kind);
    // The root is cut from the original path, not the lower-cased copy, so it keeps the spelling
    // found on disk.
    return Location{FileUrl::fromPath(path.substr(0, match->rootLength), true), std::string(info.rule),
                    std::string(info.title), std::string(info.reason)};
}

std::optional<FileRecord> UserJunkRules::classify(const FileRecord& record, const FileUrl& home, Date now) {
    std::string pathStorage;
    std::string homeStorage;
    const std::string_view path = pathtext::standardizedPath(record.url, pathStorage);
    const std::string_view homePath = pathtext::standardizedPath(home, homeStorage);
    const std::string lowered = pathtext::lowerAscii(path);
    std::optional<RuleVerdict> decided = verdict(path, lowered, homePath, record.identity, now);
    if (!decided) {
        return std::nullopt;
    }
    FileRecord result = record;
    // Applied to a copy, so the input record stays as it was. The verdict is given up here and
    // must not be read afterwards.
    std::move(*decided).applyTo(result);
    return result;
}

// The first rule that applies decides. A recognised cache location always ends the search, even
// when the file is withheld, so a file refused there is not offered by the log rule instead.
std::optional<RuleVerdict> UserJunkRules::verdict(std::string_view path, std::string_view lowered,
                                                  std::string_view homePath, const FileIdentity& identity,
                                                  Date now) {
    // Taken from the lower-cased path, so the name and extension tests below ignore case:
    // MODEL.GGUF counts as a model.
    const std::string_view name = pathtext::lastComponent(lowered);
    const std::string_view ext = pathtext::extensionOf(name);
    const bool inHome = pathtext::isInside(path, homePath);

    // 1. A local model file anywhere in home, also inside a cache folder.
    if (ext == aiModelExtension && inHome) {
        return reviewed(FileCategory::aiData, aiModelRule, "reason.aiModel");
    }

    // 2. A recognised cache location.
    if (std::optional<Match> match = matchLocation(path, lowered, homePath)) {
        const std::string_view relative = std::string_view(lowered).substr(match->rootLength);
        // The root itself is refused because only what lies below it is offered. The settings
        // prefix also catches names such as .env.local, which the exact name table does not hold.
        if (path.size() == match->rootLength || endsWithAny(name, partialDownloadSuffixes) ||
            credentialExtensionSet().contains(ext) || name.starts_with(hiddenSettingsPrefix) ||
            sensitiveNameSet().contains(name) || anySensitiveComponent(relative)) {
            return std::nullopt;
        }
        // An application cache's owner folder is itself a name: a folder named Cookies directly in the
        // caches folder holds cookies, not a cache.
        if (match->kind == Kind::appCache && sensitiveNameSet().contains(pathtext::lastComponent(
                                                 std::string_view(lowered).substr(0, match->rootLength)))) {
            return std::nullopt;
        }
        const KindInfo info = infoOf(match->kind);
        // The home part is cut off before the keyword search; otherwise a user folder called
        // claude would turn every cache in it into AI data. For /home/claude/.cache/foo/x the
        // offset is 13 and the text searched is .cache/foo.
        const std::size_t relStart = homePath == "/" ? 1 : homePath.size() + 1;
        const std::string_view rootBelowHome =
            std::string_view(lowered).substr(relStart, match->rootLength - relStart);
        FileCategory category = FileCategory::caches;
        // A substring search, so the owner com.openai.chat is enough to match.
        if (containsAny(rootBelowHome, aiVendorKeywords)) {
            category = FileCategory::aiData;
        } else if (match->kind == Kind::toolCache) {
            category = FileCategory::developer;
        }
        RuleVerdict result = reviewed(category, info.rule, info.reason);
        // Files below the same root get the same location, whatever their depth.
        result.opportunityLocation = FileUrl::fromPath(path.substr(0, match->rootLength), true);
        return result;
    }

    // 3. A user log that has not changed for two weeks.
    if (inHome) {
        // Cut from the original path, so the log folders are compared with their exact case,
        // unlike the application state folder.
        const std::string_view relative = pathtext::below(path, homePath);
        bool inLogs = isApplicationStateLog(path, lowered, homePath);
        for (std::string_view folder : logFolders) {
            inLogs = inLogs || pathtext::isInside(relative, folder);
        }
        if (inLogs) {
            // A modification time in the future gives a negative age, which fails the threshold.
            // An age of exactly 1,209,600 seconds qualifies, as with now at 10,000,000 and a
            // change at 8,790,400.
            const double age = now.unixSeconds() - static_cast<double>(identity.modifiedSeconds);
            // State logs have already passed the same test on .log names, so the diagnostic
            // extensions only widen the choice in the fixed log folders. Other files there are
            // left alone, however old.
            const bool logName = name.ends_with(".log") ||
                                 name.find(rotatedLogMarker) != std::string_view::npos ||
                                 isOneOf(ext, diagnosticExtensions);
            if (age >= logAgeThreshold && logName) {
                return reviewed(FileCategory::diagnostics, agedLogRule, "reason.agedLog");
            }
        }
    }
    return std::nullopt;
}

} // namespace brivane
