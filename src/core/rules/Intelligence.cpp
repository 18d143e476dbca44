/*
 * Assigns each file record a risk level, a rule id, an explanation key and a confidence by running
 * its path through an ordered list of rules, and sums classified records up per category. The
 * cleanup engine resets the record, refuses protected locations and unsuitable identities, then
 * asks the developer-cache analyzer, the diagnostic-report rule, the user-junk rules and finally
 * the folder-wide fallbacks; the first step that decides returns. The order therefore carries
 * meaning: narrow rules must stay ahead of the broad ones that would swallow their files.
 * Developer-cache rules split the path into components and probe the disk for project markers
 * before they offer anything. Recommendations are made afterwards from a report's totals or,
 * without them, from its records.
 */
#include "core/rules/Intelligence.h"

#include "core/records/PathText.h"
#include "core/records/StorageAnalyzer.h"
#include "core/rules/UserJunkRules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace brivane {
namespace {

// ---- Path helpers shared by the rules ----

using NameSet = std::unordered_set<std::string_view>;

// The standardized path of a record's URL (borrowed from the URL when it is standardized already, as
// every scanned file's URL is), for containment tests against pre-standardized folders.
class StandardPath {
public:
    explicit StandardPath(const FileUrl& url) : view_(pathtext::standardizedPath(url, storage_)) {}
    // A copy's view_ could still point into the storage_ of the object it was copied from, so
    // copying is ruled out.
    StandardPath(const StandardPath&) = delete;
    StandardPath& operator=(const StandardPath&) = delete;

    // The view stays valid only while both this object and the URL it was built from are alive and
    // unchanged.
    std::string_view view() const noexcept { return view_; }
    bool within(std::string_view folder) const noexcept { return pathtext::isInside(view_, folder); }

private:
    // Must stay declared ahead of view_: members are initialised in declaration order, and the
    // initialiser of view_ hands this string to standardizedPath as its buffer.
    std::string storage_;
    std::string_view view_;
};

// The standardized path of `home` with a relative path appended.
std::string below(const FileUrl& home, std::string_view relative) {
    // Containment is tested against standardized paths, so the folder has to be brought into the
    // same form before it is stored.
    return home.appending(relative).standardized().path();
}

// Test for this value before doing arithmetic on an index: npos + 1 wraps to 0, which would pass a
// check such as i + 1 < count.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Finds the outermost component of that name. As parts[0] is "/", a folder name is found at 1 or
// higher.
std::size_t firstIndex(const std::vector<std::string_view>& parts, std::string_view name) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == name) {
            return i;
        }
    }
    return npos;
}

std::size_t lastIndex(const std::vector<std::string_view>& parts, std::string_view name) {
    // The condition compares before it decrements, so the unsigned index runs from size - 1 down
    // to 0 without wrapping, and an empty list skips the loop.
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (parts[i] == name) {
            return i;
        }
    }
    return npos;
}

// The path made of parts[0] ... parts[count - 1] ("/" for a count of 1).
std::string joinFirst(const std::vector<std::string_view>& parts, std::size_t count) {
    // Starts at 1 because parts[0] is the root itself. Passing the index of a found component
    // gives its parent folder: for "/", "p", "Library", "Bee" and a count of 2 the result is "/p".
    std::string path;
    for (std::size_t i = 1; i < count; ++i) {
        path.push_back('/');
        path.append(parts[i]);
    }
    return path.empty() ? std::string("/") : path;
}

// `folder` with a relative path appended.
std::string inside(const std::string& folder, std::string_view relative) {
    std::string path = folder;
    // The folder must not be empty, since back() needs a character; joinFirst guarantees that by
    // returning "/" for the root. The test keeps "/" plus "Package.swift" from becoming
    // "//Package.swift".
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(relative);
    return path;
}

// The marker tests of the developer-cache rules: existence as stat() sees it, readability as
// access(R_OK) sees it. A path that cannot be tested counts as absent.
bool markerExists(const std::string& path) {
    // stat() follows symbolic links, so a link counts as present when its target exists and a
    // dangling link counts as absent.
    struct ::stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool markerReadable(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

// ---- Developer cache tables ----

const NameSet& unityCacheFolders() {
    // The set holds views of string literals, which live as long as the program, so no text is
    // copied. The local static is built once, on first use, even when several threads call at the
    // same time.
    static const NameSet set{"Bee", "Artifacts", "ShaderCache"};
    return set;
}

constexpr std::array<std::string_view, 4> nodeLockFiles{"package-lock.json", "npm-shrinkwrap.json",
                                                        "pnpm-lock.yaml", "yarn.lock"};

const NameSet& gameSourceExtensions() {
    // Entries have to be lower case and without a dot, because the extension is lower-cased before
    // the lookup.
    static const NameSet set{"gd", "tscn", "tres", "res", "cs", "unity", "prefab", "asset", "meta"};
    return set;
}

const NameSet& gameProjectMarkers() {
    // Whole file names, compared with their case as written and without regard to the folder they
    // lie in.
    static const NameSet set{"project.godot", "ProjectVersion.txt", "manifest.json", "packages-lock.json"};
    return set;
}

// Serves two purposes: these names set unityFolderBit in the component table, and rule 7 walks
// them to find the project folder.
constexpr std::array<std::string_view, 3> unityProjectFolders{"Assets", "Packages", "ProjectSettings"};

const NameSet& packageManifestNames() {
    static const NameSet set{"package.json",   "package-lock.json", "npm-shrinkwrap.json",
                             "pnpm-lock.yaml", "yarn.lock",         ".npmrc"};
    return set;
}

const NameSet& developmentStores() {
    // ".godot" is listed here although it has a rule of its own: that rule handles only its
    // "imported" folder, and the rest of the store is caught by rule 9.
    static const NameSet set{".npm", ".pnpm-store", ".yarn", ".venv", ".cargo", ".gradle", ".godot"};
    return set;
}

const NameSet& derivedDataCaches() {
    static const NameSet set{"ModuleCache.noindex", "Index.noindex", "SDKStatCaches.noindex"};
    return set;
}

// Build folders of a Swift package: target triples and configurations.
const NameSet& packageBuildFolders() {
    static const NameSet set{
        "arm64-apple-macosx", "arm64e-apple-macosx", "x86_64-apple-macosx", "debug", "release",
        "ModuleCache",        "ModuleCache.noindex"};
    return set;
}

// Beside them, the target triples of the Swift toolchain on Linux.
constexpr std::array<std::string_view, 2> linuxPackageBuildTriples{"x86_64-unknown-linux-gnu",
                                                                   "aarch64-unknown-linux-gnu"};

bool isPackageBuildFolder(std::string_view name) {
    return packageBuildFolders().contains(name) ||
           std::find(linuxPackageBuildTriples.begin(), linuxPackageBuildTriples.end(), name) !=
               linuxPackageBuildTriples.end();
}

const NameSet& packageOutputCaches() {
    // Accepted only directly below .build/out; other content of "out" gets no verdict from the
    // package rule.
    static const NameSet set{"Intermediates.noindex", "ModuleCache.noindex", "SDKStatCaches.noindex",
                             "Index.noindex"};
    return set;
}

const NameSet& packageSourceFolders() {
    static const NameSet set{"checkouts", "repositories", "artifacts"};
    return set;
}

// The outcome of one developer-cache rule.
struct Verdict {
    RiskLevel risk;
    // These views do not own their text, so a Verdict should be built from literals or from text
    // that outlives its use.
    std::string_view ruleID;
    std::string_view explanationKey;
    EvidenceConfidence confidence;
};

constexpr Verdict gameSource{RiskLevel::protected_, "game-project-source-protected", "reason.project",
                             EvidenceConfidence::verifiedRule};
constexpr Verdict projectBuild{RiskLevel::review, "project-build-cache-review-v2", "reason.projectBuild",
                               EvidenceConfidence::contextual};

// Turns a rule's outcome into a verdict of the developer category without touching a record. A
// location is passed only by the rules that name the folder their files are grouped under.
RuleVerdict apply(const Verdict& verdict, std::optional<FileUrl> opportunityLocation = std::nullopt) {
    return RuleVerdict{FileCategory::developer, verdict.risk,       verdict.ruleID,
                       verdict.explanationKey,  verdict.confidence, std::move(opportunityLocation)};
}

// The folder names the developer-cache rules look for among a path's components, each with the bits
// of the rules it concerns, compiled once: one lookup per component tells which rules can apply.
enum NameBit : unsigned {
    // Each name has a bit of its own, so the bits of several components can be joined with | and
    // tested separately.
    godotBit = 1U << 0,
    libraryBit = 1U << 1,
    nodeModulesBit = 1U << 2,
    unityFolderBit = 1U << 3,
    derivedDataBit = 1U << 4,
    packageBuildBit = 1U << 5,
    pythonCacheBit = 1U << 6,
    storeBit = 1U << 7,
};

const std::unordered_map<std::string_view, unsigned>& componentBits() {
    static const std::unordered_map<std::string_view, unsigned> table = [] {
        std::unordered_map<std::string_view, unsigned> bits{{".godot", godotBit},
                                                            {"Library", libraryBit},
                                                            {"node_modules", nodeModulesBit},
                                                            {"DerivedData", derivedDataBit},
                                                            {".build", packageBuildBit},
                                                            {"__pycache__", pythonCacheBit}};
        for (std::string_view folder : unityProjectFolders) {
            bits[folder] |= unityFolderBit;
        }
        // Uses |= rather than assignment because a name may already have bits: ".godot" holds 1
        // from the list above and becomes 1 | 128 = 129. For a new name, operator[] first inserts
        // 0.
        for (std::string_view store : developmentStores()) {
            bits[store] |= storeBit;
        }
        return bits;
    }();
    return table;
}

// The components of a path, "/" first (as pathtext::components gives them), into a reused buffer, and
// the bits of the rule names found among them.
unsigned splitComponents(std::string_view path, std::vector<std::string_view>& parts) {
    // clear() keeps the capacity, so repeated calls rarely allocate. The views stored afterwards
    // borrow from `path` and must not be used once it is gone.
    parts.clear();
    // The root is added even for an empty path, so callers may use parts.back() without checking.
    parts.emplace_back("/");
    const auto& table = componentBits();
    unsigned bits = 0;
    pathtext::ComponentCursor cursor(path);
    std::string_view part;
    std::size_t offset = 0;
    while (cursor.next(part, offset)) {
        parts.push_back(part);
        if (const auto found = table.find(part); found != table.end()) {
            bits |= found->second;
        }
    }
    return bits;
}

} // namespace

// ---- DeveloperCacheAnalyzer ----

DeveloperCacheAnalyzer::DeveloperCacheAnalyzer(FileUrl home)
    : home_(std::move(home)), npmCache_(below(home_, ".npm/_cacache")),
      downloadCaches_{{
          {below(home_, "Library/Caches/pip/http-v2"), "pip-download-cache-review-v1", "reason.pip"},
          {below(home_, "Library/Caches/pip/http"), "pip-download-cache-review-v1", "reason.pip"},
          {below(home_, "Library/Caches/pip/wheels"), "pip-download-cache-review-v1", "reason.pip"},
          {below(home_, "Library/Caches/Homebrew/downloads"), "brew-download-cache-review-v1", "reason.brew"},
      }} {}

std::optional<FileRecord> DeveloperCacheAnalyzer::classify(const FileRecord& record) const {
    // Two forms of the path are passed on: the standardized one for folder containment and the raw
    // one for component names.
    const StandardPath path(record.url);
    std::optional<RuleVerdict> decided = verdict(path.view(), record.url.path());
    if (!decided) {
        return std::nullopt;
    }
    // The record is copied only once a rule has decided, so a file that no rule claims costs no
    // copy.
    FileRecord result = record;
    std::move(*decided).applyTo(result);
    return result;
}

// Returns the verdict of the first matching rule, or nothing when the path matches none or its
// markers are missing. Apart from reading the path it probes the disk, so the answer for one path
// can change when a project's marker files come or go.
std::optional<RuleVerdict> DeveloperCacheAnalyzer::verdict(std::string_view standardizedPath,
                                                           std::string_view rawPath) const {
    // One buffer per thread, refilled on every call. Between calls it holds views of an earlier
    // path, so nothing may read it before splitComponents has run.
    thread_local std::vector<std::string_view> parts;
    const unsigned bits = splitComponents(rawPath, parts);
    const std::size_t count = parts.size();
    const std::string_view name = parts.back();
    const auto within = [standardizedPath](std::string_view folder) {
        return pathtext::isInside(standardizedPath, folder);
    };

    // 1. npm's content cache.
    if (within(npmCache_)) {
        // Has to come before rule 9, which would protect this folder as part of the ".npm" store.
        return apply(
            {RiskLevel::review, "npm-content-cache-review-v1", "reason.npm", EvidenceConfidence::contextual});
    }

    // 2. Godot import cache, reclaimable while its project file is there.
    if (std::size_t i = (bits & godotBit) != 0 ? firstIndex(parts, ".godot") : npos;
        i != npos && i + 1 < count && parts[i + 1] == "imported") {
        // For "/g/.godot/imported/a" the index i is 2, joinFirst gives "/g", and the marker tested
        // is "/g/project.godot".
        if (markerReadable(inside(joinFirst(parts, i), "project.godot"))) {
            return apply({RiskLevel::review, "godot-import-cache-review-v1", "reason.godot",
                          EvidenceConfidence::contextual});
        }
        // Without the project file the decision still ends here, as protected, so no later rule
        // can offer the imported files.
        return apply({RiskLevel::protected_, "unverified-godot-cache", "reason.dev.unknown",
                      EvidenceConfidence::contextual});
    }

    // 3. Unity build cache inside a complete Unity project.
    if (std::size_t i = (bits & libraryBit) != 0 ? lastIndex(parts, "Library") : npos;
        i != npos && i + 1 < count && unityCacheFolders().contains(parts[i + 1])) {
        // The innermost "Library" is taken because a project may itself lie below another folder
        // of that name: "/u/Library/p/Library/Bee/x" gives the project "/u/Library/p".
        const std::string project = joinFirst(parts, i);
        // All three markers are needed. If one is missing, nothing is decided here and the later
        // rules still see the file, unlike rules 2 and 5, which protect it at once.
        if (markerExists(inside(project, "Assets")) &&
            markerReadable(inside(project, "ProjectSettings/ProjectVersion.txt")) &&
            markerReadable(inside(project, "Packages/manifest.json"))) {
            return apply({RiskLevel::review, "unity-build-cache-review-v1", "reason.unity",
                          EvidenceConfidence::contextual});
        }
    }

    // 4. Package download caches; a partial download is still being written.
    for (const DownloadCache& cache : downloadCaches_) {
        if (within(cache.path)) {
            // Checked before the general answer for the folder, which would otherwise offer the
            // unfinished file for review.
            if (name.ends_with(".incomplete")) {
                return apply({RiskLevel::protected_, "active-package-download", "reason.incomplete",
                              EvidenceConfidence::contextual});
            }
            return apply(
                {RiskLevel::review, cache.ruleID, cache.explanationKey, EvidenceConfidence::contextual});
        }
    }

    // 5. Node dependencies: the outermost node_modules decides, by its project's manifest and lock file.
    if (std::size_t i = (bits & nodeModulesBit) != 0 ? firstIndex(parts, "node_modules") : npos; i != npos) {
        // Nested dependencies belong to the outer project: "/p/node_modules/a/node_modules/b/x.js"
        // is judged by the files in "/p", not by those in "/p/node_modules/a".
        const std::string project = joinFirst(parts, i);
        // One lock file of any of the package managers is enough, and the search stops at the
        // first one found. The manifest is tested separately and must also be readable.
        const bool locked =
            std::any_of(nodeLockFiles.begin(), nodeLockFiles.end(),
                        [&](std::string_view lock) { return markerExists(inside(project, lock)); });
        if (locked && markerReadable(inside(project, "package.json"))) {
            return apply({RiskLevel::review, "node-dependencies-review-v1", "reason.node",
                          EvidenceConfidence::contextual});
        }
        // Together with the return above this settles every path with a node_modules component, so
        // rules 6 to 12 never see one.
        return apply({RiskLevel::protected_, "unverified-node-dependencies", "reason.node.unknown",
                      EvidenceConfidence::contextual});
    }

    // 6. Game project sources, wherever they lie.
    if (gameSourceExtensions().contains(pathtext::lowerAscii(pathtext::extensionOf(name))) ||
        gameProjectMarkers().contains(name)) {
        // Decided by the name alone, with no look at the disk: "Main.CS" matches through its
        // lower-cased extension, while project marker names must match in their exact case.
        return apply(gameSource);
    }

    // 7. Content of a Unity project.
    for (std::string_view folder : unityProjectFolders) {
        // The bit says only that at least one of the folder names occurs, so the loop below still
        // has to look for each of them.
        if ((bits & unityFolderBit) == 0) {
            break;
        }
        if (std::size_t i = lastIndex(parts, folder); i != npos) {
            // One marker is enough to protect, where rule 3 asks for three before it offers
            // anything. For "/p/Assets/a.png" the file tested is
            // "/p/ProjectSettings/ProjectVersion.txt".
            if (markerReadable(inside(joinFirst(parts, i), "ProjectSettings/ProjectVersion.txt"))) {
                return apply(gameSource);
            }
        }
    }

    // 8. Package manifests and lock files.
    if (packageManifestNames().contains(name)) {
        return apply({RiskLevel::protected_, "project-manifest-protected", "reason.project",
                      EvidenceConfidence::verifiedRule});
    }

    // 9. Tool stores whose contents are not verified as regenerable.
    if ((bits & storeBit) != 0) {
        // CleanupRuleEngine compares this rule id to let some user-junk rules override the
        // verdict; changing the text here alone would switch that exception off.
        return apply({RiskLevel::protected_, "unverified-development-store", "reason.dev.unknown",
                      EvidenceConfidence::undetermined});
    }

    // 10. A project-local derived-data folder of Xcode.
    if (std::size_t i = (bits & derivedDataBit) != 0 ? firstIndex(parts, "DerivedData") : npos;
        i != npos && i + 1 < count) {
        const std::string_view first = parts[i + 1];
        // "Build" by itself is not enough, because its other subfolders are not covered by this
        // rule. The bound i + 2 < count guards the read of the next component.
        const bool buildIntermediates =
            first == "Build" && i + 2 < count && parts[i + 2] == "Intermediates.noindex";
        if (derivedDataCaches().contains(first) || buildIntermediates) {
            // The count i + 1 keeps the DerivedData component itself, so
            // "/p/DerivedData/Build/Intermediates.noindex/x.o" tests "/p/DerivedData/info.plist"
            // and is grouped under "/p/DerivedData/Build".
            const std::string derived = joinFirst(parts, i + 1);
            if (markerReadable(inside(derived, "info.plist"))) {
                return apply(projectBuild, FileUrl::fromPath(inside(derived, first), true));
            }
        }
    }

    // 11. The build folder of a Swift package.
    if (std::size_t i = (bits & packageBuildBit) != 0 ? firstIndex(parts, ".build") : npos;
        i != npos && i + 1 < count) {
        const std::string package = joinFirst(parts, i);
        // Without a readable package manifest beside .build nothing is decided here, neither an
        // offer nor a protection.
        if (markerReadable(inside(package, "Package.swift"))) {
            const std::string build = inside(package, ".build");
            const std::string_view first = parts[i + 1];
            if (isPackageBuildFolder(first)) {
                // The group is the folder right below .build: "/p/.build/debug/m/a.o" and
                // "/p/.build/debug/b.o" both get "/p/.build/debug".
                return apply(projectBuild, FileUrl::fromPath(inside(build, first), true));
            }
            if (first == "out" && i + 2 < count && packageOutputCaches().contains(parts[i + 2])) {
                // The location is "out" as a whole, so its accepted cache folders form one group
                // instead of one each.
                return apply(projectBuild, FileUrl::fromPath(inside(build, "out"), true));
            }
            // Fetched sources get an explicit protection. A name in none of the three tables falls
            // through to the next rule.
            if (packageSourceFolders().contains(first)) {
                return apply({RiskLevel::protected_, "swift-package-source-protected",
                              "reason.sourcePackages", EvidenceConfidence::contextual});
            }
        }
    }

    // 12. Python bytecode next to its readable source file.
    const std::size_t cacheIndex = (bits & pythonCacheBit) != 0 ? lastIndex(parts, "__pycache__") : npos;
    // The file must lie directly in the innermost __pycache__: in
    // "/p/__pycache__/a.cpython-312.pyc" the index is 2 and the count 4. Testing npos first
    // matters, as npos + 2 would wrap to 1.
    if (cacheIndex == npos || cacheIndex + 2 != count) {
        return std::nullopt;
    }
    const std::size_t tag = name.find(".cpython-");
    if (pathtext::extensionOf(name) != "pyc" || tag == std::string_view::npos) {
        return std::nullopt;
    }
    // The text before the tag is the module name, so "a.cpython-312.pyc" in "/p/__pycache__" leads
    // to "/p/a.py".
    const std::string source = inside(joinFirst(parts, cacheIndex), std::string(name.substr(0, tag)) + ".py");
    struct ::stat status {};
    // lstat() does not follow links, so a source that is a symbolic link is refused here, where
    // the other markers accept one. The status is read only after the call has succeeded.
    if (::lstat(source.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || !markerReadable(source)) {
        return std::nullopt;
    }
    // The location is the __pycache__ folder and not the single file, so all bytecode of one
    // folder is grouped together.
    return apply({RiskLevel::review, "python-bytecode-cache-review-v2", "reason.pythonBytecode",
                  EvidenceConfidence::contextual},
                 FileUrl::fromPath(joinFirst(parts, cacheIndex + 1), true));
}

// ---- CleanupRuleEngine ----

namespace {

const NameSet& dependencyFolders() {
    static const NameSet set{"node_modules", ".npm", ".venv", ".pnpm-store", ".yarn"};
    return set;
}

constexpr std::array<std::string_view, 2> reportExtensions{"ips", "crash"};
constexpr std::array<std::string_view, 5> installerExtensions{"dmg", "pkg", "zip", "tar", "gz"};

// Taking a span lets tables of different lengths share this search.
bool isOneOf(std::string_view text, std::span<const std::string_view> table) {
    return std::find(table.begin(), table.end(), text) != table.end();
}

// The category a file's location suggests, shown with the protected outcomes.
std::optional<FileCategory> categoryHint(const StandardPath& path, std::string_view rawPath,
                                         std::string_view home, std::string_view library) {
    bool application = false;
    pathtext::ComponentCursor cursor(rawPath);
    std::string_view part;
    std::size_t offset = 0;
    while (cursor.next(part, offset)) {
        if (dependencyFolders().contains(part)) {
            return FileCategory::developer;
        }
        // Only remembered, not returned, because a dependency folder deeper in the path takes
        // precedence: "/X.app/node_modules/y" is developer content, not application data.
        application = application || part.ends_with(".app");
    }
    if (application || path.within(library)) {
        return FileCategory::applicationData;
    }
    if (!path.within(home)) {
        return FileCategory::systemFiles;
    }
    // An ordinary file inside the home folder gives no hint, and the caller then keeps the
    // category it already had.
    return std::nullopt;
}

// A file with a second hard link is refused because removing one name would free no storage. The
// mask 0222 covers the write bits of owner, group and others: 0644 leaves 0200 and passes, 0444
// leaves 0 and fails.
bool eligibleIdentity(const FileIdentity& identity, uid_t user) {
    return (identity.mode & S_IFMT) == S_IFREG && identity.links == 1 && identity.owner == user &&
           (identity.mode & 0222) != 0;
}

// Leaves the category and the opportunity location alone, so callers set the category themselves
// where a step changes it.
void setVerdict(FileRecord& record, RiskLevel risk, std::string_view ruleID, std::string_view explanationKey,
                EvidenceConfidence confidence) {
    record.risk = risk;
    record.ruleID.assign(ruleID);
    record.explanationKey.assign(explanationKey);
    record.confidence = confidence;
}

} // namespace

// The other members are built from policy_.home() because the parameter has been moved from by
// then. This needs policy_ to be declared before them, as declaration order decides initialisation
// order.
CleanupRuleEngine::CleanupRuleEngine(SafetyPolicy policy)
    : policy_(std::move(policy)), developer_(policy_.home()), home_(policy_.home().standardized().path()),
      library_(below(policy_.home(), "Library")),
      diagnosticReports_(below(policy_.home(), "Library/Logs/DiagnosticReports")),
      derivedData_(below(policy_.home(), "Library/Developer/Xcode/DerivedData")),
      caches_(below(policy_.home(), "Library/Caches")), logs_(below(policy_.home(), "Library/Logs")),
      downloads_(below(policy_.home(), "Downloads")), linuxCaches_(below(policy_.home(), ".cache")),
      linuxApplicationData_{below(policy_.home(), ".config"), below(policy_.home(), ".local/share"),
                            below(policy_.home(), ".local/state"), below(policy_.home(), ".var/app")},
      user_(::getuid()) {}

FileRecord CleanupRuleEngine::classify(const FileRecord& record, Date now) const {
    FileRecord result = record;
    classifyInPlace(result, now);
    return result;
}

// May be run again on a record that already has a verdict, since the first step clears the old
// one. The time is passed in, so that a caller can judge many files against the same moment.
void CleanupRuleEngine::classifyInPlace(FileRecord& result, Date now) const {
    using enum RiskLevel;
    using enum EvidenceConfidence;

    // 1. Reset the verdict; the category is kept as the caller gave it. The rules read only the
    // record's path and identity, which stay as they are.
    result.opportunityLocation.reset();
    setVerdict(result, protected_, "unclassified", "reason.unclassified", undetermined);

    // Both this path and rawPath can point into result.url, so the URL must not be changed before
    // the function returns.
    const StandardPath path(result.url);
    const std::string_view rawPath = result.url.path();

    // 2. The category that the protected outcomes show.
    if (std::optional<FileCategory> hint = categoryHint(path, rawPath, home_, library_)) {
        // Set this early because the protected outcome below returns without choosing a category;
        // later steps may still replace it.
        result.category = *hint;
    }

    // 3, 4. Protected locations, and files that are not single-link regular files of the user with a
    // write permission bit (judged from the stored snapshot).
    if (policy_.protectedReason(result.url) || !eligibleIdentity(result.identity, user_)) {
        // Comes before every rule that can offer a file, so a later match cannot lift the
        // protection.
        setVerdict(result, protected_, "protected", "reason.protected", undetermined);
        return;
    }

    // 5. Developer caches; an unverified development store yields only to a tool download cache or an
    // aged log of the user-junk rules.
    // The lower-cased path for the user-junk rules, in a buffer each thread reuses.
    thread_local std::string lowered;
    // A lambda, so that the path is lower-cased only when the junk rules are really asked. It runs
    // at most once per record: step 5 returns after using it, and step 7 is reached only if step 5
    // had no verdict.
    const auto junkVerdict = [&] {
        pathtext::lowerAscii(path.view(), lowered);
        return UserJunkRules::verdict(path.view(), lowered, home_, result.identity, now);
    };
    if (std::optional<RuleVerdict> developer = developer_.verdict(path.view(), rawPath)) {
        if (developer->ruleID == "unverified-development-store") {
            std::optional<RuleVerdict> junk = junkVerdict();
            // A junk verdict of any other rule is dropped, and the store keeps its protection.
            if (junk && (junk->ruleID == UserJunkRules::toolCacheRule ||
                         junk->ruleID == UserJunkRules::agedLogRule)) {
                std::move(*junk).applyTo(result);
                return;
            }
        }
        // Any developer verdict is final, whether it offers the file or protects it.
        std::move(*developer).applyTo(result);
        return;
    }

    // 6. Diagnostic reports of at least 30 days: the one assisted outcome.
    const std::string extension =
        pathtext::lowerAscii(pathtext::extensionOf(pathtext::lastComponent(rawPath)));
    // In seconds. A modification time later than `now` gives a negative age, which cannot reach
    // the limit below.
    const double age = now.secondsSince(result.identity.modified());
    // All three conditions are needed, and an age exactly at the limit passes. A younger report
    // goes on, and unless a junk rule claims it, the step for logs protects it.
    if (path.within(diagnosticReports_) && isOneOf(extension, reportExtensions) &&
        age >= diagnosticReportAge) {
        result.category = FileCategory::diagnostics;
        setVerdict(result, assisted, "diagnostic-report-v1", "reason.diagnostic", verifiedRule);
        return;
    }

    // 7. User junk.
    if (std::optional<RuleVerdict> junk = junkVerdict()) {
        // Has to precede the folder-wide steps, which would protect the same files as unknown
        // caches or logs.
        std::move(*junk).applyTo(result);
        return;
    }

    // 8. Xcode's derived data; the package sources checked out into it stay.
    if (path.within(derivedData_)) {
        // Derived data lies inside the Library folder, so this step must come before the one that
        // protects everything there.
        result.category = FileCategory::developer;
        // The slashes on both sides make these match whole folder names: "/checkouts/" is found in
        // "/d/checkouts/a" but not in "/d/mycheckouts/a".
        if (rawPath.find("/SourcePackages/") != std::string_view::npos ||
            rawPath.find("/checkouts/") != std::string_view::npos) {
            setVerdict(result, protected_, "source-packages-protected", "reason.sourcePackages",
                       undetermined);
        } else {
            setVerdict(result, review, "xcode-derived-review-v1", "reason.derived", contextual);
        }
        return;
    }

    // 9-11. Caches, logs and other data of the Library folder that no rule claims stay protected.
    if (path.within(caches_)) {
        // The cache and log folders are tested before library_, which contains both and would
        // label their files application data.
        result.category = FileCategory::caches;
        setVerdict(result, protected_, "unknown-cache", "reason.cache", undetermined);
        return;
    }
    if (path.within(logs_)) {
        result.category = FileCategory::diagnostics;
        setVerdict(result, protected_, "unknown-log", "reason.log", undetermined);
        return;
    }
    if (path.within(library_)) {
        result.category = FileCategory::applicationData;
        // Only the explanation changes; risk, rule id and confidence keep the values of the reset,
        // that is protected, "unclassified" and undetermined.
        result.explanationKey = "reason.application";
        return;
    }
    // The same on Linux: a file in ~/.cache that no cache rule claimed (directly in the folder, of an
    // excluded owner, or refused by name: cookies, keys, locks, partial downloads) stays a protected
    // cache, and one in the settings and data folders stays protected application data. Without
    // these steps such files would fall through to the personal files below and be offered.
    if (path.within(linuxCaches_)) {
        result.category = FileCategory::caches;
        setVerdict(result, protected_, "unknown-cache", "reason.cache", undetermined);
        return;
    }
    for (const std::string& folder : linuxApplicationData_) {
        if (path.within(folder)) {
            result.category = FileCategory::applicationData;
            result.explanationKey = "reason.application";
            return;
        }
    }

    // 12. Personal files, left to the user's decision.
    setVerdict(result, review, "personal-review-v1", "reason.personal", contextual);
    if (path.within(downloads_)) {
        result.category = FileCategory::downloads;
        // Affects the explanation only; the file stays a personal file under review. The last
        // extension counts, so "a.tar.gz" matches through "gz".
        if (isOneOf(extension, installerExtensions) || isLinuxInstallerPackage(result.url)) {
            result.explanationKey = "reason.installer";
        }
    } else {
        // Replaces any earlier hint. The comparison is strict, so a file of exactly the limit is
        // still "other".
        result.category =
            result.identity.size > largeFileLimit ? FileCategory::largeFiles : FileCategory::other;
    }
}

// ---- RecommendationEngine ----

namespace {

std::string_view totalsMessageKey(FileCategory category) {
    // There is no default label, so a compiler that checks enum switches can report a category
    // added later.
    switch (category) {
    case FileCategory::diagnostics:
        return "recommend.diagnostics";
    case FileCategory::caches:
    case FileCategory::aiData:
        return "recommend.caches";
    case FileCategory::downloads:
        return "recommend.downloads";
    case FileCategory::duplicates:
        return "recommend.duplicates";
    case FileCategory::applicationData:
    case FileCategory::systemFiles:
        return "recommend.protected";
    case FileCategory::developer:
        return "recommend.developer";
    case FileCategory::largeFiles:
    case FileCategory::other:
        break;
    }
    return "recommend.personal";
}

// Differs from the totals version in three categories: AI data, application data and system files
// get the personal message here instead of the cache or protected one.
std::string_view recordsMessageKey(FileCategory category) {
    switch (category) {
    case FileCategory::diagnostics:
        return "recommend.diagnostics";
    case FileCategory::caches:
        return "recommend.caches";
    case FileCategory::downloads:
        return "recommend.downloads";
    case FileCategory::duplicates:
        return "recommend.duplicates";
    case FileCategory::developer:
        return "recommend.developer";
    case FileCategory::largeFiles:
    case FileCategory::applicationData:
    case FileCategory::systemFiles:
    case FileCategory::aiData:
    case FileCategory::other:
        break;
    }
    return "recommend.personal";
}

} // namespace

// Uses the report's category totals when they are present and ignores the file list then;
// otherwise it derives the same kind of summary from the records. The caller may get an empty
// list.
std::vector<Recommendation> RecommendationEngine::recommendations(const ScanReport& report) {
    std::vector<Recommendation> result;
    if (report.categoryUsage) {
        result.reserve(report.categoryUsage->size());
        for (const CategoryUsage& usage : *report.categoryUsage) {
            RiskLevel risk = RiskLevel::protected_;
            // With 10 files, 10 assisted gives assisted, 4 assisted and 6 protected gives review,
            // and 10 protected stays protected.
            if (usage.assisted == usage.files) {
                risk = RiskLevel::assisted;
            } else if (usage.assisted + usage.review > 0) {
                risk = RiskLevel::review;
            }
            result.push_back(Recommendation{usage.category, std::string(totalsMessageKey(usage.category)),
                                            usage.files, usage.logicalBytes, risk});
        }
        return result;
    }

    // Makes one pass over the records per category, so the result follows the order of allCases
    // and not that of the files.
    for (FileCategory category : allCases<FileCategory>()) {
        std::vector<FileRecord> selected;
        std::copy_if(report.files.begin(), report.files.end(), std::back_inserter(selected),
                     [category](const FileRecord& record) { return record.category == category; });
        // Must precede the tests below: all_of is true for an empty range, so a category without
        // files would count as protected.
        if (selected.empty()) {
            continue;
        }
        auto all = [&selected](RiskLevel risk) {
            return std::all_of(selected.begin(), selected.end(),
                               [risk](const FileRecord& record) { return record.risk == risk; });
        };
        // Review is the answer for any mixture, so a single file of another level is enough to
        // keep a category from being protected or assisted as a whole.
        RiskLevel risk = RiskLevel::review;
        if (all(RiskLevel::protected_)) {
            risk = RiskLevel::protected_;
        } else if (all(RiskLevel::assisted)) {
            risk = RiskLevel::assisted;
        }
        // The size here is the allocated estimate of the selected records, whereas the branch with
        // totals reports logical bytes.
        result.push_back(Recommendation{category, std::string(recordsMessageKey(category)),
                                        static_cast<std::int64_t>(selected.size()),
                                        StorageAnalyzer::allocatedEstimate(selected), risk});
    }
    return result;
}

} // namespace brivane
