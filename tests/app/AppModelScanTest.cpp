// The model's scan road with the real scanner, index repository and history repository on temporary
// trees; only the volume figures and the access probe are stand-ins, so that a test decides when they
// answer and what.
#include "app/AppModel.h"
#include "support/AppStager.h"

#include "app/AppDefaults.h"
#include "app/AppStoragePaths.h"
#include "core/io/ScanCapacity.h"
#include "core/records/BrivaneError.h"
#include "platform/Bookmarks.h"
#include "support/AppStager.h"
#include "support/Blocking.h"
#include "support/Records.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace brivane::app {
namespace {

using platform::FileUrl;
using platform::UserDefaults;

// Runs the event loop until `done` holds or `timeout` has passed; answers whether it holds.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The deadline is looked at only after the predicate has failed, so a condition that
        // already holds answers true without handling any event, even with a timeout of zero.
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        // The queued continuations of the model run here, on the test's own thread. Without this
        // call no worker's answer could land, and the wait would end in a timeout.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Gives the processor to the worker threads between two looks, so that the loop does not
        // spin while a scan or a query runs elsewhere.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits out the whole duration on a predicate that never holds, and drops the answer. Tests use it
// before checking that something did not happen, to give a late result time to show itself.
void runEventsFor(std::chrono::milliseconds duration) {
    waitUntil([] { return false; }, duration);
}

// Volume figures that the test hands out one call at a time; a call may be held until released.
struct MetricsScript {
    std::mutex mutex;
    std::vector<std::function<StorageMetrics()>> answers;
    // Serves two purposes: it is the index of the next scripted answer, and the number a test
    // reads to learn how many calls have begun.
    std::atomic<int> calls{0};
    // Looked up again on each call, so a test may set it after the model exists. Null lets calls
    // through at once.
    std::shared_ptr<test::Gate> hold;

    // Hands out the scripted answers by call number: with three answers, calls 0, 1 and 2 take
    // them in order, and call 3 onwards gets the default of 1000 and 400.
    StorageMetrics read() {
        std::shared_ptr<test::Gate> gate;
        std::function<StorageMetrics()> answer = [] { return StorageMetrics{1000, 400, std::nullopt}; };
        {
            std::lock_guard lock(mutex);
            // The gate is copied under the lock but waited on after it is released. A held call
            // therefore does not keep the mutex, and the gate stays alive even if the test
            // replaces it meanwhile.
            gate = hold;
            const auto index = static_cast<std::size_t>(calls.load());
            if (index < answers.size()) {
                answer = answers[index];
            }
        }
        // Counted before the wait, so a test can see that a call has begun while it is still held
        // at the gate.
        ++calls;
        if (gate) {
            gate->wait();
        }
        // A scripted answer may throw; the exception passes to the repository's caller like a real
        // failure to read the volume.
        return answer();
    }
};

// A home folder, the XDG folders and the settings in one temporary tree; the real scanner, index and
// history repositories write there.
struct Fixture {
    // Declared first and so destroyed last: the settings store below has its file inside this
    // tree.
    test::TempTree tree;
    std::shared_ptr<MetricsScript> metrics = std::make_shared<MetricsScript>();
    // Copied into the probe when the services are made, so a test has to set it before it builds
    // the model. Setting it later has no effect on that model.
    std::shared_ptr<test::Gate> accessGate;
    // Shared with the probe function by pointer, so the count stays valid for as long as either
    // the fixture or the services live.
    std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<UserDefaults> defaults;

    // The home folder is created before anything asks for it. The settings are opened at a path
    // where no file exists yet, so each fixture starts with nothing stored.
    Fixture() {
        tree.folder("home");
        defaults = openUserDefaults(tree.url("config/Brivane/defaults.json"));
    }

    FileUrl home() const { return FileUrl::fromPath(tree.path("home"), true); }
    // Sends the three XDG names into the temporary tree and reports any other name as unset, so
    // the real environment of whoever runs the tests does not leak in. The paths are captured by
    // value, so the function does not depend on the fixture afterwards.
    platform::EnvironmentLookup lookup() const {
        return [cache = tree.path("cache"), data = tree.path("data"),
                config = tree.path("config")](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_CACHE_HOME") {
                return cache;
            }
            if (name == "XDG_DATA_HOME") {
                return data;
            }
            if (name == "XDG_CONFIG_HOME") {
                return config;
            }
            return std::nullopt;
        };
    }
    // Uses the same identifier, home and lookup as the environment built in model(). If they
    // differed, tests would plant and check files in a place the model does not use.
    FileUrl catalog() const { return AppStoragePaths::indexes("com.brivane.keldrun", home(), lookup()); }
    FileUrl historyFile() const { return AppStoragePaths::history("com.brivane.keldrun", home(), lookup()); }

    // Builds a model that has not been started, so it is still busy. Passing a store replaces the
    // fixture's own settings, which is how a test shows what a later run reads from the same file.
    std::unique_ptr<AppModel> model(std::shared_ptr<UserDefaults> store = nullptr) {
        AppEnvironment environment;
        environment.bundleIdentifier = "com.brivane.keldrun";
        environment.home = home();
        environment.environment = lookup();
        environment.defaults = store ? store : defaults;
        environment.preferredLanguages = std::vector<std::string>{"en-US"};
        environment.loginItemStatus = [] { return platform::LoginItem::Status::notRegistered; };
        // Captures the fixture itself, so the fixture must outlive this function's use by the
        // model. Tests declare the fixture before the model, which gives that order.
        environment.makeServices = [this](const AppEnvironment& env) {
            AppServices services;
            // The script is shared, not copied: answers and gates that a test changes later are
            // seen by the next read.
            services.metricsRepository = std::make_shared<StorageMetricsRepository>(
                [script = metrics](const FileUrl&) { return script->read(); });
            services.indexRepository = std::make_shared<ScanIndexRepository>();
            services.permissions =
                std::make_shared<PermissionManager>([gate = accessGate, probes = probes](const std::string&) {
                    // Counted before the gate, so probes held there are already in the total.
                    // Every folder then gets the same answer, whatever its path.
                    ++*probes;
                    if (gate) {
                        gate->wait();
                    }
                    return PermissionManager::FolderProbe{true, 0};
                });
            // Built from the environment handed in, which makes its file the one historyFile()
            // names; a test can therefore prepare or read it from outside.
            services.historyRepository = std::make_shared<ScanHistoryRepository>(
                AppStoragePaths::history(env.bundleIdentifier, env.home, env.environment));
            services.scanner = std::make_shared<DiskScanner>(
                SafetyPolicy(env.home),
                AppStoragePaths::indexes(env.bundleIdentifier, env.home, env.environment),
                std::make_shared<SystemScanCapacityChecker>());
            return services;
        };
        return std::make_unique<AppModel>(std::move(environment));
    }

    // A model that has finished its start-up load.
    std::unique_ptr<AppModel> loadedModel(std::shared_ptr<UserDefaults> store = nullptr) {
        // Only the start-up task is awaited. The volume figures may still be loading when this
        // returns, so tests that count metric calls first wait for loadingMetrics to drop.
        auto created = model(std::move(store));
        QCoro::waitFor(created->startUp());
        EXPECT_FALSE(created->initializing());
        return created;
    }
};

// Counts the emissions of one signal.
struct Count {
    int value = 0;
    template <class Sender, class Signal> Count(Sender& sender, Signal signal) {
        QObject::connect(&sender, signal, &sender, [this] { ++value; });
    }
    // Takes a signal of the results area while the caller passes the model. Being no template, it
    // is preferred over the general constructor, which would try to connect that signal to the
    // model itself.
    Count(AppModel& model, void (ResultsArea::*signal)()) {
        QObject::connect(model.results(), signal, &model, [this] { ++value; });
    }
};

// True when no command runs and the page, its count and the volume figures have all settled. Tests
// pair it with a check for a report, because a model that has not scanned yet can be idle too.
bool idle(const AppModel& model) {
    return !model.busy() && !model.results()->loadingResults() && !model.results()->countingResults() &&
           !model.scan()->loadingMetrics();
}

// Chooses folders as roots through the panel, as the view would answer it.
void chooseRoots(AppModel& model, const std::vector<FileUrl>& folders, bool thenScan = false) {
    // The first argument asks for a scan once the folders are accepted; the second would make them
    // exclusions instead of roots.
    model.scan()->chooseFolders(thenScan, false);
    // A failure here leaves only this helper, not the calling test, which goes on without its
    // roots.
    ASSERT_TRUE(model.scan()->folderPanel().has_value());
    model.scan()->answerFolderPanel(true, folders);
}

// A small project with dependencies and a few large files, all in one chosen folder.
void makeProject(test::TempTree& tree) {
    // The tree holds 18 files, the total many tests expect: two package files, two under
    // node_modules, twelve numbered data files, the report and the hidden one. Adding or removing
    // a file here means changing those numbers.
    tree.file("home/work/app/package.json", "{}");
    tree.file("home/work/app/package-lock.json", "{}");
    // These two files make up the one cleanup opportunity. At 300,000 bytes, big.bin is also the
    // largest file of the tree and so heads the default order.
    tree.sizedFile("home/work/app/node_modules/left-pad/index.js", 40'000);
    tree.sizedFile("home/work/app/node_modules/left-pad/big.bin", 300'000);
    for (int i = 0; i < 12; ++i) {
        // Sizes run from 1,000 bytes for file0.dat to 12,000 for file11.dat, so no two of the
        // numbered files tie when sorted by size.
        tree.sizedFile("home/work/data/file" + std::to_string(i) + ".dat",
                       1'000 * static_cast<std::size_t>(i + 1));
    }
    // The capitals in the extension matter: a query for ".pdf" must still find this file.
    tree.sizedFile("home/work/data/Report.PDF", 50'000);
    // Lies in a hidden folder and is still among the 18 indexed files, since hiding is a matter of
    // the result filter.
    tree.sizedFile("home/work/.hidden/secret.txt", 20'000);
}

std::vector<std::string> paths(const std::vector<FileRecord>& files) {
    std::vector<std::string> result;
    for (const FileRecord& file : files) {
        result.push_back(file.url.path());
    }
    return result;
}

// A model that has scanned the fixture project and settled.
std::unique_ptr<AppModel> scannedModel(Fixture& fixture) {
    // The files must exist before the scan starts. The checks below do not stop the test, so after
    // a failed wait the caller still receives a model, though perhaps without a report.
    makeProject(fixture.tree);
    auto model = fixture.loadedModel();
    Stager::setScanScope(*model, ScanScope::selectedFolders);
    chooseRoots(*model, {fixture.tree.url("home/work")}, true);
    EXPECT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));
    return model;
}

ResultFilter queryFilter(std::string text) {
    ResultFilter filter;
    filter.query = std::move(text);
    return filter;
}

// ---- End to end ----

TEST(AppModelScan, StartUpThenAChosenFolderScanThroughToTheHistoryOnDisk) {
    Fixture fixture;
    makeProject(fixture.tree);
    auto model = fixture.model();
    // Busy before start-up has even been asked for, because a new model counts as initializing.
    EXPECT_TRUE(model->busy());
    QCoro::waitFor(model->startUp());
    EXPECT_FALSE(model->initializing());
    EXPECT_EQ(model->scan()->cacheBytes(), 0);
    // Waited for separately, because the end of start-up does not promise that the volume figures
    // have arrived.
    EXPECT_TRUE(waitUntil([&] { return model->scan()->metrics().has_value(); }));

    Stager::setScanScope(*model, ScanScope::selectedFolders);
    // No folder yet: the scan command asks for one first.
    model->scan()->startScan();
    ASSERT_TRUE(model->scan()->choosingFolders());
    EXPECT_FALSE(model->scan()->scanning());
    // The panel was opened by the scan command, so accepting folders starts the scan with no
    // second command.
    model->scan()->answerFolderPanel(true, {fixture.tree.url("home/work")});
    EXPECT_TRUE(model->scan()->scanning());
    ASSERT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));

    const ScanReport& report = *model->results()->report();
    EXPECT_FALSE(report.cancelled);
    ASSERT_TRUE(report.indexURL.has_value());
    // Counts the whole project, with node_modules and the hidden folder included.
    EXPECT_EQ(report.indexedFileCount, 18);
    EXPECT_EQ(model->results()->resultTotal(), 18);
    EXPECT_EQ(model->results()->resultOffset(), 0);
    ASSERT_FALSE(model->results()->resultFiles().empty());
    EXPECT_EQ(model->results()->resultFiles().front().url.path(),
              fixture.tree.path("home/work/app/node_modules/left-pad/big.bin"));
    ASSERT_EQ(model->results()->opportunities().size(), 1u);
    EXPECT_EQ(model->results()->opportunities().front().descriptor.ruleID, "node-dependencies-review-v1");
    EXPECT_EQ(model->results()->opportunities().front().files, 2);
    // The finished index lies in the catalog folder, so the measured size rises from the zero seen
    // after start-up.
    EXPECT_GT(model->scan()->cacheBytes(), 0);
    EXPECT_FALSE(model->error().has_value()) << *model->error();

    ASSERT_EQ(model->results()->history().size(), 1u);
    const HistoryEntry& entry = model->results()->history().front();
    EXPECT_EQ(entry.id, report.id);
    EXPECT_EQ(entry.kind, "scan");
    ASSERT_TRUE(entry.scan.has_value());
    EXPECT_EQ(entry.scan->files, 18);
    EXPECT_FALSE(entry.scan->incomplete);
    // What a later run reads back.
    ScanHistoryRepository fresh(fixture.historyFile());
    // A second repository on the same file shares no memory with the model, so equality shows that
    // whole entries survive being written and read back.
    EXPECT_EQ(fresh.load(), model->results()->history());
}

// ---- Start-up ----

TEST(AppModelScan, TheLastOutcomeComesFromTheNewestCleanup) {
    // Makes a cleanup entry with a single result. Its date of 50 is older than the scan's 100, so
    // in the cases that hold both, the scan comes first and has to be passed over.
    const auto cleanup = [](CleanupMode mode, OperationStatus status, std::int64_t bytes) {
        CleanupReport report;
        report.id = platform::Uuid::random();
        report.mode = mode;
        report.results = {CleanupResult::make(FileUrl::fromPath("/h/a"), std::nullopt, status, bytes, "done",
                                              std::nullopt)};
        return HistoryEntry{report.id, Date(50), "cleanup", std::nullopt, report};
    };
    const HistoryEntry scan{platform::Uuid::random(), Date(100), "scan", ScanSummary{}, std::nullopt};
    struct Case {
        std::vector<HistoryEntry> history;
        std::optional<std::string> expected;
    };
    // Only a cleanup that achieved something gives an outcome: 10 bytes simulated or trashed do,
    // while 0 bytes trashed or 10 bytes skipped give none.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{scan, cleanup(CleanupMode::dryRun, OperationStatus::simulated, 10)}, "last.simulation"},
        {{scan, cleanup(CleanupMode::trash, OperationStatus::trashed, 10)}, "last.trash"},
        {{cleanup(CleanupMode::trash, OperationStatus::trashed, 0)}, std::nullopt},
        {{cleanup(CleanupMode::trash, OperationStatus::skipped, 10)}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        Fixture fixture;
        if (!cases[i].history.empty()) {
            // Saved before the model exists, since start-up is what reads it. With an empty
            // history no file is written, which covers the very first run.
            ScanHistoryRepository(fixture.historyFile()).save(cases[i].history);
        }
        auto model = fixture.model();
        // A second start-up while the first waits changes nothing.
        auto first = model->startUp();
        // The first task is still suspended, as no events have been handled since it began. A task
        // that is ready at once shows that the second call started no work of its own.
        EXPECT_TRUE(model->startUp().isReady());
        QCoro::waitFor(first);
        EXPECT_FALSE(model->initializing());
        EXPECT_EQ(model->results()->history(), cases[i].history);
        EXPECT_EQ(model->cleanup()->lastOutcomeExplanation(), cases[i].expected);
    }
}

TEST(AppModelScan, AnUnreadableHistoryIsShownAndStartUpStillEnds) {
    Fixture fixture;
    // The tree's helpers take paths relative to its root, so the root and the slash after it are
    // cut off: with a root of "/tmp/t", "/tmp/t/data/x" becomes "data/x". The text is broken off
    // in mid-entry so that loading fails.
    fixture.tree.file(fixture.historyFile().path().substr(fixture.tree.root().size() + 1), "[{\"broken\"");
    // Gives the later measurement something to find: a cache size of at least 8192 shows that
    // start-up went on past the failed history.
    fixture.tree.sizedFile(fixture.catalog().path().substr(fixture.tree.root().size() + 1) + "/old.sqlite3",
                           8192);
    auto model = fixture.loadedModel();
    EXPECT_TRUE(model->error().has_value());
    EXPECT_TRUE(model->results()->history().empty());
    EXPECT_GE(model->scan()->cacheBytes(), 8192);
}

// Settings that could not be read were reset: the start-up says so once, naming where the damaged
// copy is, beside a history failure when there is one; the next start says nothing.
TEST(AppModelScan, ResetSettingsAreShownOnceAtStartUpWithThePlaceOfTheDamagedCopy) {
    for (const bool historyUnreadable : {false, true}) {
        SCOPED_TRACE(historyUnreadable ? "with an unreadable history" : "alone");
        Fixture fixture;
        // The object is never closed, so the file does not parse although its first value can be
        // made out. The check for dryRun being off then shows that nothing is taken over from the
        // readable part.
        fixture.tree.file("config/Brivane/defaults.json",
                          R"({"dryRun": true, "excludedFolderPaths": ["/vm"]")");
        if (historyUnreadable) {
            fixture.tree.file(fixture.historyFile().path().substr(fixture.tree.root().size() + 1),
                              "[{\"broken\"");
        }
        // The fixture opened its own store before the damaged file was written, so it saw no
        // damage. A second store has to be opened now and passed to the model.
        auto store = openUserDefaults(fixture.tree.url("config/Brivane/defaults.json"));
        ASSERT_TRUE(store->damagedFileKeptAt());
        const std::string kept = store->damagedFileKeptAt()->path();
        auto model = fixture.loadedModel(store);
        EXPECT_FALSE(model->settings()->dryRun());
        ASSERT_TRUE(model->error());
        const std::string notice =
            "Your settings could not be read and were reset to their defaults. Check "
            "simulation mode and excluded folders in Settings. The damaged copy was kept at " +
            kept + ".";
        // Both messages share one error text: the settings notice first, then a blank line, then
        // the history failure. The size check makes sure that something follows the two line
        // breaks.
        if (historyUnreadable) {
            EXPECT_TRUE(model->error()->starts_with(notice + "\n\n")) << *model->error();
            EXPECT_GT(model->error()->size(), notice.size() + 2);
        } else {
            EXPECT_EQ(model->error(), notice);
        }
        // The first model is gone before the settings are opened again, as they would be by a
        // later run of the application.
        model.reset();
        auto again = fixture.loadedModel(openUserDefaults(fixture.tree.url("config/Brivane/defaults.json")));
        // The reset left readable settings behind, so their notice is gone. The broken history
        // file is still in place and is reported again.
        EXPECT_EQ(again->error().has_value(), historyUnreadable);
    }
}

// ---- The scan command ----

TEST(AppModelScan, ABusyModelIgnoresTheScanCommands) {
    // The model is built but never started, so it stays initializing through the whole test.
    Fixture fixture;
    auto model = fixture.model();
    Stager::setScanScope(*model, ScanScope::selectedFolders);
    // Still starting up.
    model->scan()->startScan();
    model->scan()->beginScan();
    EXPECT_FALSE(model->scan()->scanning());
    EXPECT_FALSE(model->scan()->choosingFolders());
    EXPECT_FALSE(model->scan()->folderPanel().has_value());
    EXPECT_FALSE(model->scan()->showAccessGuide());
}

TEST(AppModelScan, TheFirstScanIsNeverHeldBehindTheAccessGuide) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    // This scope needs no chosen folder; the home folder becomes the one root.
    Stager::setScanScope(*model, ScanScope::userJunk);
    model->scan()->startScan();
    EXPECT_FALSE(model->scan()->showAccessGuide());
    EXPECT_TRUE(model->scan()->scanning());
    ASSERT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));
    ASSERT_EQ(model->results()->report()->roots.size(), 1u);
    EXPECT_EQ(model->results()->report()->roots.front().url.path(), fixture.tree.path("home"));

    // Opened from the coverage card, the guide still goes on with a scan and records itself seen.
    Stager::setShowAccessGuide(*model, true);
    // A report from the first scan is already there, so the flag checked next is what shows that a
    // second scan really began.
    model->scan()->continueDiskScan();
    EXPECT_FALSE(model->scan()->showAccessGuide());
    EXPECT_TRUE(model->scan()->scanning());
    EXPECT_EQ(fixture.defaults->boolValue("diskAccessGuideSeen"), true);
    EXPECT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));
}

TEST(AppModelScan, WithoutChosenFoldersThePanelOpensAndNoScanFollowsACancelOrOnlyInvalidFolders) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    Stager::setScanScope(*model, ScanScope::selectedFolders);
    Count requests(*model->scan(), &ScanArea::folderPanelRequested);

    // With no roots, beginScan opens the panel just as startScan does. The open panel counts as
    // busy, so no other command can start beneath it.
    model->scan()->beginScan();
    EXPECT_EQ(requests.value, 1);
    EXPECT_TRUE(model->busy());
    model->scan()->cancelFolderChoice();
    EXPECT_FALSE(model->scan()->choosingFolders());
    EXPECT_FALSE(model->scan()->scanning());

    model->scan()->beginScan();
    // An accepted panel whose only folder does not exist leaves no root. The model reports the
    // error and does not ask again, hence two requests in all.
    model->scan()->answerFolderPanel(true, {fixture.tree.url("home/missing")});
    EXPECT_FALSE(model->scan()->scanning());
    EXPECT_TRUE(model->scan()->roots().empty());
    EXPECT_TRUE(model->error().has_value());
    EXPECT_EQ(requests.value, 2);
}

TEST(AppModelScan, ACancelledScanStillEndsWithItsReportAndAnIncompleteHistoryEntry) {
    Fixture fixture;
    makeProject(fixture.tree);
    auto model = fixture.loadedModel();
    Stager::setScanScope(*model, ScanScope::selectedFolders);
    chooseRoots(*model, {fixture.tree.url("home/work")});
    model->scan()->beginScan();
    // No events are handled between the start and the cancel, so the model cannot have taken in
    // the end of the scan yet.
    model->scan()->cancelScan();
    EXPECT_TRUE(model->scan()->cancellingScan());
    ASSERT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));
    EXPECT_TRUE(model->results()->report()->cancelled);
    // The flag outlasts the scan it stopped; the start of the next one lowers it, as checked
    // below.
    EXPECT_TRUE(model->scan()->cancellingScan());
    ASSERT_EQ(model->results()->history().size(), 1u);
    EXPECT_TRUE(model->results()->history().front().scan->incomplete);

    // The next scan lowers the cancel request.
    model->scan()->beginScan();
    EXPECT_FALSE(model->scan()->cancellingScan());
    EXPECT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));
    EXPECT_FALSE(model->results()->report()->cancelled);
}

TEST(AppModelScan, ACancelAfterTheScannerBeganToFinishIsRefusedAndSaid) {
    Fixture fixture;
    makeProject(fixture.tree);
    auto model = fixture.loadedModel();
    Stager::setScanScope(*model, ScanScope::selectedFolders);
    chooseRoots(*model, {fixture.tree.url("home/work")});
    model->scan()->beginScan();
    // The scanner has reached the finish of its index when the user cancels.
    ASSERT_TRUE(model->scan()->scanControl()->enterFinishing());
    // The test took the finishing step on the shared control itself, so the refusal does not
    // depend on how far the worker has got. Both flags go up: the request was made, and it came
    // too late.
    model->scan()->cancelScan();
    EXPECT_TRUE(model->scan()->scanCannotStop());
    EXPECT_TRUE(model->scan()->cancellingScan());
    ASSERT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));
    // The scan went on to its end: a complete report and history entry.
    EXPECT_FALSE(model->results()->report()->cancelled);
    // All 18 files are in the index, so the late cancel cost nothing.
    EXPECT_EQ(model->results()->resultTotal(), 18);
    ASSERT_EQ(model->results()->history().size(), 1u);
    EXPECT_FALSE(model->results()->history().front().scan->incomplete);

    // The next scan starts without the refusal, and a cancel in time stops it.
    model->scan()->beginScan();
    EXPECT_FALSE(model->scan()->scanCannotStop());
    model->scan()->cancelScan();
    EXPECT_FALSE(model->scan()->scanCannotStop());
    ASSERT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));
    EXPECT_TRUE(model->results()->report()->cancelled);
}

TEST(AppModelScan, TheScanCancelActsOnlyOnAScan) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    // Taken before any command, so that the check at the end can tell whether a cancel reached the
    // control that the work shares.
    const auto control = model->scan()->scanControl();
    model->scan()->cancelScan();
    // A cleanup is running: the scan command leaves it alone.
    Stager::setCleaning(*model, true);
    model->scan()->cancelScan();
    // Leaves time for a cancel sent through the event queue to arrive, which would otherwise go
    // unseen by the checks.
    runEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(model->scan()->cancellingScan());
    EXPECT_FALSE(model->cleanup()->cancellingCleanup());
    // A checkpoint that passes shows that no cancel was left behind on the control.
    EXPECT_NO_THROW(control->checkpoint({}));
}

TEST(AppModelScan, TheHistoryKeepsTheHundredNewestAndAFailedSaveKeepsEverythingInMemory) {
    Fixture fixture;
    makeProject(fixture.tree);
    auto model = fixture.loadedModel();
    std::vector<HistoryEntry> old;
    // Dates fall from 1000 to 901, so the list is already newest first and full at a hundred
    // entries.
    for (int i = 0; i < 100; ++i) {
        old.push_back(
            HistoryEntry{platform::Uuid::random(), Date(1000.0 - i), "scan", ScanSummary{}, std::nullopt});
    }
    Stager::setHistory(*model, old);
    Stager::setScanScope(*model, ScanScope::selectedFolders);
    chooseRoots(*model, {fixture.tree.url("home/work")}, true);
    ASSERT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));
    ASSERT_EQ(model->results()->history().size(), 100u);
    EXPECT_EQ(model->results()->history().front().id, model->results()->report()->id);
    // The new entry goes to the front and makes 101, so old[99], the oldest, is dropped and
    // old[98] becomes the last.
    EXPECT_EQ(model->results()->history().back().id, old[98].id);
    EXPECT_EQ(ScanHistoryRepository(fixture.historyFile()).load(), model->results()->history());

    // The history's folder is replaced by a symbolic link: the save is refused.
    const std::string folder = fixture.historyFile().deletingLastPathComponent().path();
    // The folder is moved and linked back under its old name, so its files can still be reached by
    // the same path. Only the link itself can be the reason for the refusal.
    std::filesystem::rename(folder, fixture.tree.path("elsewhere"));
    ASSERT_EQ(::symlink(fixture.tree.path("elsewhere").c_str(), folder.c_str()), 0);
    model->scan()->beginScan();
    ASSERT_TRUE(waitUntil([&] { return model->results()->report() && idle(*model); }));
    EXPECT_TRUE(model->error().has_value());
    // The second scan's entry and its 18 results are kept in memory although the history could not
    // be written.
    EXPECT_EQ(model->results()->history().front().id, model->results()->report()->id);
    EXPECT_EQ(model->results()->resultTotal(), 18);
}

TEST(AppModelScan, TwoPauseTogglesSendBothValuesInTurn) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    const auto control = model->scan()->scanControl();
    std::vector<bool> sent;
    // Queues a reading of the control behind whatever the toggle before it has queued. Nothing
    // runs until the wait below, by which time both toggles have been made. Had they written to
    // the control directly, both readings would be false.
    const auto observe = [&] {
        QMetaObject::invokeMethod(
            model.get(), [&] { sent.push_back(control->isPaused()); }, Qt::QueuedConnection);
    };
    model->scan()->togglePause();
    observe();
    model->scan()->togglePause();
    observe();
    // The model's own flag follows each toggle at once, before the control has been told.
    EXPECT_FALSE(model->scan()->paused());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 2; }));
    EXPECT_EQ(sent, (std::vector<bool>{true, false}));
}

// ---- Result pages ----

TEST(AppModelScan, OnlyTheLastOfTwoQuickLoadsLands) {
    Fixture fixture;
    auto model = scannedModel(fixture);
    Count pages(*model, &ResultsArea::resultFilesChanged);
    // Both loads are asked for before any event is handled, so the second always finds the first
    // unfinished.
    model->results()->refreshResults(0, queryFilter("file"), false);
    model->results()->refreshResults(0, queryFilter(".pdf"), false);
    EXPECT_TRUE(model->results()->loadingResults());
    ASSERT_TRUE(waitUntil(
        [&] { return !model->results()->loadingResults() && !model->results()->countingResults(); }));
    // The flags are down already; the extra time would let the page of the first load appear if it
    // had not been dropped.
    runEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(pages.value, 1);
    // The query matches whatever the case of the letters: ".pdf" finds Report.PDF.
    EXPECT_EQ(paths(model->results()->resultFiles()),
              std::vector<std::string>{fixture.tree.path("home/work/data/Report.PDF")});
    EXPECT_EQ(model->results()->resultTotal(), 1);
    EXPECT_EQ(model->results()->resultFilter().query, ".pdf");
}

TEST(AppModelScan, ADebouncedLoadSupersededWithinTheWaitNeverLands) {
    Fixture fixture;
    auto model = scannedModel(fixture);
    Count pages(*model, &ResultsArea::resultFilesChanged);
    model->results()->refreshResults(0, queryFilter("file1"), true);
    // Shorter than the debounce wait, so the first load has not yet gone to the index when the
    // second replaces it.
    runEventsFor(std::chrono::milliseconds(60));
    EXPECT_EQ(pages.value, 0);
    QElapsedTimer clock;
    clock.start();
    model->results()->refreshResults(0, queryFilter("big"), true);
    ASSERT_TRUE(waitUntil(
        [&] { return !model->results()->loadingResults() && !model->results()->countingResults(); }));
    // Measured from the second request, so the wait has to begin anew. Had it only run out the
    // first one's time, the load could have landed about 60 ms sooner.
    EXPECT_GE(clock.elapsed(), 180);
    runEventsFor(std::chrono::milliseconds(250));
    EXPECT_EQ(pages.value, 1);
    EXPECT_EQ(model->results()->resultTotal(), 1);
}

TEST(AppModelScan, ACancelledLoadKeepsThePageAndARemovedIndexFailsWithoutLosingIt) {
    Fixture fixture;
    auto model = scannedModel(fixture);
    const auto page = model->results()->resultFiles();
    // All 18 files fit in one page, so comparing pages compares the complete result.
    ASSERT_EQ(page.size(), 18u);

    model->results()->refreshResults(0, queryFilter("big"), false);
    // Cancelling lowers the flag at once and raises no error; the short wait afterwards shows that
    // the dropped load does not replace the page.
    model->results()->cancelResultsLoading();
    EXPECT_FALSE(model->results()->loadingResults());
    runEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(model->results()->resultFiles(), page);
    EXPECT_FALSE(model->results()->resultLoadError().has_value());

    // The file is removed behind the model's back while the report still names it, so the next
    // load has to fail.
    ASSERT_EQ(std::remove(model->results()->report()->indexURL->path().c_str()), 0);
    model->results()->refreshResults(0, queryFilter("big"), false);
    ASSERT_TRUE(waitUntil(
        [&] { return !model->results()->loadingResults() && !model->results()->countingResults(); }));
    ASSERT_TRUE(model->results()->resultLoadError().has_value());
    EXPECT_FALSE(model->results()->resultLoadError()->empty());
    // An error is shown beside the old rows and not in their place, and the total still belongs to
    // those rows.
    EXPECT_EQ(model->results()->resultFiles(), page);
    EXPECT_EQ(model->results()->resultTotal(), 18);
}

// A report whose index holds `count` files under one folder of the fixture's home, sizes 1..count.
ScanReport largeIndexedReport(Fixture& fixture, std::int64_t count) {
    const FileUrl root = fixture.home();
    const FileUrl url = fixture.tree.url("large.sqlite3");
    {
        // The index lives in its own scope, so it is finished and closed before the model opens
        // the same file to read it.
        ScanIndex index(url, true);
        for (std::int64_t i = 0; i < count; ++i) {
            FileIdentity identity = test::regularFileIdentity();
            // Each record gets an inode of its own, so that no two look like the same file.
            identity.inode = static_cast<std::uint64_t>(10'000 + i);
            // Sizes are all different and run from 1 to the count, so a minimum size picks an
            // exact number of files. The allocated size is the same for all.
            identity.size = i + 1;
            identity.allocated = 4096;
            FileRecord record =
                test::recordOf(FileUrl::fromPath(root.path() + "folder-" + std::to_string(i % 50) + "/file-" +
                                                 std::to_string(i)),
                               root, identity);
            index.insert(record);
        }
        // Comes after the last insert: the index has to be complete before the report points to
        // it.
        index.finish();
    }
    // No files are put into the report itself, only the address of the index, so each page has to
    // be read from there.
    ScanReport report;
    report.roots = {ScanRoot{root}};
    report.indexURL = url;
    report.indexedFileCount = count;
    return report;
}

// On an index too large to count with its first page, the rows are shown first, with the loading
// flag down and "counting" up, and the total follows; a newer load drops a count still running.
TEST(AppModelScan, RowsOfALargeIndexAreShownBeforeTheirCountAndASupersededCountNeverLands) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    constexpr std::int64_t files = 30'000;
    Stager::setReport(*model, largeIndexedReport(fixture, files));
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));

    struct Seen {
        std::size_t rows = 0;
        std::int64_t largest = 0;
        bool counting = false;
    };
    std::vector<Seen> whenLoaded;
    // The state is recorded inside the signal, at the moment the loading flag drops. Looking after
    // the wait could miss it, since the count may have finished by then.
    QObject::connect(model->results(), &ResultsArea::loadingResultsChanged, model.get(), [&] {
        if (!model->results()->loadingResults()) {
            const auto& rows = model->results()->resultFiles();
            whenLoaded.push_back({rows.size(), rows.empty() ? 0 : rows.front().identity.size,
                                  model->results()->countingResults()});
        }
    });

    model->results()->refreshResults(0, ResultFilter{}, false);
    ASSERT_TRUE(waitUntil([&] { return !model->results()->loadingResults(); }));
    ASSERT_EQ(whenLoaded.size(), 1u);
    // One page holds 500 rows. The first is file 29,999 with a size of 30,000, so the page is
    // already in its final order before the count ends.
    EXPECT_EQ(whenLoaded[0].rows, 500u);
    EXPECT_EQ(whenLoaded[0].largest, files);
    EXPECT_TRUE(whenLoaded[0].counting);
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));
    EXPECT_EQ(model->results()->resultTotal(), files);

    // A new filter as soon as the rows of another are shown and their count runs: the newer load
    // stops that count, and only the new total ever lands.
    ResultFilter byAllocated;
    byAllocated.sortByAllocated = true;
    ResultFilter atLeast;
    // The smallest size allowed is 29,991, which leaves the ten sizes from 29,991 to 30,000.
    atLeast.minimumSize = files - 9;
    std::vector<std::int64_t> totals;
    QObject::connect(model->results(), &ResultsArea::resultTotalChanged, model.get(),
                     [&] { totals.push_back(model->results()->resultTotal()); });
    bool superseded = false;
    QObject::connect(model->results(), &ResultsArea::countingResultsChanged, model.get(), [&] {
        // The flag is set before the new load is asked for, because that load changes the counting
        // state and so enters this handler again.
        if (model->results()->countingResults() && !superseded) {
            superseded = true;
            model->results()->refreshResults(0, atLeast, false);
        }
    });
    model->results()->refreshResults(0, byAllocated, false);
    // Waiting for idle alone could end before the count had started, so the handler must have run
    // as well.
    ASSERT_TRUE(waitUntil([&] { return superseded && idle(*model); }));
    runEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(model->results()->resultTotal(), 10);
    EXPECT_EQ(model->results()->resultFiles().size(), 10u);
    EXPECT_EQ(model->results()->resultFilter(), atLeast);
    EXPECT_FALSE(model->results()->resultLoadError().has_value());
    EXPECT_FALSE(totals.empty());
    // A total of 30,000 here would have come from the count that was dropped.
    for (std::int64_t total : totals) {
        EXPECT_EQ(total, 10);
    }
}

TEST(AppModelScan, WithoutAnIndexTheReportsFilesAreFilteredInMemory) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    const auto file = [](std::string path, std::int64_t size, std::int64_t allocated, RiskLevel risk,
                         FileCategory category) {
        FileRecord record;
        record.url = FileUrl::fromPath(path);
        record.identity.size = size;
        record.identity.allocated = allocated;
        record.identity.modifiedSeconds = 0;
        record.risk = risk;
        record.category = category;
        return record;
    };
    ScanReport report;
    // Logical and allocated sizes rank the files differently: Movie.MKV is largest by size with
    // 900 but has only 100 allocated, while notes.txt has 500 and 800.
    report.files = {file("/h/a/Movie.MKV", 900, 100, RiskLevel::review, FileCategory::largeFiles),
                    file("/h/a/b/notes.txt", 500, 800, RiskLevel::protected_, FileCategory::other),
                    file("/h/.cache/x.bin", 700, 700, RiskLevel::assisted, FileCategory::caches),
                    file("/h/ab/copy.txt", 100, 100, RiskLevel::review, FileCategory::duplicates)};
    report.files[3].duplicateGroup = "g1";
    // The fourth file gets no access time. The filter for 30 unused days leaves it out, even
    // though its modification time is as old as the others', so a missing access time does not
    // count as unused.
    report.files[0].lastAccessed = Date::now();
    report.files[1].lastAccessed = Date(0);
    report.files[2].lastAccessed = Date(0);

    const auto filter = [](auto change) {
        ResultFilter value;
        change(value);
        return value;
    };
    struct Case {
        ResultFilter filter;
        std::vector<std::string> expected;
    };
    // Some cases guard finer points. When sorting by allocated size, the minimum applies to that
    // size too: 600 keeps notes.txt with 800 and drops Movie.MKV with 100. The location "/h/a"
    // does not take in "/h/ab". A file counts as hidden when a folder on its path is hidden.
    const std::vector<Case> cases{
        {ResultFilter{}, {"/h/a/Movie.MKV", "/h/.cache/x.bin", "/h/a/b/notes.txt", "/h/ab/copy.txt"}},
        {filter([](ResultFilter& f) { f.query = "movie.mkv"; }), {"/h/a/Movie.MKV"}},
        {filter([](ResultFilter& f) { f.minimumSize = 600; }), {"/h/a/Movie.MKV", "/h/.cache/x.bin"}},
        {filter([](ResultFilter& f) {
             f.sortByAllocated = true;
             f.minimumSize = 600;
         }),
         {"/h/a/b/notes.txt", "/h/.cache/x.bin"}},
        {filter([](ResultFilter& f) { f.risk = RiskLevel::review; }), {"/h/a/Movie.MKV", "/h/ab/copy.txt"}},
        {filter([](ResultFilter& f) { f.category = FileCategory::caches; }), {"/h/.cache/x.bin"}},
        {filter([](ResultFilter& f) { f.location = "/h/a"; }), {"/h/a/Movie.MKV", "/h/a/b/notes.txt"}},
        {filter([](ResultFilter& f) { f.duplicatesOnly = true; }), {"/h/ab/copy.txt"}},
        {filter([](ResultFilter& f) { f.unusedDays = 30; }), {"/h/.cache/x.bin", "/h/a/b/notes.txt"}},
        {filter([](ResultFilter& f) { f.hideHidden = true; }),
         {"/h/a/Movie.MKV", "/h/a/b/notes.txt", "/h/ab/copy.txt"}},
        {filter([](ResultFilter& f) { f.opportunityID = "nothing-has-this"; }), {}},
    };
    Stager::setReport(*model, report);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        model->results()->refreshResults(0, cases[i].filter, false);
        // No events are handled between the request and this check: filtering in memory is done
        // before the call returns.
        EXPECT_FALSE(model->results()->loadingResults());
        EXPECT_EQ(paths(model->results()->resultFiles()), cases[i].expected);
        EXPECT_EQ(model->results()->resultTotal(), static_cast<std::int64_t>(cases[i].expected.size()));
        EXPECT_EQ(model->results()->resultOffset(), 0);
    }

    // No report: an empty page, and no opportunities.
    Stager::setReport(*model, std::nullopt);
    // Asks for a later page with no filter given; without a report the offset falls back to 0 and
    // does not stay at 500.
    model->results()->refreshResults(500, std::nullopt, false);
    EXPECT_TRUE(model->results()->resultFiles().empty());
    EXPECT_EQ(model->results()->resultTotal(), 0);
    EXPECT_EQ(model->results()->resultOffset(), 0);
    // A leftover opportunity is planted so that the empty list below proves it was cleared.
    Stager::setOpportunities(*model, {CleanupOpportunity{}});
    QCoro::waitFor(model->results()->updateOpportunities());
    EXPECT_TRUE(model->results()->opportunities().empty());
}

// ---- Folders ----

TEST(AppModelScan, OnePanelAtATimeAndExclusionsStoredOnceAndSorted) {
    Fixture fixture;
    fixture.tree.folder("home/a");
    fixture.tree.folder("home/b");
    auto model = fixture.loadedModel();
    Count requests(*model->scan(), &ScanArea::folderPanelRequested);
    model->scan()->chooseFolders(false, true);
    // Ignored while the first panel is up. The panel keeps its purpose of excluding, and no second
    // request goes out to the view.
    model->scan()->chooseFolders(false, false);
    EXPECT_EQ(requests.value, 1);
    EXPECT_TRUE(model->scan()->folderPanel()->excluding);
    EXPECT_EQ(model->scan()->folderPanel()->message.toStdString(), model->text("choose.folders.detail"));
    model->scan()->answerFolderPanel(true, {fixture.tree.url("home/b")});
    // A late answer with no panel up changes nothing.
    model->scan()->answerFolderPanel(true, {fixture.tree.url("home/elsewhere")});

    model->scan()->chooseFolders(false, true);
    // Both spellings are normalised before they are stored: the trailing slash and the "./"
    // disappear. Folder b was excluded already, so it stays in the list once.
    model->scan()->answerFolderPanel(true, {fixture.tree.url("home/a/"), fixture.tree.url("home/./b")});
    const std::vector<std::string> expected{fixture.tree.path("home/a"), fixture.tree.path("home/b")};
    EXPECT_EQ(model->settings()->excludedFolderPaths(), expected);
    EXPECT_EQ(fixture.defaults->stringArray("excludedFolderPaths"), expected);

    model->scan()->removeExclusion(fixture.tree.path("home/a"));
    // This path was never excluded, so removing it changes neither the list nor the stored value.
    model->scan()->removeExclusion(fixture.tree.path("home/never"));
    EXPECT_EQ(fixture.defaults->stringArray("excludedFolderPaths"),
              std::vector<std::string>{fixture.tree.path("home/b")});
}

TEST(AppModelScan, ASymbolicLinkIsRefusedWithItsTextWhileTheOtherFoldersAreAdded) {
    Fixture fixture;
    fixture.tree.folder("home/one");
    fixture.tree.folder("home/two");
    fixture.tree.symlink("home/link", "one");
    auto model = fixture.loadedModel();
    // Four answers give two roots in the order chosen: the link is refused although it leads to an
    // accepted folder, and the repeated folder is not added again.
    chooseRoots(*model, {fixture.tree.url("home/one"), fixture.tree.url("home/link"),
                         fixture.tree.url("home/two"), fixture.tree.url("home/one")});
    ASSERT_EQ(model->scan()->roots().size(), 2u);
    EXPECT_EQ(model->scan()->roots()[0].url.path(), fixture.tree.path("home/one"));
    EXPECT_EQ(model->scan()->roots()[1].url.path(), fixture.tree.path("home/two"));
    EXPECT_EQ(model->error(), "Symbolic links are excluded.");
    EXPECT_EQ(model->scan()->scopedURLs().size(), 2u);
    EXPECT_EQ(fixture.defaults->dataArray("folderBookmarks")->size(), 2u);
}

TEST(AppModelScan, ChosenFoldersSurviveANewModelOnTheSameSettings) {
    Fixture fixture;
    fixture.tree.folder("home/one");
    fixture.tree.folder("home/two");
    fixture.tree.folder("home/gone");
    {
        auto model = fixture.loadedModel();
        chooseRoots(*model, {fixture.tree.url("home/one"), fixture.tree.url("home/gone"),
                             fixture.tree.url("home/two")});
        // Leaves the folders "one" and "gone" stored, so the next model finds one bookmark it can
        // resolve and one it cannot.
        model->scan()->removeRoot(ScanRoot::make(fixture.tree.url("home/two")));
        EXPECT_EQ(model->scan()->roots().size(), 2u);
        // Written out now, because the store opened further down reads the file and not this
        // store's memory.
        ASSERT_TRUE(fixture.defaults->flush());
    }
    ASSERT_EQ(::rmdir(fixture.tree.path("home/gone").c_str()), 0);
    // The same folder stored twice becomes one root.
    auto stored = *fixture.defaults->dataArray("folderBookmarks");
    // The stored list is now one, gone, one. The next start is expected to reduce it to a single
    // root.
    stored.push_back(stored.front());
    fixture.defaults->set("folderBookmarks", stored);
    ASSERT_TRUE(fixture.defaults->flush());

    auto reopened = openUserDefaults(fixture.tree.url("config/Brivane/defaults.json"));
    auto model = fixture.loadedModel(reopened);
    ASSERT_EQ(model->scan()->roots().size(), 1u);
    EXPECT_EQ(model->scan()->roots()[0].url.path(), fixture.tree.path("home/one"));
    EXPECT_TRUE(model->error().has_value());
    // Only the restored root's bookmark stays.
    ASSERT_EQ(reopened->dataArray("folderBookmarks")->size(), 1u);
    EXPECT_EQ(platform::resolveBookmark(reopened->dataArray("folderBookmarks")->front()).url.path(),
              fixture.tree.path("home/one"));
}

TEST(AppModelScan, ADeletedBookmarkedFolderLeavesTheStoredBookmarksAsTheyWere) {
    Fixture fixture;
    fixture.tree.folder("home/gone");
    // The bookmark has to be made while the folder still exists; it is removed right afterwards.
    const auto bookmark = platform::createBookmark(fixture.tree.url("home/gone"));
    ASSERT_EQ(::rmdir(fixture.tree.path("home/gone").c_str()), 0);
    fixture.defaults->set("folderBookmarks", std::vector<UserDefaults::Data>{bookmark});
    auto model = fixture.loadedModel();
    EXPECT_TRUE(model->scan()->roots().empty());
    EXPECT_TRUE(model->error().has_value());
    // Nothing could be restored, so the list is left untouched, unlike the case above where one
    // folder was restored and the failed bookmark was removed.
    EXPECT_EQ(fixture.defaults->dataArray("folderBookmarks"), std::vector<UserDefaults::Data>{bookmark});
}

TEST(AppModelScan, ChangingTheExclusionsDropsTheAnalysisAndStopsARunningLoad) {
    Fixture fixture;
    auto model = scannedModel(fixture);
    fixture.tree.folder("home/skip");
    // A false offset, so that the reset to 0 checked below is a visible change.
    Stager::setResultOffset(*model, 500);
    Count pages(*model, &ResultsArea::resultFilesChanged);
    model->results()->refreshResults(0, queryFilter("file"), false);
    ASSERT_TRUE(model->results()->loadingResults());

    model->scan()->chooseFolders(false, true);
    model->scan()->answerFolderPanel(true, {fixture.tree.url("home/skip")});
    // These checks come straight after the answer, with no events handled between: the analysis is
    // dropped within the call itself.
    EXPECT_FALSE(model->results()->report().has_value());
    EXPECT_FALSE(model->results()->loadingResults());
    EXPECT_TRUE(model->results()->resultFiles().empty());
    EXPECT_EQ(model->results()->resultTotal(), 0);
    EXPECT_EQ(model->results()->resultOffset(), 0);
    EXPECT_TRUE(model->results()->opportunities().empty());
    // The load that was running never refills the page.
    runEventsFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(model->results()->resultFiles().empty());
    // The single change is the page being emptied; a second would mean that the stopped load had
    // landed.
    EXPECT_EQ(pages.value, 1);
}

// ---- Access, metrics and the catalog ----

TEST(AppModelScan, OneAccessProbeAtATime) {
    Fixture fixture;
    // Set before the model is made, because the probe takes its copy of the gate when the services
    // are built.
    fixture.accessGate = std::make_shared<test::Gate>();
    auto model = fixture.loadedModel();
    model->scan()->checkAccess();
    model->scan()->checkAccess();
    EXPECT_TRUE(model->scan()->checkingAccess());
    // A running access check does not block the other commands.
    EXPECT_FALSE(model->busy());
    fixture.accessGate->open();
    ASSERT_TRUE(waitUntil([&] { return !model->scan()->checkingAccess(); }));
    ASSERT_TRUE(model->scan()->accessReport().has_value());
    EXPECT_EQ(model->scan()->accessReport()->checkedLocations, 3);
    // Three locations and three probes in all: a second check would have brought the number to
    // six.
    EXPECT_EQ(fixture.probes->load(), 3);
}

TEST(AppModelScan, RefreshesDuringOneCauseExactlyOneMore) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    // The load begun at start-up has to be over first, or its call could be counted among those
    // below.
    ASSERT_TRUE(waitUntil([&] { return !model->scan()->loadingMetrics(); }));
    const int before = fixture.metrics->calls;
    fixture.metrics->hold = std::make_shared<test::Gate>();
    model->scan()->refreshMetrics();
    // Waits until the worker is inside the held call, so that the next three requests surely fall
    // within a running refresh.
    ASSERT_TRUE(waitUntil([&] { return fixture.metrics->calls == before + 1; }));
    model->scan()->refreshMetrics();
    model->scan()->refreshMetrics();
    model->scan()->refreshMetrics();
    // The gate stays in the script, so the follow-up call meets it as well and passes because it
    // is already open.
    fixture.metrics->hold->open();
    ASSERT_TRUE(waitUntil([&] { return !model->scan()->loadingMetrics(); }));
    runEventsFor(std::chrono::milliseconds(100));
    // One call was held and one more answers all three requests that came during it. The wait
    // before this leaves room for a surplus call to show itself.
    EXPECT_EQ(fixture.metrics->calls, before + 2);
    EXPECT_FALSE(model->scan()->loadingMetrics());
}

TEST(AppModelScan, AFailedRefreshKeepsTheLastGoodFiguresUntilTheNextGoodOne) {
    Fixture fixture;
    // Filled in before the model exists, because the first answer goes to the refresh made at
    // start-up. The second fails and the third brings new figures.
    fixture.metrics->answers = {
        [] {
            return StorageMetrics{1000, 400, std::nullopt};
        },
        []() -> StorageMetrics { throw std::system_error(EIO, std::generic_category()); },
        [] {
            return StorageMetrics{1000, 300, std::nullopt};
        },
    };
    auto model = fixture.loadedModel();
    ASSERT_TRUE(waitUntil([&] { return !model->scan()->loadingMetrics(); }));
    EXPECT_EQ(model->scan()->metrics()->available, 400);

    model->scan()->refreshMetrics();
    ASSERT_TRUE(waitUntil([&] { return !model->scan()->loadingMetrics(); }));
    EXPECT_EQ(model->scan()->metricsError(),
              systemErrorDescription(std::error_code(EIO, std::generic_category())));
    // The figures shown are still those of the first answer; the error stands beside them until a
    // refresh succeeds.
    EXPECT_EQ(model->scan()->metrics()->available, 400);

    model->scan()->refreshMetrics();
    ASSERT_TRUE(waitUntil([&] { return !model->scan()->loadingMetrics(); }));
    EXPECT_FALSE(model->scan()->metricsError().has_value());
    EXPECT_EQ(model->scan()->metrics()->available, 300);
}

TEST(AppModelScan, AMeasurementAskedForWhileOneRunsHappensAfterIt) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    EXPECT_EQ(model->scan()->cacheBytes(), 0);
    auto first = model->scan()->updateCacheSize();
    // The first measurement lists the empty folder while this thread handles no events.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    fixture.tree.sizedFile(fixture.catalog().path().substr(fixture.tree.root().size() + 1) + "/x.sqlite3",
                           64 * 1024);
    // Ready at once, because this call only asks the running measurement to go round again.
    EXPECT_TRUE(model->scan()->updateCacheSize().isReady());
    // Waiting for the first task covers the repeated measurement too, which is how the file added
    // in between is counted.
    QCoro::waitFor(first);
    EXPECT_FALSE(model->scan()->loadingCacheSize());
    EXPECT_GE(model->scan()->cacheBytes(), 64 * 1024);
}

TEST(AppModelScan, ClearingTheCatalogDropsTheAnalysisButNotDuringAScan) {
    Fixture fixture;
    auto model = scannedModel(fixture);
    // Copied out, because the report that holds it is dropped before the file's removal is
    // checked.
    const FileUrl index = *model->results()->report()->indexURL;
    ASSERT_GT(model->scan()->cacheBytes(), 0);
    Stager::setScanning(*model, true);
    // Refused as a whole while a scan is marked as running: neither the clearing flag nor the
    // report changes.
    model->scan()->clearAnalysisCache();
    EXPECT_FALSE(model->scan()->clearingCache());
    EXPECT_TRUE(model->results()->report().has_value());
    Stager::setScanning(*model, false);

    Stager::setResultOffset(*model, 500);
    model->results()->refreshResults(0, queryFilter("file"), false);
    model->scan()->clearAnalysisCache();
    EXPECT_TRUE(model->scan()->clearingCache());
    // The running load is stopped and the analysis dropped before the call returns; deleting the
    // files and measuring again follow later.
    EXPECT_FALSE(model->results()->loadingResults());
    EXPECT_FALSE(model->results()->report().has_value());
    EXPECT_TRUE(model->results()->resultFiles().empty());
    EXPECT_EQ(model->results()->resultTotal(), 0);
    EXPECT_EQ(model->results()->resultOffset(), 0);
    EXPECT_TRUE(model->results()->opportunities().empty());
    ASSERT_TRUE(waitUntil([&] { return !model->scan()->clearingCache(); }));
    EXPECT_EQ(model->scan()->cacheBytes(), 0);
    EXPECT_FALSE(std::filesystem::exists(index.path()));
    EXPECT_FALSE(model->error().has_value());
    // The history is no part of the catalog, so its entry stays.
    EXPECT_EQ(model->results()->history().size(), 1u);
}

TEST(AppModelShutdown, AnIdleModelFinishesOnTheNextTurnAndOnlyOnce) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    Count finished(*model, &AppModel::shutdownFinished);
    model->shutdown();
    // The signal is not sent from within the call, so a caller can still connect or finish its own
    // work first.
    EXPECT_EQ(finished.value, 0);
    ASSERT_TRUE(waitUntil([&] { return finished.value == 1; }));
    model->shutdown();
    runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(finished.value, 1);
}

TEST(AppModelShutdown, ARunningScanIsCancelledAndFinishesFirst) {
    Fixture fixture;
    makeProject(fixture.tree);
    auto model = fixture.loadedModel();
    Stager::setScanScope(*model, ScanScope::selectedFolders);
    chooseRoots(*model, {fixture.tree.url("home/work")});
    model->scan()->beginScan();
    ASSERT_TRUE(model->scan()->scanning());

    bool scanEndedFirst = false;
    // Connected before the counter. Qt calls the receivers of a signal in the order they were
    // connected, so the state is recorded by the time the count reaches one.
    QObject::connect(model.get(), &AppModel::shutdownFinished, model.get(),
                     [&] { scanEndedFirst = !model->scan()->scanning() && !model->scan()->finishingScan(); });
    Count finished(*model, &AppModel::shutdownFinished);
    model->shutdown();
    ASSERT_TRUE(waitUntil([&] { return finished.value == 1; }));
    EXPECT_TRUE(scanEndedFirst);
    ASSERT_TRUE(model->results()->report());
    // The cancelled scan still delivered its report before the model declared itself finished.
    EXPECT_TRUE(model->results()->report()->cancelled);
}

TEST(AppModelShutdown, AnOpenFolderPanelIsDismissed) {
    Fixture fixture;
    auto model = fixture.loadedModel();
    model->scan()->chooseFolders(false, false);
    ASSERT_TRUE(model->scan()->folderPanel().has_value());
    Count finished(*model, &AppModel::shutdownFinished);
    model->shutdown();
    // The panel is gone as soon as the call returns. Left open, it would keep the model busy
    // waiting for an answer.
    EXPECT_FALSE(model->scan()->folderPanel().has_value());
    EXPECT_TRUE(waitUntil([&] { return finished.value == 1; }));
}

} // namespace
} // namespace brivane::app
