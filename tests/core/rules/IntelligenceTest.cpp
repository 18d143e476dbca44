/*
 * Checks which cleanup verdict a file gets from its path, the markers around it and, in the full
 * cascade, its age, size, owner and links, then how verdicts add up to recommendations. Table
 * tests build each row's files in a fresh temporary tree, make a record of one file, classify it
 * and compare rule, risk, confidence and location. Files must exist before classification, because
 * markers are looked up on disk. DeveloperCacheAnalyzer may leave a file undecided, whereas each
 * cascade row of CleanupRuleEngine expects a verdict. The recommendation tests use hand-made
 * reports instead of files.
 */
#include "core/rules/Intelligence.h"

#include "support/Records.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brivane {
namespace {

using test::TempTree;

// Builds fixture files (a name ending in "/" is a folder) below a tree.
void make(TempTree& tree, const std::vector<std::string>& paths) {
    // Paths are created in the order given. Fixtures name deep paths without listing the folders
    // above them, so this relies on the tree creating missing parents.
    for (const std::string& path : paths) {
        // The trailing slash decides the kind of entry: "u/Assets/" becomes a folder, while
        // "u/Packages/manifest.json" becomes a one-byte file. The same name with and without the
        // slash therefore tests different things, as in the row where "s/mod.py/" is a folder and
        // cannot serve as a Python source.
        if (path.ends_with('/')) {
            tree.folder(path);
        } else {
            tree.file(path, "x");
        }
    }
}

// A record of a file in the tree as a scan hands it to the rules (after the engine's reset).
FileRecord recordOf(const TempTree& tree, const std::string& relative) {
    // The identity is a prepared one and is not read from disk, so the analyzer tests do not
    // depend on the real size, times or link count of the fixture file. Tests of the whole engine
    // use scanned() instead, which reads the real identity.
    FileIdentity identity = test::regularFileIdentity();
    // The record must look like a file of the user who runs the tests, whoever that is, so the
    // owner is taken from the process and not fixed in the fixture.
    identity.owner = ::getuid();
    return test::recordOf(tree.url(relative), tree.url(), identity);
}

// Runs `work` in a forked child that dropped to the unprivileged uid and gid 65534 and returns its
// exit status; root would pass every readability test. 77 means the child could not drop.
int runUnprivileged(const std::function<int()>& work) {
    // The privileges are dropped in a child because the parent still needs its own to go on with
    // the other tests and to remove the tree. The child works on a copy of the parent's memory, so
    // only its exit status comes back.
    pid_t child = ::fork();
    if (child == 0) {
        // Both ways out of the child use _exit, which runs no destructors and no exit handlers. A
        // normal return would let the child continue the test run as a second process and destroy
        // its copy of the TempTree, whose files the parent still uses.
        if (!test::becomeNobody()) {
            ::_exit(77);
        }
        ::_exit(work());
    }
    // Waiting also reaps the child, and it keeps the tree alive until the child has finished
    // reading it.
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status holds eight bits, so `work` has to return a value from 0 to 255. A child
    // ended by a signal has no exit status and is reported as 128, which differs from the codes
    // used by the caller and so counts as a failure there.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Reduces the optional location to its path text, so that it can be compared with
// expectedLocation() and printed readably when the two differ. A missing location stays distinct
// from any path.
std::optional<std::string> locationOf(const FileRecord& record) {
    if (!record.opportunityLocation) {
        return std::nullopt;
    }
    return record.opportunityLocation->path();
}

// Counterpart of locationOf() for the table side: a null pointer in a row means that no location
// is expected. It has to be tested first, since a string cannot be built from a null pointer.
std::optional<std::string> expectedLocation(const TempTree& tree, const char* relative) {
    if (relative == nullptr) {
        return std::nullopt;
    }
    return tree.path(relative);
}

// One row of the analyzer table. Rows are filled by position, so a new field belongs at the end,
// or each row has to change. Rows that expect no decision stop at the null ruleID and leave the
// remaining fields at their defaults, which are then not compared.
struct DeveloperCase {
    const char* name;
    std::vector<std::string> fixture; // markers and other files, created first
    std::string file;                 // the classified file, created too
    const char* ruleID;               // nullptr: no rule decides
    // The defaults for risk and confidence are the values of a reviewable cache. A row spells out
    // `contextual` just to reach the location field behind it.
    RiskLevel risk = RiskLevel::review;
    const char* explanationKey = "";
    EvidenceConfidence confidence = EvidenceConfidence::contextual;
    const char* location = nullptr; // relative opportunity location, when the rule sets one
};

// The rows come in groups that differ in one detail, so that a failing name points to the
// condition that broke. With "g/project.godot" present, "g/.godot/imported/x.ctex" is up for
// review; with "g/Project.godot" instead, it is protected as unverified. Marker names thus have to
// match in exact case, even on a file system that ignores case, where a plain existence test would
// find the file.
TEST(DeveloperCacheAnalyzer, RulesWithTheirMarkers) {
    using enum RiskLevel;
    using enum EvidenceConfidence;
    // The full set of Unity markers: one folder and two files. Later rows leave out one of them at
    // a time or spell the folder "assets", and each such row expects no decision, which shows that
    // the markers are required together.
    const std::vector<std::string> unity = {"u/Assets/", "u/ProjectSettings/ProjectVersion.txt",
                                            "u/Packages/manifest.json"};
    // clang-format off
    const std::vector<DeveloperCase> cases = {
        {"npm content cache", {}, "home/.npm/_cacache/index-v5/ab/cd",
         "npm-content-cache-review-v1", review, "reason.npm"},
        {"npm logs are a development store", {}, "home/.npm/_logs/x",
         "unverified-development-store", protected_, "reason.dev.unknown", undetermined},
        {"godot with project file", {"g/project.godot"}, "g/.godot/imported/x.ctex",
         "godot-import-cache-review-v1", review, "reason.godot"},
        {"godot without project file", {}, "g/.godot/imported/x.ctex",
         "unverified-godot-cache", protected_, "reason.dev.unknown"},
        {"godot marker spelled in another case", {"g/Project.godot"}, "g/.godot/imported/x.ctex",
         "unverified-godot-cache", protected_, "reason.dev.unknown"},
        {"godot editor folder", {"g/project.godot"}, "g/.godot/editor/x",
         "unverified-development-store", protected_, "reason.dev.unknown", undetermined},
        {"unity with its three markers", unity, "u/Library/ShaderCache/x",
         "unity-build-cache-review-v1", review, "reason.unity"},
        {"unity Artifacts", unity, "u/Library/Artifacts/a/b",
         "unity-build-cache-review-v1", review, "reason.unity"},
        {"unity without Assets", {"u/ProjectSettings/ProjectVersion.txt", "u/Packages/manifest.json"},
         "u/Library/ShaderCache/x", nullptr},
        {"unity without ProjectVersion.txt", {"u/Assets/", "u/Packages/manifest.json"},
         "u/Library/Bee/x", nullptr},
        {"unity without manifest.json", {"u/Assets/", "u/ProjectSettings/ProjectVersion.txt"},
         "u/Library/Bee/x", nullptr},
        {"unity with an assets folder in lower case",
         {"u/assets/", "u/ProjectSettings/ProjectVersion.txt", "u/Packages/manifest.json"},
         "u/Library/Bee/x", nullptr},
        {"unity other Library folder", unity, "u/Library/Other/x", nullptr},
        {"pip download cache", {}, "home/Library/Caches/pip/http-v2/a/b/x",
         "pip-download-cache-review-v1", review, "reason.pip"},
        {"pip wheels", {}, "home/Library/Caches/pip/wheels/w.whl",
         "pip-download-cache-review-v1", review, "reason.pip"},
        {"brew download", {}, "home/Library/Caches/Homebrew/downloads/y.tar.gz",
         "brew-download-cache-review-v1", review, "reason.brew"},
        {"brew partial download", {}, "home/Library/Caches/Homebrew/downloads/x.incomplete",
         "active-package-download", protected_, "reason.incomplete"},
        {"node with package.json and a lock file", {"app/package.json", "app/yarn.lock"},
         "app/node_modules/left-pad/index.js", "node-dependencies-review-v1", review, "reason.node"},
        {"node with the last lock file of the table", {"app/package.json", "app/pnpm-lock.yaml"},
         "app/node_modules/x/y.js", "node-dependencies-review-v1", review, "reason.node"},
        {"node with package.json alone", {"app/package.json"},
         "app/node_modules/left-pad/index.js", "unverified-node-dependencies", protected_, "reason.node.unknown"},
        {"node with a lock file alone", {"app/package-lock.json"},
         "app/node_modules/left-pad/index.js", "unverified-node-dependencies", protected_, "reason.node.unknown"},
        {"node outermost wins", {"app/package.json", "app/package-lock.json"},
         "app/node_modules/a/node_modules/b/x", "node-dependencies-review-v1", review, "reason.node"},
        {"node inner evidence does not count",
         {"app/node_modules/a/package.json", "app/node_modules/a/package-lock.json"},
         "app/node_modules/a/node_modules/b/x", "unverified-node-dependencies", protected_, "reason.node.unknown"},
        {"game source anywhere", {}, "docs/Player.cs",
         "game-project-source-protected", protected_, "reason.project", verifiedRule},
        {"game scene", {}, "docs/scene.tscn",
         "game-project-source-protected", protected_, "reason.project", verifiedRule},
        {"game extension lower-cased", {}, "docs/x.META",
         "game-project-source-protected", protected_, "reason.project", verifiedRule},
        {"manifest.json is a game marker", {}, "docs/manifest.json",
         "game-project-source-protected", protected_, "reason.project", verifiedRule},
        {"unity project content", {"up/ProjectSettings/ProjectVersion.txt"}, "up/Assets/Docs/readme.txt",
         "game-project-source-protected", protected_, "reason.project", verifiedRule},
        {"Assets outside a unity project", {}, "up/Assets/Docs/readme.txt", nullptr},
        {"package manifest", {}, "docs/package.json",
         "project-manifest-protected", protected_, "reason.project", verifiedRule},
        {"npmrc", {}, "docs/.npmrc",
         "project-manifest-protected", protected_, "reason.project", verifiedRule},
        {"cargo store", {}, "home/.cargo/registry/x",
         "unverified-development-store", protected_, "reason.dev.unknown", undetermined},
        {"derived intermediates", {"p/DerivedData/info.plist"}, "p/DerivedData/Build/Intermediates.noindex/x",
         "project-build-cache-review-v2", review, "reason.projectBuild", contextual, "p/DerivedData/Build"},
        {"derived module cache", {"p/DerivedData/info.plist"}, "p/DerivedData/ModuleCache.noindex/a/x",
         "project-build-cache-review-v2", review, "reason.projectBuild", contextual,
         "p/DerivedData/ModuleCache.noindex"},
        {"derived products", {"p/DerivedData/info.plist"}, "p/DerivedData/Build/Products/x", nullptr},
        {"derived without info.plist", {}, "p/DerivedData/Index.noindex/x", nullptr},
        {"derived with Info.plist spelled otherwise", {"p/DerivedData/Info.plist"},
         "p/DerivedData/Index.noindex/x", nullptr},
        {"swift build triple", {"k/Package.swift"}, "k/.build/arm64-apple-macosx/debug/x.o",
         "project-build-cache-review-v2", review, "reason.projectBuild", contextual, "k/.build/arm64-apple-macosx"},
        {"swift linux triple", {"k/Package.swift"}, "k/.build/x86_64-unknown-linux-gnu/debug/x.o",
         "project-build-cache-review-v2", review, "reason.projectBuild", contextual,
         "k/.build/x86_64-unknown-linux-gnu"},
        {"swift linux arm triple", {"k/Package.swift"}, "k/.build/aarch64-unknown-linux-gnu/release/x.o",
         "project-build-cache-review-v2", review, "reason.projectBuild", contextual,
         "k/.build/aarch64-unknown-linux-gnu"},
        {"swift output cache", {"k/Package.swift"}, "k/.build/out/Index.noindex/x",
         "project-build-cache-review-v2", review, "reason.projectBuild", contextual, "k/.build/out"},
        {"swift other output", {"k/Package.swift"}, "k/.build/out/Products/x", nullptr},
        {"swift package sources", {"k/Package.swift"}, "k/.build/checkouts/dep/x",
         "swift-package-source-protected", protected_, "reason.sourcePackages"},
        {"swift unknown build folder", {"k/Package.swift"}, "k/.build/plugins/x", nullptr},
        {"swift without manifest", {}, "k/.build/debug/x.o", nullptr},
        {"swift manifest in lower case", {"k/package.swift"}, "k/.build/debug/x.o", nullptr},
        {"python bytecode", {"s/mod.py"}, "s/__pycache__/mod.cpython-312.pyc",
         "python-bytecode-cache-review-v2", review, "reason.pythonBytecode", contextual, "s/__pycache__"},
        {"python bytecode with an optimisation tag", {"s/mod.py"}, "s/__pycache__/mod.cpython-311.opt-1.pyc",
         "python-bytecode-cache-review-v2", review, "reason.pythonBytecode", contextual, "s/__pycache__"},
        {"python bytecode without source", {}, "s/__pycache__/mod.cpython-312.pyc", nullptr},
        {"python source is a folder", {"s/mod.py/"}, "s/__pycache__/mod.cpython-312.pyc", nullptr},
        {"python upper-case extension", {"s/mod.py"}, "s/__pycache__/mod.cpython-312.PYC", nullptr},
        {"python without tag", {"s/mod.py"}, "s/__pycache__/mod.pyc", nullptr},
        {"python one folder deeper", {"s/mod.py", "s/__pycache__/mod.py"},
         "s/__pycache__/d/mod.cpython-312.pyc", nullptr},
        {"python inside a virtual environment", {"s/.venv/lib/mod.py"},
         "s/.venv/lib/__pycache__/mod.cpython-312.pyc",
         "unverified-development-store", protected_, "reason.dev.unknown", undetermined},
        {"plain file", {}, "docs/notes.txt", nullptr},
    };
    // clang-format on
    for (const DeveloperCase& c : cases) {
        // Each row needs its own tree, because rows reuse folder names such as "u", "g" and "k". A
        // marker left from an earlier row would turn a "without marker" case into its opposite.
        TempTree tree;
        // Markers have to be in place before classify() runs, since it judges the record by what
        // it finds on disk around the file.
        make(tree, c.fixture);
        tree.file(c.file, "x");
        // Home is a subfolder of the tree, not its root. Rows below "home/" test the stores and
        // caches tied to the home folder, while rows such as "app/node_modules" or "k/.build" lie
        // outside it and show that project rules apply there too.
        const DeveloperCacheAnalyzer analyzer(tree.url("home"));
        const FileRecord record = recordOf(tree, c.file);
        // An empty result means that the analyzer has no opinion and the file is left to other
        // rules. That differs from a protected verdict, which is a decision.
        std::optional<FileRecord> result = analyzer.classify(record);
        // A null ruleID expects no decision. The failure message names the rule that decided after
        // all, and the loop moves on because the row has nothing further to compare.
        if (c.ruleID == nullptr) {
            EXPECT_FALSE(result) << c.name << ": " << (result ? result->ruleID : "");
            continue;
        }
        // The fields below may be read just when there is a result. The failure is recorded with
        // ADD_FAILURE and the loop continues, since a fatal assertion would return from the test
        // and hide the outcome of the remaining rows.
        if (!result) {
            ADD_FAILURE() << c.name << ": no rule decided";
            continue;
        }
        EXPECT_EQ(result->ruleID, c.ruleID) << c.name;
        // The rows have no category of their own, because each decision in this table is expected
        // to file the record under `developer`, whether it protects the file or offers it.
        EXPECT_EQ(result->category, FileCategory::developer) << c.name;
        EXPECT_EQ(result->risk, c.risk) << c.name;
        EXPECT_EQ(result->explanationKey, c.explanationKey) << c.name;
        EXPECT_EQ(result->confidence, c.confidence) << c.name;
        // The location is the folder offered as a whole, and its depth depends on the rule. For
        // "p/DerivedData/Build/Intermediates.noindex/x" it is "p/DerivedData/Build", for
        // "k/.build/arm64-apple-macosx/debug/x.o" it is the triple's folder, and for bytecode it
        // is "__pycache__". Rows without one expect it to be unset.
        EXPECT_EQ(locationOf(*result), expectedLocation(tree, c.location)) << c.name;
        // Nothing else of the record changes.
        FileRecord rest = *result;
        // The six verdict fields are put back to their input values, so the comparison at the end
        // covers whatever else the record holds, including fields added later. If a rule starts to
        // set a further field, it has to be restored here as well.
        rest.category = record.category;
        rest.risk = record.risk;
        rest.ruleID = record.ruleID;
        rest.explanationKey = record.explanationKey;
        rest.confidence = record.confidence;
        rest.opportunityLocation = record.opportunityLocation;
        EXPECT_EQ(rest, record) << c.name;
    }
}

// For "s/__pycache__/mod.cpython-312.pyc" the source is looked for one folder up as "s/mod.py":
// the part before the first dot, plus ".py". That name exists here, but as a link.
TEST(DeveloperCacheAnalyzer, BytecodeSourceMustBeARegularFile) {
    // A symbolic link as the bytecode's source is not a regular file.
    TempTree tree;
    tree.file("s/real.py", "x");
    // The link leads to a real regular file, so a check that followed links would accept it.
    // Expecting no decision proves that the entry itself is examined.
    tree.symlink("s/mod.py", tree.path("s/real.py"));
    tree.file("s/__pycache__/mod.cpython-312.pyc", "x");
    const DeveloperCacheAnalyzer analyzer(tree.url("home"));
    EXPECT_FALSE(analyzer.classify(recordOf(tree, "s/__pycache__/mod.cpython-312.pyc")));
}

// With readable markers the first two files would be up for review and the bytecode would have its
// source, as the table above shows. The outcome therefore has to change through the lost read
// permission alone.
TEST(DeveloperCacheAnalyzer, UnreadableMarkersCountAsAbsent) {
    TempTree tree;
    make(tree, {"app/package.json", "app/yarn.lock", "app/node_modules/a/x", "g/project.godot",
                "g/.godot/imported/x", "s/mod.py", "s/__pycache__/mod.cpython-312.pyc"});
    // Let the unprivileged child walk the tree, then lock the markers it must read.
    ::chmod(tree.root().c_str(), 0755);
    // Mode 0 takes the read permission from all users, though root can still read. Only one marker
    // of the Node pair is locked: "app/yarn.lock" stays readable, so the expected verdict depends
    // on package.json alone.
    tree.chmod("app/package.json", 0);
    tree.chmod("g/project.godot", 0);
    tree.chmod("s/mod.py", 0);
    // The analyzer and the records are built before the fork, so the child does nothing but
    // classify. It also keeps the owner in the records at the user who runs the tests, and not at
    // the uid the child changes to.
    const DeveloperCacheAnalyzer analyzer(tree.url("home"));
    const FileRecord node = recordOf(tree, "app/node_modules/a/x");
    const FileRecord godot = recordOf(tree, "g/.godot/imported/x");
    const FileRecord bytecode = recordOf(tree, "s/__pycache__/mod.cpython-312.pyc");

    // A failed expectation inside the child would be lost with the child's memory, so each check
    // has its own exit code: 1 for Node, 2 for Godot, 3 for bytecode, 78 for a tree that cannot be
    // reached and 0 for success.
    int status = runUnprivileged([&] {
        // The tree must be reachable at all, or the outcome would prove nothing.
        if (::access(tree.path("app/yarn.lock").c_str(), F_OK) != 0) {
            return 78;
        }
        auto n = analyzer.classify(node);
        auto g = analyzer.classify(godot);
        auto b = analyzer.classify(bytecode);
        // Without a usable marker, a file in node_modules is still claimed, but as protected. An
        // empty result would be wrong too, because later rules could then offer the file.
        if (!n || n->ruleID != "unverified-node-dependencies") {
            return 1;
        }
        if (!g || g->ruleID != "unverified-godot-cache") {
            return 2;
        }
        // Bytecode behaves differently from the two checks before it: without a readable source
        // there is no decision at all, so any result is a failure.
        if (b) {
            return 3;
        }
        return 0;
    });
    // Codes 77 and 78 say that the setup did not work, not that a rule is wrong. GTEST_SKIP
    // returns from the test, so the expectation below sees real outcomes only, including 128 for a
    // child that was killed.
    if (status == 77 || status == 78) {
        GTEST_SKIP() << "the fixture tree is not reachable by an unprivileged user";
    }
    EXPECT_EQ(status, 0);
}

// ---- CleanupRuleEngine ----

struct CascadeCase {
    const char* name;
    std::vector<std::string> fixture;
    std::string file;
    FileCategory category;
    RiskLevel risk;
    const char* ruleID;
    const char* explanationKey;
    EvidenceConfidence confidence;
    const char* location = nullptr; // relative opportunity location
    double age = 0;                 // seconds between the file's modification and "now"
    // A negative value keeps the size read from disk, which leaves 0 free as a real size. Setting
    // the size in the record allows a 100 MiB case, 100 × 1,048,576 = 104,857,600 bytes, without
    // writing such a file.
    std::int64_t size = -1;         // the stored size, when not the file's own
};

// The record a scan makes of a fixture file, with fields the rules must pass through or reset.
FileRecord scanned(const TempTree& tree, const std::string& relative) {
    FileRecord record;
    record.url = tree.url(relative);
    record.root = tree.url("home");
    // The identity is read from disk, so the file must already exist, and permissions, owner and
    // links set up by a test before this call can count.
    record.identity = FileIdentity::read(record.url);
    record.category = FileCategory::other;
    record.risk = RiskLevel::review;
    // The values of an earlier verdict are deliberately wrong for the tests. A rule that forgets
    // to set one of them leaves "stale-rule-v1" or "reason.stale" visible in the result.
    record.ruleID = "stale-rule-v1";
    record.explanationKey = "reason.stale";
    record.confidence = EvidenceConfidence::verifiedRule;
    // Group, hash and access time do not belong to the verdict. They get values other than the
    // defaults, so that clearing them would show up as a difference.
    record.duplicateGroup = "group";
    record.contentHash = std::string(64, 'a');
    record.lastAccessed = Date{12345};
    // A location left over from an earlier verdict must disappear when the new rule sets none.
    // Rows with a null location check exactly that.
    record.opportunityLocation = FileUrl::fromPath("/stale", true);
    return record;
}

// Many paths would fit more than one rule, so the rows also fix the order of precedence.
// "home/Library/Caches/pip/http-v2/a/b" lies among the application caches but must get the pip
// rule, and a 15-day-old log in "home/.npm/_logs" must come out as an aged log although its folder
// is a development store.
TEST(CleanupRuleEngine, CascadeOverFixtureTrees) {
    using enum FileCategory;
    using enum RiskLevel;
    using enum EvidenceConfidence;
    // Seconds in a day, for the ages in the table. Thirty days are 30 × 86,400 = 2,592,000, so the
    // report rows with 2,592,000 and 2,591,999 sit on both sides of that limit. For aged logs the
    // rows enclose the limit more loosely: 15 days are enough and 13 are not.
    constexpr double day = 86'400;
    const std::string reports = "home/Library/Logs/DiagnosticReports/";
    // Two rows share this prefix and differ in the next folder: "Build" is up for review, while
    // "SourcePackages" is protected. The exception must therefore win over the general rule for
    // derived data.
    const std::string derived = "home/Library/Developer/Xcode/DerivedData/App-abc/";
    // The rows pick markers by index, for example {unity[1], unity[2]} for a project without
    // Assets, so the order of the entries matters. An incomplete set must end as an ordinary
    // personal file, not as a protected one.
    const std::vector<std::string> unity = {"home/games/u/Assets/",
                                            "home/games/u/ProjectSettings/ProjectVersion.txt",
                                            "home/games/u/Packages/manifest.json"};
    // clang-format off
    const std::vector<CascadeCase> cases = {
        // Diagnostic reports: assisted from exactly 30 days; younger ones are aged logs or unclaimed logs.
        {"report of 30 days", {}, reports + "x.ips",
         diagnostics, assisted, "diagnostic-report-v1", "reason.diagnostic", verifiedRule, nullptr, 2'592'000},
        {"report upper-case extension", {}, reports + "x.IPS",
         diagnostics, assisted, "diagnostic-report-v1", "reason.diagnostic", verifiedRule, nullptr, 40 * day},
        {"crash report", {}, reports + "x.crash",
         diagnostics, assisted, "diagnostic-report-v1", "reason.diagnostic", verifiedRule, nullptr, 40 * day},
        {"report a second too young", {}, reports + "x.ips",
         diagnostics, review, "aged-user-log-review-v2", "reason.agedLog", contextual, nullptr, 2'591'999},
        {"report of a day", {}, reports + "x.ips",
         diagnostics, protected_, "unknown-log", "reason.log", undetermined, nullptr, day},
        {"other file among reports", {}, reports + "notes.txt",
         diagnostics, protected_, "unknown-log", "reason.log", undetermined, nullptr, 40 * day},
        // Personal files: 100 MiB makes a large file outside Downloads.
        {"personal file under 100 MiB", {}, "home/Movies/a.mov",
         other, review, "personal-review-v1", "reason.personal", contextual, nullptr, 0, 104'857'599},
        {"personal file of 100 MiB", {}, "home/Movies/a.mov",
         largeFiles, review, "personal-review-v1", "reason.personal", contextual, nullptr, 0, 104'857'600},
        {"large download", {}, "home/Downloads/a.mov",
         downloads, review, "personal-review-v1", "reason.personal", contextual, nullptr, 0, 104'857'600},
        {"installer download", {}, "home/Downloads/setup.DMG",
         downloads, review, "personal-review-v1", "reason.installer", contextual},
        {"downloaded Debian package", {}, "home/Downloads/tool_1.2_amd64.deb",
         downloads, review, "personal-review-v1", "reason.installer", contextual},
        {"downloaded RPM package", {}, "home/Downloads/tool-1.2.x86_64.rpm",
         downloads, review, "personal-review-v1", "reason.installer", contextual},
        {"downloaded AppImage", {}, "home/Downloads/Editor-x86_64.AppImage",
         downloads, review, "personal-review-v1", "reason.installer", contextual},
        {"Debian package outside Downloads", {}, "home/Documents/tool.deb",
         other, review, "personal-review-v1", "reason.personal", contextual},
        {"file outside home", {}, "srv/data.bin",
         other, review, "personal-review-v1", "reason.personal", contextual},
        // Node dependencies: the outermost node_modules and its project decide.
        {"node outermost wins", {"home/code/app/package.json", "home/code/app/package-lock.json"},
         "home/code/app/node_modules/a/node_modules/b/x.js",
         developer, review, "node-dependencies-review-v1", "reason.node", contextual},
        {"node without lock file", {"home/code/app/package.json", "home/code/app/node_modules/a/yarn.lock"},
         "home/code/app/node_modules/a/node_modules/b/x.js",
         developer, protected_, "unverified-node-dependencies", "reason.node.unknown", contextual},
        {"lock file beside package.json", {"home/code/app/package.json", "home/code/app/yarn.lock"},
         "home/code/app/package.json",
         developer, protected_, "project-manifest-protected", "reason.project", verifiedRule},
        // Unity: all three markers, or the cache is an ordinary personal file.
        {"unity cache", unity, "home/games/u/Library/ShaderCache/x",
         developer, review, "unity-build-cache-review-v1", "reason.unity", contextual},
        {"unity without Assets", {unity[1], unity[2]}, "home/games/u/Library/ShaderCache/x",
         other, review, "personal-review-v1", "reason.personal", contextual},
        {"unity without ProjectVersion.txt", {unity[0], unity[2]}, "home/games/u/Library/ShaderCache/x",
         other, review, "personal-review-v1", "reason.personal", contextual},
        {"unity without manifest.json", {unity[0], unity[1]}, "home/games/u/Library/ShaderCache/x",
         other, review, "personal-review-v1", "reason.personal", contextual},
        {"unity project content", unity, "home/games/u/Assets/readme.txt",
         developer, protected_, "game-project-source-protected", "reason.project", verifiedRule},
        // Python bytecode, with and without its source.
        {"bytecode with source", {"home/code/s/mod.py"}, "home/code/s/__pycache__/mod.cpython-312.pyc",
         developer, review, "python-bytecode-cache-review-v2", "reason.pythonBytecode", contextual,
         "home/code/s/__pycache__"},
        {"bytecode without source", {}, "home/code/s/__pycache__/mod.cpython-312.pyc",
         other, review, "personal-review-v1", "reason.personal", contextual},
        // Swift package build folders, the Linux triples among them.
        {"swift macOS triple", {"home/code/k/Package.swift"}, "home/code/k/.build/arm64-apple-macosx/debug/x.o",
         developer, review, "project-build-cache-review-v2", "reason.projectBuild", contextual,
         "home/code/k/.build/arm64-apple-macosx"},
        {"swift Linux triple", {"home/code/k/Package.swift"},
         "home/code/k/.build/x86_64-unknown-linux-gnu/debug/x.o",
         developer, review, "project-build-cache-review-v2", "reason.projectBuild", contextual,
         "home/code/k/.build/x86_64-unknown-linux-gnu"},
        {"swift package sources", {"home/code/k/Package.swift"}, "home/code/k/.build/checkouts/dep/x.swift",
         developer, protected_, "swift-package-source-protected", "reason.sourcePackages", contextual},
        // Package downloads: a partial one is being written.
        {"incomplete download", {}, "home/Library/Caches/Homebrew/downloads/x.incomplete",
         developer, protected_, "active-package-download", "reason.incomplete", contextual},
        {"pip download before the application-cache rule", {}, "home/Library/Caches/pip/http-v2/a/b",
         developer, review, "pip-download-cache-review-v1", "reason.pip", contextual},
        // Xcode's derived data.
        {"xcode derived", {}, derived + "Build/x.o",
         developer, review, "xcode-derived-review-v1", "reason.derived", contextual},
        {"xcode package sources", {}, derived + "SourcePackages/checkouts/dep/x.swift",
         developer, protected_, "source-packages-protected", "reason.sourcePackages", undetermined},
        // Development stores yield only to a tool download cache or an aged log.
        {"gradle download cache", {}, "home/.gradle/caches/modules-2/files-2.1/g/x.jar",
         developer, review, "tool-download-cache-review-v2", "reason.toolCache", contextual,
         "home/.gradle/caches/modules-2/files-2.1"},
        {"gradle store", {}, "home/.gradle/daemon/x.bin",
         developer, protected_, "unverified-development-store", "reason.dev.unknown", undetermined},
        {"aged npm log", {}, "home/.npm/_logs/x-debug-0.log",
         diagnostics, review, "aged-user-log-review-v2", "reason.agedLog", contextual, nullptr, 15 * day},
        {"young npm log", {}, "home/.npm/_logs/x-debug-0.log",
         developer, protected_, "unverified-development-store", "reason.dev.unknown", undetermined, nullptr, day},
        // Applications' logs in the XDG state folder: aged ones are offered, the rest of the folder
        // stays protected application data.
        {"aged state log", {}, "home/.local/state/wireplumber/wireplumber.log",
         diagnostics, review, "aged-user-log-review-v2", "reason.agedLog", contextual, nullptr, 365 * day},
        {"aged rotated state log", {}, "home/.local/state/app/logs/app.log.1",
         diagnostics, review, "aged-user-log-review-v2", "reason.agedLog", contextual, nullptr, 15 * day},
        {"aged compressed state log", {}, "home/.local/state/App/old.LOG.gz",
         diagnostics, review, "aged-user-log-review-v2", "reason.agedLog", contextual, nullptr, 15 * day},
        {"young state log", {}, "home/.local/state/wireplumber/wireplumber.log",
         applicationData, protected_, "unclassified", "reason.application", undetermined, nullptr, 13 * day},
        {"aged log directly in the state folder", {}, "home/.local/state/stray.log",
         other, protected_, "protected", "reason.protected", undetermined, nullptr, 365 * day},
        {"aged state data that is no log", {}, "home/.local/state/app/history.txt",
         other, protected_, "protected", "reason.protected", undetermined, nullptr, 365 * day},
        {"npm content cache", {}, "home/.npm/_cacache/content-v2/ab",
         developer, review, "npm-content-cache-review-v1", "reason.npm", contextual},
        // User junk and the fixed Library locations.
        {"application cache", {}, "home/Library/Caches/com.example.viewer/blob",
         caches, review, "user-app-cache-review-v2", "reason.appCache", contextual,
         "home/Library/Caches/com.example.viewer"},
        {"application cache on Linux", {}, "home/.cache/thumbnails/x.png",
         caches, review, "user-app-cache-review-v2", "reason.appCache", contextual, "home/.cache/thumbnails"},
        {"AI model", {}, "home/Downloads/model.gguf",
         aiData, review, "ai-model-review-v2", "reason.aiModel", contextual},
        {"unclaimed cache", {}, "home/Library/Caches/CloudKit/x",
         caches, protected_, "unknown-cache", "reason.cache", undetermined},
        {"unclaimed log", {}, "home/Library/Logs/notes.txt",
         diagnostics, protected_, "unknown-log", "reason.log", undetermined},
        {"other Library data", {}, "home/Library/Fonts/x.ttf",
         applicationData, protected_, "unclassified", "reason.application", undetermined},
        // Files of the Linux cache locations that the cache rules refuse stay protected, never personal.
        {"file directly in ~/.cache", {}, "home/.cache/stray.bin",
         caches, protected_, "unknown-cache", "reason.cache", undetermined},
        {"excluded owner of ~/.cache", {}, "home/.cache/pip/selfcheck.json",
         caches, protected_, "unknown-cache", "reason.cache", undetermined},
        {"cookies in an application cache", {}, "home/.cache/app/Cookies",
         caches, protected_, "unknown-cache", "reason.cache", undetermined},
        {"owner folder named like cookies", {}, "home/.cache/Cookies/x",
         caches, protected_, "unknown-cache", "reason.cache", undetermined},
        {"key in an application cache", {}, "home/.cache/app/tls/client.pem",
         caches, protected_, "unknown-cache", "reason.cache", undetermined},
        {"lock in an editor cache", {}, "home/.config/Code/Cache/data.lock",
         applicationData, protected_, "unclassified", "reason.application", undetermined},
        {"settings file in an editor cache", {}, "home/.config/Code/Cache/.env",
         applicationData, protected_, "unclassified", "reason.application", undetermined},
        {"partial download in a Flatpak cache", {}, "home/.var/app/org.example.Viewer/cache/big.partial",
         applicationData, protected_, "unclassified", "reason.application", undetermined},
        {"sign-in data in a Flatpak cache", {}, "home/.var/app/org.example.Viewer/cache/Local Storage/x",
         applicationData, protected_, "unclassified", "reason.application", undetermined},
        {"protected location", {}, "home/Library/Preferences/x.plist",
         applicationData, protected_, "protected", "reason.protected", undetermined},
        {"game source", {}, "home/Documents/Player.cs",
         developer, protected_, "game-project-source-protected", "reason.project", verifiedRule},
    };
    // clang-format on
    for (const CascadeCase& c : cases) {
        // A new tree for each row keeps markers apart, since several rows share folders such as
        // "home/code/k" and "home/games/u".
        TempTree tree;
        make(tree, c.fixture);
        tree.file(c.file, "x");
        // The engine learns the home folder through the safety policy. With "home" below the
        // tree's root, rows can also place files outside the home folder, such as "srv/data.bin".
        const CleanupRuleEngine engine(SafetyPolicy(tree.url("home")));
        // The record can be made only after the file has been written, because scanned() reads its
        // identity from disk.
        FileRecord record = scanned(tree, c.file);
        if (c.size >= 0) {
            // Only the record changes and the file on disk still holds one byte. The rows at the
            // 100 MiB limit therefore expect the size in the record to decide, not a fresh look at
            // the file.
            record.identity.size = c.size;
        }
        // The current time is derived from the file's own modification time, so the age is exactly
        // the one in the row, without waiting or changing file times. An age of 0 means that the
        // file was modified just now.
        const Date now = record.identity.modified().addingSeconds(c.age);

        const FileRecord result = engine.classify(record, now);
        // Enumerations are compared as text, so that a failure prints names and not bare numbers.
        EXPECT_EQ(toString(result.category), toString(c.category)) << c.name;
        EXPECT_EQ(toString(result.risk), toString(c.risk)) << c.name;
        EXPECT_EQ(result.ruleID, c.ruleID) << c.name;
        EXPECT_EQ(result.explanationKey, c.explanationKey) << c.name;
        EXPECT_EQ(toString(result.confidence), toString(c.confidence)) << c.name;
        // The input carries the location "/stale". A row without a location thus passes only if
        // the engine has cleared it.
        EXPECT_EQ(locationOf(result), expectedLocation(tree, c.location)) << c.name;

        // Only the verdict changes, and a second classification (as the cleanup makes just before it
        // acts) gives the same record.
        EXPECT_EQ(result.url, record.url) << c.name;
        EXPECT_EQ(result.root, record.root) << c.name;
        EXPECT_EQ(result.identity, record.identity) << c.name;
        EXPECT_EQ(result.duplicateGroup, record.duplicateGroup) << c.name;
        EXPECT_EQ(result.contentHash, record.contentHash) << c.name;
        EXPECT_EQ(result.lastAccessed, record.lastAccessed) << c.name;
        // The first result is the input this time, so its rule, category and location must not
        // influence the second verdict. The same `now` is used, because a later time could move a
        // log or report across an age limit.
        EXPECT_EQ(engine.classify(result, now), result) << c.name;

        // The in-place form a scan runs leaves nothing of the stale verdict behind.
        FileRecord inPlace = record;
        // It starts from the original record with its stale fields, not from the result; otherwise
        // a field the call failed to reset would already hold the right value. Both forms have to
        // agree in the whole record.
        engine.classifyInPlace(inPlace, now);
        EXPECT_EQ(inPlace, result) << c.name;
    }
}

// Covers files refused before the content rules count: further hard links, files without write
// permission, files of another owner and symbolic links. All get the same protected verdict, and
// only the category varies: `developer` in node_modules, `applicationData` in Library,
// `systemFiles` outside home, and the incoming category elsewhere in home.
TEST(CleanupRuleEngine, IneligibleFilesAreProtectedWithTheirLocationsCategory) {
    TempTree tree;
    make(tree, {"home/code/app/package.json", "home/code/app/yarn.lock", "home/code/app/node_modules/a/x.js",
                "home/code/app/node_modules/a/y.js", "home/Library/Fonts/f.ttf", "srv/data.bin",
                "home/Documents/d.txt", "home/Documents/ro.txt", "home/Documents/theirs.txt",
                "home/Documents/target.txt"});
    // A second hard link raises the link count of both names to two, since they are one file. That
    // is why "y.js" exists beside "x.js": it keeps a single link for the comparison at the end.
    tree.hardlink("home/code/app/node_modules/a/link.js", "home/code/app/node_modules/a/x.js");
    tree.hardlink("home/Library/Fonts/link.ttf", "home/Library/Fonts/f.ttf");
    tree.hardlink("srv/link.bin", "srv/data.bin");
    tree.hardlink("home/Documents/link.txt", "home/Documents/d.txt");
    // Even the owner may not write to this file any more, which is the one thing that sets it
    // apart from an ordinary document.
    tree.chmod("home/Documents/ro.txt", 0444);
    // Only root can give a file to another owner; a normal user's run leaves that case out.
    const bool root = test::runningAsRoot();
    if (root) {
        // The assertion is fatal because with the old owner the case below would test an ordinary
        // file and fail for a misleading reason.
        ASSERT_EQ(::chown(tree.path("home/Documents/theirs.txt").c_str(), 65534, 65534), 0);
    }
    // The target is an ordinary file of the same user, so the refusal can only come from the link
    // itself.
    tree.symlink("home/Documents/alias.txt", tree.path("home/Documents/target.txt"));

    // Rule, explanation, risk and confidence are the same for all these files and are checked in
    // the loop, so a row holds just the path and the category.
    const struct {
        const char* file;
        FileCategory category;
    } cases[] = {
        {"home/code/app/node_modules/a/link.js", FileCategory::developer},
        {"home/Library/Fonts/link.ttf", FileCategory::applicationData},
        {"srv/link.bin", FileCategory::systemFiles},
        {"home/Documents/link.txt", FileCategory::duplicates}, // the caller's category stays
        {"home/Documents/ro.txt", FileCategory::duplicates},
        {"home/Documents/theirs.txt", FileCategory::duplicates},
        {"home/Documents/alias.txt", FileCategory::duplicates},
    };
    const CleanupRuleEngine engine(SafetyPolicy(tree.url("home")));
    for (const auto& c : cases) {
        // Without root the file still belongs to the user and would get an ordinary verdict. The
        // string_view makes this a comparison of text; two character pointers would be compared by
        // address.
        if (!root && std::string_view(c.file) == "home/Documents/theirs.txt") {
            continue;
        }
        FileRecord record = scanned(tree, c.file);
        // None of the locations with a category of their own leads to `duplicates`, so the result
        // tells whether the engine replaced the incoming category or kept it.
        record.category = FileCategory::duplicates;
        // The real time will do here, because the verdict does not depend on age. For the same
        // reason the second classification below may use a slightly later time and still has to
        // give an equal record.
        const FileRecord result = engine.classify(record, Date::now());
        EXPECT_EQ(result.ruleID, "protected") << c.file;
        EXPECT_EQ(result.explanationKey, "reason.protected") << c.file;
        EXPECT_EQ(result.risk, RiskLevel::protected_) << c.file;
        EXPECT_EQ(result.confidence, EvidenceConfidence::undetermined) << c.file;
        EXPECT_EQ(toString(result.category), toString(c.category)) << c.file;
        // The stale location has to be cleared for refused files as well, or a protected file
        // would still point to a folder offered for cleanup.
        EXPECT_FALSE(result.opportunityLocation) << c.file;
        EXPECT_EQ(engine.classify(result, Date::now()), result) << c.file;
    }

    // The same files as single links of the user are classified by the rules.
    const FileRecord plain = engine.classify(scanned(tree, "home/code/app/node_modules/a/y.js"), Date::now());
    // "y.js" has the same folder, package.json and lock file as the refused "link.js" and differs
    // in its link count. Getting the Node rule here proves that the refusals above come from the
    // state of the file and not from its path.
    EXPECT_EQ(plain.ruleID, "node-dependencies-review-v1");
}

// ---- RecommendationEngine ----

FileRecord reportRecord(FileCategory category, RiskLevel risk, std::uint64_t inode, std::int64_t allocated) {
    // Builds a record without any file on disk. Only the allocated bytes are set and the size
    // stays at its default, so totals that come out right must have been summed from the
    // allocation.
    FileRecord record;
    // The path is made of inode and category. Two calls with the same arguments give equal
    // records, which is how the second test below produces two records of one storage.
    record.url = FileUrl::fromPath("/f/" + std::to_string(inode) + "-" + std::string(toString(category)));
    record.category = category;
    record.risk = risk;
    // The device is the same for all records, so here the inode alone tells whether two records
    // share their storage.
    record.identity.device = 1;
    record.identity.inode = inode;
    record.identity.allocated = allocated;
    return record;
}

// When a report has category totals, the recommendations are made from them, one for each entry
// and in the same order. The rows cover the risk choice as well: with 10 of 10 in the fourth
// number, caches are `assisted`; with 3 of 10, downloads are `review`; with zeros in the last two
// numbers, systemFiles is `protected_`.
TEST(RecommendationEngine, FromCategoryTotals) {
    ScanReport report;
    // After the category, the first number is expected as the count and the second as the bytes:
    // caches with 10, 500 and 512 give 10 and 500, so the third number does not appear. The
    // developer entry is all zeros and still gives a recommendation, `assisted`, as 0 of 0 are.
    report.categoryUsage = std::vector<CategoryUsage>{
        {FileCategory::developer, 0, 0, 0, 0, 0},    {FileCategory::caches, 10, 500, 512, 10, 0},
        {FileCategory::downloads, 10, 70, 80, 3, 0}, {FileCategory::systemFiles, 10, 9, 9, 0, 0},
        {FileCategory::aiData, 2, 5, 8, 0, 1},       {FileCategory::applicationData, 1, 1, 1, 0, 0},
        {FileCategory::largeFiles, 1, 1, 1, 0, 1},   {FileCategory::other, 1, 1, 1, 0, 1},
        {FileCategory::diagnostics, 1, 1, 1, 1, 0},  {FileCategory::duplicates, 1, 1, 1, 0, 1},
    };
    // Records the report carries play no part when totals are there.
    report.files = {reportRecord(FileCategory::caches, RiskLevel::protected_, 1, 4096)};
    using enum RiskLevel;
    // The keys here differ from those expected for the carried records below: aiData gets
    // "recommend.caches" here and "recommend.personal" there, and applicationData gets
    // "recommend.protected" instead of "recommend.personal". The two paths therefore cannot share
    // one table of keys without changing results.
    const std::vector<Recommendation> expected = {
        {FileCategory::developer, "recommend.developer", 0, 0, assisted},
        {FileCategory::caches, "recommend.caches", 10, 500, assisted},
        {FileCategory::downloads, "recommend.downloads", 10, 70, review},
        {FileCategory::systemFiles, "recommend.protected", 10, 9, protected_},
        {FileCategory::aiData, "recommend.caches", 2, 5, review},
        {FileCategory::applicationData, "recommend.protected", 1, 1, protected_},
        {FileCategory::largeFiles, "recommend.personal", 1, 1, review},
        {FileCategory::other, "recommend.personal", 1, 1, review},
        {FileCategory::diagnostics, "recommend.diagnostics", 1, 1, assisted},
        {FileCategory::duplicates, "recommend.duplicates", 1, 1, review},
    };
    // Comparing the vectors checks the order of the recommendations as well as their content.
    EXPECT_EQ(RecommendationEngine::recommendations(report), expected);

    // The totals are now present but empty, while the caches record is still in the report.
    // Getting nothing shows that the presence of totals selects the path: an empty list does not
    // fall back to the records.
    report.categoryUsage = std::vector<CategoryUsage>{};
    EXPECT_TRUE(RecommendationEngine::recommendations(report).empty());
}

TEST(RecommendationEngine, FromTheCarriedRecords) {
    using enum RiskLevel;
    // A fresh report has neither totals nor records and must give an empty list.
    ScanReport report;
    EXPECT_TRUE(RecommendationEngine::recommendations(report).empty());

    // No totals are set, so the engine has to group these records itself. Their order is mixed on
    // purpose for the comparison: the expected list follows neither this order nor the number of
    // bytes.
    report.files = {
        reportRecord(FileCategory::aiData, review, 1, 100),
        reportRecord(FileCategory::caches, assisted, 2, 10),
        reportRecord(FileCategory::caches, protected_, 3, 20),
        reportRecord(FileCategory::diagnostics, assisted, 4, 30),
        reportRecord(FileCategory::diagnostics, assisted, 5, 40),
        reportRecord(FileCategory::systemFiles, protected_, 6, 50),
        reportRecord(FileCategory::applicationData, protected_, 7, 60),
        // Two records of one storage: counted twice, their bytes once.
        reportRecord(FileCategory::developer, review, 8, 4096),
        reportRecord(FileCategory::developer, review, 8, 4096),
    };
    // The risk of a group follows from its members: both diagnostics are `assisted` and stay so
    // with 30 + 40 = 70 bytes, while one assisted and one protected cache become `review` with 10
    // + 20 = 30. A group with only protected records stays `protected_`. The developer pair counts
    // as 2 but adds its 4096 bytes once, because device and inode are equal.
    const std::vector<Recommendation> expected = {
        {FileCategory::diagnostics, "recommend.diagnostics", 2, 70, assisted},
        {FileCategory::caches, "recommend.caches", 2, 30, review},
        {FileCategory::applicationData, "recommend.personal", 1, 60, protected_},
        {FileCategory::developer, "recommend.developer", 2, 4096, review},
        {FileCategory::systemFiles, "recommend.personal", 1, 50, protected_},
        {FileCategory::aiData, "recommend.personal", 1, 100, review},
    };
    EXPECT_EQ(RecommendationEngine::recommendations(report), expected);
}

} // namespace
} // namespace brivane
