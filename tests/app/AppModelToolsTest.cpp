/*
 * Tests the app model's insight tools, desktop actions, login item and dependency audit against
 * fakes and a temporary home. A model test sets up a Fixture, asks it for an AppModel, triggers an
 * action and then pumps Qt events through waitUntil until the model shows the outcome.
 * FakeInsights sits at the far end of the insight calls: it records what the model passed on, then
 * answers, fails or blocks as the test chose. Its mutex is shared between the worker threads and
 * the test thread, so a test that looks at a call still in flight takes the lock first. Stager
 * puts earlier state straight into the model, which lets a test see whether an action keeps,
 * clears or replaces it.
 */
#include "app/AppDefaults.h"
#include "app/AppModel.h"
#include "app/LoginItemRegistration.h"
#include "support/AppStager.h"

#include "core/index/ScanIndexTestSupport.h"
#include "core/records/BrivaneError.h"
#include "platform/Cancellation.h"
#include "support/AppStager.h"
#include "support/RecordingWorkspace.h"
#include "support/TempTree.h"
#include "support/ToolRun.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

namespace brivane::app {
namespace {

using platform::FileUrl;

// Runs the event loop until `done` holds or 20 seconds have passed.
template <class Predicate> bool waitUntil(Predicate done) {
    // The steady clock keeps the limit correct even if the system time is changed during the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        // Looked at only after `done` has failed, so a condition that holds late still wins over
        // the timeout. The caller has to assert the result, since a timeout is reported only by
        // the returned false.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Work queued for this thread runs only here, so sleeping instead would leave the model's
        // state unchanged until the deadline. With no events pending the call returns at once, and
        // the loop polls `done` again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Insight services whose answers the test sets; calls arrive on worker threads. A call can be held
// until the test releases it or, where it takes a stop token, until it is cancelled.
class FakeInsights final : public InsightServices {
public:
    // An unset `runtimeRows` means the service fails, while an empty vector is a successful answer
    // without rows. Tests rely on that difference.
    std::vector<SimulatorRuntimeStorage> runtimes() override {
        std::lock_guard lock(mutex);
        if (!runtimeRows) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        return *runtimeRows;
    }
    // Follows the same rule as `runtimes`: no value throws, an empty list is a valid answer.
    std::vector<ProcessResourceUsage> processes() override {
        std::lock_guard lock(mutex);
        if (!processRows) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        return *processRows;
    }
    // Returns a report whether it was released or stopped; a stop shows only in the `cancelled`
    // flag and is not thrown. That differs from `auditDependencies`, which throws when it is
    // cancelled.
    SecurityAuditReport securityAudit(const std::stop_token& stop) override {
        std::unique_lock lock(mutex);
        // Counted before the wait, so a test can tell that the audit has reached the service while
        // it is still being held.
        ++audits;
        changed.notify_all();
        // The wait gives up the mutex, which lets the test read `audits` and call `releaseAudits`
        // meanwhile. It ends when the flag is set or a stop is requested, and returns at once if
        // the flag is already true.
        changed.wait(lock, stop, [this] { return auditsReleased; });
        SecurityAuditReport report;
        SecurityFinding finding;
        finding.id = "filevault";
        finding.state = SecurityFindingState::passed;
        report.findings = {finding};
        report.cancelled = stop.stop_requested();
        return report;
    }
    ApplicationInventory applications(const std::vector<FileRecord>& files, const std::stop_token&) override {
        std::lock_guard lock(mutex);
        // Recorded before the failure check, so a call that throws still appears in
        // `inventoryFiles`.
        inventoryFiles.push_back(files);
        if (inventoryFails) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        return inventory;
    }
    SecurityFindingState verifyApplication(const FileUrl& bundle, const std::stop_token& stop) override {
        std::unique_lock lock(mutex);
        // The bundle is added before the hold is checked, so the count includes the current call:
        // with `holdVerificationAt` at 3, two calls pass and the third blocks.
        verified.push_back(bundle.path());
        changed.notify_all();
        if (holdVerificationAt && verified.size() == *holdVerificationAt) {
            // The check in flight ends as unknown when it is cancelled.
            changed.wait(lock, stop, [] { return false; });
            return SecurityFindingState::unknown;
        }
        return SecurityFindingState::passed;
    }
    // Records its arguments first, then holds, fails or answers, so `dependencyCalls` also lists
    // calls that end in an exception. The report it builds echoes the input: the number of
    // manifests, and `partial` copied from `inputLimited`.
    DependencyAuditReport auditDependencies(const std::vector<FileRecord>& manifests, bool consent,
                                            const FileUrl& home, bool inputLimited,
                                            const std::stop_token& stop) override {
        std::unique_lock lock(mutex);
        dependencyCalls.push_back({manifests, consent, home, inputLimited});
        changed.notify_all();
        if (holdDependencyAudit) {
            // The predicate is never true, so only a stop request ends this wait. The next line
            // then turns that stop into an exception, and no report is returned.
            changed.wait(lock, stop, [] { return false; });
            platform::throwIfCancelled(stop);
        }
        if (dependencyFailure) {
            std::rethrow_exception(dependencyFailure);
        }
        DependencyAuditReport report;
        report.manifestCount = static_cast<int>(manifests.size());
        report.partial = inputLimited;
        return report;
    }

    // The flag stays set after the release, so later audits pass straight through until a test
    // clears it again. Setting it under the mutex keeps a waiting audit from missing the change
    // between its check and its sleep.
    void releaseAudits() {
        std::lock_guard lock(mutex);
        auditsReleased = true;
        changed.notify_all();
    }

    // Holds copies of the arguments, because the references passed to `auditDependencies` need not
    // outlive the call.
    struct DependencyCall {
        std::vector<FileRecord> manifests;
        bool consent;
        FileUrl home;
        bool inputLimited;
    };

    // Each service method locks this before it touches the fields below. Tests lock it too while
    // they poll for a call that is still running.
    std::mutex mutex;
    // The `_any` variant is needed because only it has a `wait` overload that takes a stop token.
    std::condition_variable_any changed;
    std::optional<std::vector<SimulatorRuntimeStorage>> runtimeRows;
    std::optional<std::vector<ProcessResourceUsage>> processRows;
    // Counts audits that have started, not those that have finished.
    int audits = 0;
    // True from the start, so an audit blocks only in a test that clears it beforehand.
    bool auditsReleased = true;
    ApplicationInventory inventory;
    bool inventoryFails = false;
    std::vector<std::vector<FileRecord>> inventoryFiles;
    std::vector<std::string> verified;
    // One-based number of the verification to hold; no value lets them all pass.
    std::optional<std::size_t> holdVerificationAt;
    bool holdDependencyAudit = false;
    // Null means the audit succeeds; otherwise this exception is rethrown on the calling thread.
    std::exception_ptr dependencyFailure;
    std::vector<DependencyCall> dependencyCalls;
};

// Readings of an idle machine without sensors.
struct QuietMachine final : platform::ProcessInfoProviding {
    // Fixed readings keep the resource tests independent of the machine they run on.
    int activeProcessorCount() const override { return 1; }
    bool isLowPowerModeEnabled() const override { return false; }
    platform::ThermalState thermalState() const override { return platform::ThermalState::nominal; }
};

// A model over a temporary home (its configuration folder holds the settings and the autostart
// entry), with the fakes above, a resource monitor over fixture proc files and a real index
// repository.
struct Fixture {
    test::TempTree tree;
    std::shared_ptr<FakeInsights> insights = std::make_shared<FakeInsights>();
    std::shared_ptr<test::RecordingWorkspace> workspace = [] {
        auto recording = std::make_shared<test::RecordingWorkspace>();
        // Just one identifier has a program behind it. Any other gets a default outcome, which
        // lets tests cover an unknown tool and missing developer tools without a further setting.
        recording->application = [](const std::string& identifier) {
            return identifier == "com.apple.ActivityMonitor"
                       ? Workspace::LaunchOutcome{Workspace::Launch::started, {"gnome-system-monitor"}}
                       : Workspace::LaunchOutcome{};
        };
        return recording;
    }();
    // A desktop in place of the recording one, when set.
    std::shared_ptr<Workspace> desktop;

    FileUrl home() const { return FileUrl::fromPath(tree.path("home"), true); }
    FileUrl autostartEntry() const { return tree.url("config/autostart/keldrun.desktop"); }

    // Can be called more than once on a fixture. Each model opens the same configuration folder,
    // which is how the login tests check that a status outlives the model that set it. The fixture
    // must outlive its models, since `makeServices` captures `this`.
    std::unique_ptr<AppModel> model() {
        tree.folder("home");
        tree.folder("proc");
        AppEnvironment environment;
        environment.bundleIdentifier = "com.brivane.keldrun";
        environment.home = home();
        const std::string config = tree.path("config");
        // The folder is captured by value because the lambda moves into the model and outlives the
        // local string. Every variable but XDG_CONFIG_HOME reads as unset, so the real user's
        // settings are not picked up through this lookup.
        environment.environment = [config](std::string_view name) -> std::optional<std::string> {
            return name == "XDG_CONFIG_HOME" ? std::optional<std::string>(config) : std::nullopt;
        };
        environment.defaults = openUserDefaults(tree.url("config/Brivane/defaults.json"));
        environment.preferredLanguages = std::vector<std::string>{"en"};
        environment.makeServices = [this](const AppEnvironment&) {
            AppServices services;
            services.resourceMonitor =
                std::make_shared<ResourceMonitor>(tree.path("proc"), std::make_shared<QuietMachine>());
            services.indexRepository = std::make_shared<ScanIndexRepository>();
            services.insights = insights;
            // The choice is made when `makeServices` runs, so a test has to set `desktop` before
            // it calls `model()`.
            services.workspace = desktop ? desktop : std::shared_ptr<Workspace>(workspace);
            return services;
        };
        auto model = std::make_unique<AppModel>(std::move(environment));
        // No test here runs a start-up sequence, so the initializing state is ended by hand.
        Stager::setInitializing(*model, false);
        return model;
    }
};

// Pads the number to three digits so that order by name equals order by number: "App 007" sorts
// before "App 010", which would not hold for "App 7" and "App 10". This works up to 999.
InstalledApplication application(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "App %03d", number);
    InstalledApplication app;
    app.url = FileUrl::fromPath(std::string("/usr/share/applications/") + name + ".desktop");
    app.name = name;
    return app;
}

// ---- Security audit, signatures, runtimes, samples, applications ----

TEST(ModelSideTools, TheSecurityAuditIsSingleFlightAndACancelledReportIsStored) {
    Fixture fixture;
    auto model = fixture.model();
    // Cleared before the audit starts, otherwise the fake would answer at once and the second call
    // below would not meet a running audit.
    fixture.insights->auditsReleased = false;
    model->insight()->auditSecurity();
    EXPECT_TRUE(model->insight()->auditingSecurity());
    // Must be dropped, not queued: the count is still 1 after the first audit has been released
    // and has finished.
    model->insight()->auditSecurity();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(fixture.insights->mutex);
        return fixture.insights->audits == 1;
    }));
    // The audit runs beside the model's main work and does not mark the model as busy.
    EXPECT_FALSE(model->busy());
    fixture.insights->releaseAudits();
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->auditingSecurity(); }));
    EXPECT_EQ(fixture.insights->audits, 1);
    ASSERT_TRUE(model->insight()->securityReport());
    EXPECT_FALSE(model->insight()->securityReport()->cancelled);

    // Holds the next audit again, since the release above left the flag set.
    fixture.insights->auditsReleased = false;
    model->insight()->auditSecurity();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(fixture.insights->mutex);
        return fixture.insights->audits == 2;
    }));
    // The earlier report stays until the new audit returns.
    EXPECT_FALSE(model->insight()->securityReport()->cancelled);
    // The stop request ends the fake's wait, and the report comes back with `cancelled` set.
    // Because nothing is thrown, the model stores that report and shows no error.
    model->insight()->cancelSecurityAudit();
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->auditingSecurity(); }));
    ASSERT_TRUE(model->insight()->securityReport());
    EXPECT_TRUE(model->insight()->securityReport()->cancelled);
    EXPECT_FALSE(model->error());
    // Cancelling a finished audit changes nothing.
    model->insight()->cancelSecurityAudit();
    EXPECT_FALSE(model->insight()->auditingSecurity());
}

TEST(ModelSideTools, SignaturesOfTheFirst200ApplicationsByName) {
    // One count below the limit of 200 and one above it, so both the complete and the cut list are
    // covered.
    for (const int installed : {3, 250}) {
        SCOPED_TRACE(installed);
        Fixture fixture;
        for (int i = 0; i < installed; ++i) {
            fixture.insights->inventory.applications.push_back(application(i));
        }
        auto model = fixture.model();
        // A verdict for a path outside the inventory, which could remain only if the check added
        // to the old results instead of starting afresh.
        Stager::setSignatureResults(*model, {{"/stale/earlier.desktop", SecurityFindingState::review}});
        model->insight()->verifyAppSignatures();
        ASSERT_TRUE(waitUntil([&] { return !model->insight()->verifyingSignatures(); }));
        // The earlier verdicts went when the check started.
        EXPECT_EQ(model->insight()->signatureResults().count("/stale/earlier.desktop"), 0u);

        // Gives 3 for 3 installed applications and 200 for 250. In the second case the loop below
        // expects "App 000" to "App 199" and the size check rules out further ones.
        const std::size_t expected = std::min(installed, 200);
        ASSERT_EQ(model->insight()->signatureResults().size(), expected);
        for (std::size_t i = 0; i < expected; ++i) {
            EXPECT_EQ(model->insight()->signatureResults().count(application(static_cast<int>(i)).url.path()),
                      1u)
                << i;
        }
        // The check fetches the inventory itself, once, and passes no files with the request.
        EXPECT_EQ(fixture.insights->inventoryFiles.size(), 1u);
        EXPECT_TRUE(fixture.insights->inventoryFiles[0].empty());
        EXPECT_FALSE(model->error());
    }
}

TEST(ModelSideTools, ACancelledSignatureCheckKeepsItsVerdictsSilently) {
    Fixture fixture;
    for (int i = 0; i < 10; ++i) {
        fixture.insights->inventory.applications.push_back(application(i));
    }
    // Calls one and two return passed; the third stays in the fake until the cancel below.
    fixture.insights->holdVerificationAt = 3;
    auto model = fixture.model();
    model->insight()->verifyAppSignatures();
    model->insight()->verifyAppSignatures(); // ignored while running
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(fixture.insights->mutex);
        return fixture.insights->verified.size() == 3;
    }));
    // Two verdicts can be read while the third check is still held, so results appear one at a
    // time and not only at the end.
    ASSERT_TRUE(waitUntil([&] { return model->insight()->signatureResults().size() == 2; }));
    model->insight()->cancelSignatureVerification();
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->verifyingSignatures(); }));

    // No fourth application is started after the cancel, although seven are left.
    EXPECT_EQ(fixture.insights->verified.size(), 3u);
    // The check that was interrupted leaves its own entry, as unknown, and the two finished
    // verdicts are kept.
    const std::map<std::string, SecurityFindingState> expected{
        {application(0).url.path(), SecurityFindingState::passed},
        {application(1).url.path(), SecurityFindingState::passed},
        {application(2).url.path(), SecurityFindingState::unknown},
    };
    EXPECT_EQ(model->insight()->signatureResults(), expected);
    EXPECT_FALSE(model->error());
}

TEST(ModelSideTools, AFailedRuntimeRefreshKeepsTheRowsUntilALaterSuccess) {
    Fixture fixture;
    auto model = fixture.model();
    const std::vector<SimulatorRuntimeStorage> rows{{"A1", "17.0", "21A", "iphonesimulator", 5'000'000'000}};
    fixture.insights->runtimeRows = rows;
    model->insight()->refreshRuntimeInventory();
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->loadingRuntimes(); }));
    EXPECT_EQ(model->insight()->simulatorRuntimes(), rows);
    EXPECT_FALSE(model->insight()->runtimeInventoryError());

    // Without a value the fake throws, so this refresh fails after an earlier success.
    fixture.insights->runtimeRows.reset();
    model->insight()->refreshRuntimeInventory();
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->loadingRuntimes(); }));
    EXPECT_EQ(model->insight()->simulatorRuntimes(), rows);
    EXPECT_EQ(model->insight()->runtimeInventoryError(), model->text("ui.runtime.unavailable"));

    // An empty list is an answer, not a failure: it replaces the old rows and clears the error.
    fixture.insights->runtimeRows = std::vector<SimulatorRuntimeStorage>{};
    model->insight()->refreshRuntimeInventory();
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->loadingRuntimes(); }));
    EXPECT_TRUE(model->insight()->simulatorRuntimes().empty());
    EXPECT_FALSE(model->insight()->runtimeInventoryError());
}

TEST(ModelSideTools, ResourceSamplesAndTheProcessListFailApart) {
    Fixture fixture;
    auto model = fixture.model();
    const std::vector<ProcessResourceUsage> earlier{{7, "editor", 3.5, 1.0}};
    Stager::setTopProcesses(*model, earlier);
    Stager::setProcessInventoryError(*model, std::string("earlier failure"));

    // Without the memory figures the sample fails; the process fields are not touched at all.
    QCoro::waitFor(model->insight()->sampleResources(false));
    EXPECT_FALSE(model->insight()->resourceSnapshot());
    EXPECT_EQ(model->insight()->resourceError(), ResourceMonitor::memoryMessage);
    EXPECT_EQ(model->insight()->topProcesses(), earlier);
    EXPECT_EQ(model->insight()->processInventoryError(), "earlier failure");

    // Written after the model was built; the monitor reads the file at each sample, so the change
    // is seen by the next call.
    fixture.tree.file("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
    const std::vector<ProcessResourceUsage> rows{{1, "a", 50, 2}, {2, "b", 10, 1}};
    fixture.insights->processRows = rows;
    QCoro::waitFor(model->insight()->sampleResources(true));
    ASSERT_TRUE(model->insight()->resourceSnapshot());
    // Used memory is total minus available: 1000 - 250 = 750 kB, given in bytes as 750 * 1024 =
    // 768000.
    EXPECT_EQ(model->insight()->resourceSnapshot()->memoryUsed, 750u * 1024);
    EXPECT_FALSE(model->insight()->resourceError());
    EXPECT_EQ(model->insight()->topProcesses(), rows);
    EXPECT_FALSE(model->insight()->processInventoryError());

    // A failed process list keeps the rows; the sample of the same call still counts.
    fixture.insights->processRows.reset();
    fixture.tree.file("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
    QCoro::waitFor(model->insight()->sampleResources(true));
    // 1000 - 500 = 500 kB. The value differs from the 750 kB before, which proves that a new
    // sample was stored although the process list failed.
    EXPECT_EQ(model->insight()->resourceSnapshot()->memoryUsed, 500u * 1024);
    EXPECT_EQ(model->insight()->topProcesses(), rows);
    EXPECT_EQ(model->insight()->processInventoryError(),
              BrivaneError::fixedMessage(BrivaneError::Kind::unavailable));
}

TEST(ModelSideTools, TheApplicationsInventoryCountsTheLastScansFiles) {
    Fixture fixture;
    fixture.insights->inventory.applications = {application(1)};
    fixture.insights->inventory.limited = true;
    auto model = fixture.model();

    model->insight()->loadApplications();
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->loadingApplications(); }));
    EXPECT_EQ(model->insight()->applications(), fixture.insights->inventory.applications);
    EXPECT_TRUE(model->insight()->applicationInventoryLimited());

    // The first load had no scan report and passed an empty file list; this one has to pass the
    // report's files.
    ScanReport report;
    report.files = {test::makeRecord("/home/u/.var/app/App/cache/x")};
    Stager::setReport(*model, report);
    // The fake notes the files before it throws, so the failing call can still be checked below.
    fixture.insights->inventoryFails = true;
    model->insight()->loadApplications();
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->loadingApplications(); }));
    ASSERT_EQ(fixture.insights->inventoryFiles.size(), 2u);
    EXPECT_TRUE(fixture.insights->inventoryFiles[0].empty());
    EXPECT_EQ(fixture.insights->inventoryFiles[1], report.files);
    // The failure is shown; the earlier inventory stays.
    EXPECT_EQ(model->error(), BrivaneError::fixedMessage(BrivaneError::Kind::unavailable));
    EXPECT_EQ(model->insight()->applications().size(), 1u);
    EXPECT_TRUE(model->insight()->applicationInventoryLimited());
}

// ---- Desktop actions ----

TEST(ModelSideTools, DesktopActionsGoToTheWorkspace) {
    Fixture fixture;
    auto model = fixture.model();
    const std::string file = fixture.tree.file("home/report.pdf", "x");

    // The model finds that the file is missing before it turns to the workspace, so no call is
    // recorded.
    model->reveal(FileUrl::fromPath(fixture.tree.path("home/gone.pdf")));
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }));
    EXPECT_EQ(model->error(), model->text("file.missing"));
    EXPECT_TRUE(fixture.workspace->calls.empty());
    // Cleared so that the later check for no error is not upset by this one.
    Stager::setError(*model, std::nullopt);

    model->reveal(QString::fromStdString(file));
    ASSERT_TRUE(waitUntil([&] { return !fixture.workspace->calls.empty(); }));
    EXPECT_EQ(fixture.workspace->calls.back(), "reveal " + file);

    // An unknown system tool does nothing and reports nothing; a known one is started.
    model->openSystemTool("com.example.Unknown");
    model->openSystemTool("com.apple.ActivityMonitor");
    model->openURL("not a url");
    model->openURL("https://osv.dev/vulnerability/GHSA-1");
    model->openTrash();
    model->openSettings(true);
    // Eight actions have been requested so far, counting both reveals, but only six reach the
    // workspace: the missing file and the text that is not a URL are dropped. The comparison below
    // also fixes their order.
    ASSERT_TRUE(waitUntil([&] { return fixture.workspace->calls.size() == 6; }));
    EXPECT_EQ(fixture.workspace->calls,
              (std::vector<std::string>{"reveal " + file, "application com.example.Unknown",
                                        "application com.apple.ActivityMonitor",
                                        "url https://osv.dev/vulnerability/GHSA-1", "trash",
                                        "settings disk access"}));
    // One more pass over the queue gives an error that is already posted the chance to show before
    // its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->error());

    // No settings program, and no developer tools, are reported.
    fixture.workspace->settingsOpen = false;
    model->openSettings(false);
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }));
    EXPECT_EQ(model->error(), model->text("error"));
    model->openXcode();
    // Waits for this particular text because the error from `openSettings` is still set; waiting
    // for just any error would end at once.
    ASSERT_TRUE(waitUntil([&] { return model->error() == model->text("ui.runtime.unavailable"); }));
    EXPECT_EQ(fixture.workspace->calls.back(), "application com.apple.dt.Xcode");
}

TEST(ModelSideTools, ADesktopWithoutItsProgramsSaysWhichOneIsMissing) {
    // A desktop with no settings program, no system tools, no file manager on the bus and nothing to
    // open a folder with.
    Fixture fixture;
    // An existing but empty folder as PATH, so a search through it finds no program even if the
    // machine has one installed.
    const std::string emptyPath = fixture.tree.folder("bin");
    SystemWorkspace::Options options;
    // No connection was opened under this name, so Qt returns a disconnected one and calls over
    // the bus fail without touching the real session bus.
    options.bus = QDBusConnection(QStringLiteral("keldrun-test-no-bus"));
    options.openUrl = [](const QUrl&) { return false; };
    options.environment = [emptyPath](std::string_view name) -> std::optional<std::string> {
        return name == "PATH" ? std::optional<std::string>(emptyPath) : std::nullopt;
    };
    fixture.desktop = std::make_shared<SystemWorkspace>(options);
    auto model = fixture.model();

    // The actions capture the model and the file by reference, so the cases must be run while both
    // are in scope.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string message;
    };
    const std::string file = fixture.tree.file("home/keldrun", "x");
    const std::vector<Case> cases = {
        {"settings", [&] { model->openSettings(false); },
         "This needs gnome-control-center or systemsettings, which is not installed."},
        {"privacy settings", [&] { model->openSettings(true); },
         "This needs gnome-control-center or systemsettings, which is not installed."},
        {"system monitor", [&] { model->openSystemTool("com.apple.ActivityMonitor"); },
         "This needs gnome-system-monitor or plasma-systemmonitor, which is not installed."},
        {"disk tool", [&] { model->openSystemTool("com.apple.DiskUtility"); },
         "This needs gnome-disks or partitionmanager, which is not installed."},
        {"developer tools", [&] { model->openXcode(); }, model->text("ui.runtime.unavailable")},
        {"reveal", [&] { model->reveal(QString::fromStdString(file)); },
         "No file manager is available to show it. It is at " + file},
    };
    for (const Case& c : cases) {
        // Without this reset the wait would be satisfied by the message of the previous case.
        Stager::setError(*model, std::nullopt);
        c.act();
        ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); })) << c.name;
        EXPECT_EQ(model->error(), c.message) << c.name;
    }
    // An identifier that no program stands for stays silent.
    Stager::setError(*model, std::nullopt);
    model->openSystemTool("com.example.Unknown");
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->error());
}

// ---- Login item ----

std::string validationErrors(const std::string& path) {
    // Returns an empty string on exit status 0, whatever the tool printed, and otherwise its
    // output with the status. Comparing the result with "" therefore puts the tool's complaint
    // into the test failure. The C locale keeps that output in one language.
    const auto run =
        test::runTool({"/usr/bin/desktop-file-validate", path}, {"PATH=/usr/bin:/bin", "LC_ALL=C"}, "/");
    return run.status == 0 ? std::string() : run.output + " (exit " + std::to_string(run.status) + ")";
}

TEST(ModelLoginItem, EnablingWritesAValidEntryAndDisablingRemovesIt) {
    if (::access("/usr/bin/desktop-file-validate", X_OK) != 0) {
        GTEST_SKIP() << "desktop-file-validate is not installed";
    }
    Fixture fixture;
    auto model = fixture.model();
    EXPECT_FALSE(model->settings()->loginEnabled());
    model->settings()->setLoginEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return model->settings()->loginEnabled(); }));
    EXPECT_FALSE(model->settings()->loginNeedsApproval());
    const std::string entry = fixture.autostartEntry().path();
    EXPECT_EQ(validationErrors(entry), "");
    std::stringstream text;
    text << std::ifstream(entry).rdbuf();
    // The newlines on both sides demand a complete line, so a longer command or a key that merely
    // ends in "Exec" does not match.
    EXPECT_NE(text.str().find("\nExec=" + LoginItemRegistration::runningProgram() + "\n"), std::string::npos)
        << text.str();

    // The status survives a new model; an entry the desktop hid reads as disabled.
    EXPECT_TRUE(fixture.model()->settings()->loginEnabled());
    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before the status is read again. The model has to be told to refresh, as it still holds the
    // earlier status.
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    model->settings()->refreshLoginStatus();
    EXPECT_FALSE(model->settings()->loginEnabled());
    // Enabling has to work over the hidden entry too, not only where no entry exists.
    model->settings()->setLoginEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return model->settings()->loginEnabled(); }));

    model->settings()->setLoginEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return !model->settings()->loginEnabled(); }));
    // A disabled login item means that the file is gone, not that it is marked as hidden.
    EXPECT_NE(::access(entry.c_str(), F_OK), 0);
    EXPECT_FALSE(model->error());
    // Disabling what is not there is no failure.
    model->settings()->setLoginEnabled(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(fixture.model()->settings()->loginEnabled());
}

TEST(ModelLoginItem, ARefusedRegistrationIsShownAndTheStatusReadBack) {
    Fixture fixture;
    // With a plain file at this path, nothing can be created below it and the system answers "not
    // a directory". This makes the write fail whatever rights the test's user has.
    fixture.tree.file("config/autostart", "a file where the folder belongs");
    auto model = fixture.model();
    model->settings()->setLoginEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }));
    EXPECT_EQ(model->error(), systemErrorDescription(std::make_error_code(std::errc::not_a_directory)));
    EXPECT_FALSE(model->settings()->loginEnabled());
}

TEST(LoginItemRegistration, ExecHoldsThePathAsOneArgument) {
    struct Case {
        std::string program;
        std::string exec;
    };
    // The third case shows both layers of escaping. Inside quotes a dollar sign, quote, backtick
    // or backslash gets one backslash, and the desktop file's string rules then double every
    // backslash. So `$` ends up behind two backslashes, and a single backslash becomes four. The
    // percent sign is doubled because it would otherwise begin a field code. The semicolon stays
    // as it is within the quotes, and letters outside ASCII need no quotes.
    const std::vector<Case> cases{
        {"/usr/bin/keldrun", "/usr/bin/keldrun"},
        {"/opt/My Apps/keldrun", "\"/opt/My Apps/keldrun\""},
        {"/opt/100%/a$b\"c`d\\e;f", "\"/opt/100%%/a\\\\$b\\\\\"c\\\\`d\\\\\\\\e;f\""},
        {"/opt/Ünïcode/keldrun", "/opt/Ünïcode/keldrun"},
    };
    // Without the validator the comparison of the Exec line still runs, so this test is not
    // skipped.
    const bool validate = ::access("/usr/bin/desktop-file-validate", X_OK) == 0;
    for (const auto& [program, exec] : cases) {
        SCOPED_TRACE(program);
        const std::string text = LoginItemRegistration::entryText(program);
        EXPECT_NE(text.find("\nExec=" + exec + "\n"), std::string::npos) << text;
        if (validate) {
            test::TempTree tree;
            EXPECT_EQ(validationErrors(tree.file("keldrun.desktop", text)), "");
        }
    }
    // Programs that cannot be written as an entry: a relative name, a path whose newline would
    // start a second key, bytes that are not UTF-8, and an empty path. Each has to throw instead
    // of giving an altered text.
    for (const std::string& program :
         std::vector<std::string>{"keldrun", "/opt/a\nHidden=true", "/opt/\xff\xfe", ""}) {
        EXPECT_THROW(LoginItemRegistration::entryText(program), BrivaneError) << program;
    }
}

// ---- Dependency audit ----

struct AuditFixture : Fixture {
    test::Catalog catalog;

    // Writes a real index file at a fresh catalog location and returns its URL, so the model's
    // search reads it through the real repository.
    FileUrl index(const std::vector<std::string>& paths) {
        std::vector<FileRecord> records;
        for (const auto& path : paths) {
            records.push_back(test::makeRecord(path));
        }
        return test::writeIndex(catalog.next(), records);
    }
    // Replaces the model's report with one that carries only the index URL; no value stands for a
    // scan whose index is gone.
    void scanned(AppModel& model, const std::optional<FileUrl>& indexURL) {
        ScanReport report;
        report.indexURL = indexURL;
        Stager::setReport(model, report);
    }
};

TEST(ModelDependencyAudit, NoConsentOrNoScanIndex) {
    AuditFixture fixture;
    auto model = fixture.model();
    model->insight()->auditDependencies(false);
    EXPECT_FALSE(model->insight()->dependencyError());
    EXPECT_FALSE(model->insight()->auditingDependencies());

    DependencyAuditReport earlier;
    // A count that differs from the default, so the kept report cannot be confused with a new one.
    earlier.manifestCount = 4;
    Stager::setDependencyReport(*model, earlier);
    // The first round has no report at all, the second has a report without an index. Both must
    // give the same message.
    for (const bool withReport : {false, true}) {
        if (withReport) {
            fixture.scanned(*model,
                            std::nullopt); // a report without an index, as after the catalog was cleared
        }
        Stager::setDependencyError(*model, std::nullopt);
        model->insight()->auditDependencies(true);
        // Checked without waiting: the refusal is set before the call returns and no audit is
        // started.
        EXPECT_EQ(model->insight()->dependencyError(), model->text("security.dependencies.scanFirst"));
        EXPECT_EQ(model->insight()->dependencyReport(), earlier);
        EXPECT_FALSE(model->insight()->auditingDependencies());
    }
    model->insight()->auditDependencies(false);
    EXPECT_TRUE(fixture.insights->dependencyCalls.empty());
}

TEST(ModelDependencyAudit, OnlyExactLockfilesOutsideNodeModulesAreCandidates) {
    AuditFixture fixture;
    const std::string home = fixture.home().path();
    auto model = fixture.model();
    // Two of the seven paths should remain. The others fail for one reason each: a longer name,
    // the name used for a folder, a place below node_modules, different letter case, or another
    // file altogether.
    fixture.scanned(*model, fixture.index({
                                home + "/web/package-lock.json",
                                home + "/web/package-lock.json.bak",
                                home + "/web/package-lock.json/notes.txt",
                                home + "/web/node_modules/left-pad/package-lock.json",
                                home + "/web/PACKAGE-LOCK.JSON",
                                home + "/api/package-lock.json",
                                home + "/api/readme.md",
                            }));
    // An old error that a successful audit has to clear.
    Stager::setDependencyError(*model, std::string("an earlier failure"));
    model->insight()->auditDependencies(true);
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->auditingDependencies(); }));

    ASSERT_EQ(fixture.insights->dependencyCalls.size(), 1u);
    const auto& call = fixture.insights->dependencyCalls[0];
    EXPECT_TRUE(call.consent);
    EXPECT_EQ(call.home, fixture.home());
    EXPECT_FALSE(call.inputLimited);
    std::vector<std::string> manifests;
    for (const auto& record : call.manifests) {
        manifests.push_back(record.url.path());
    }
    // Sorted so that the test does not depend on the order in which the index returns its matches.
    std::sort(manifests.begin(), manifests.end());
    EXPECT_EQ(manifests,
              (std::vector<std::string>{home + "/api/package-lock.json", home + "/web/package-lock.json"}));
    ASSERT_TRUE(model->insight()->dependencyReport());
    EXPECT_EQ(model->insight()->dependencyReport()->manifestCount, 2);
    EXPECT_FALSE(model->insight()->dependencyError());
}

TEST(ModelDependencyAudit, MoreThanAThousandMatchesLimitTheInput) {
    // Both sides of the limit: exactly 1000 matches count as complete, while with 1001 the service
    // still gets 1000 and is told that its input was cut.
    for (const auto& [matches, limited] : {std::pair{1000, false}, std::pair{1001, true}}) {
        SCOPED_TRACE(matches);
        AuditFixture fixture;
        std::vector<std::string> paths;
        for (int i = 0; i < matches; ++i) {
            paths.push_back(fixture.home().path() + "/p" + std::to_string(i) + "/package-lock.json");
        }
        auto model = fixture.model();
        fixture.scanned(*model, fixture.index(paths));
        model->insight()->auditDependencies(true);
        ASSERT_TRUE(waitUntil([&] { return !model->insight()->auditingDependencies(); }));
        ASSERT_EQ(fixture.insights->dependencyCalls.size(), 1u);
        EXPECT_EQ(fixture.insights->dependencyCalls[0].inputLimited, limited);
        EXPECT_EQ(fixture.insights->dependencyCalls[0].manifests.size(), 1000u);
        ASSERT_TRUE(model->insight()->dependencyReport());
        // The fake copies `inputLimited` into `partial`, so this shows that the service's report
        // reaches the model unchanged.
        EXPECT_EQ(model->insight()->dependencyReport()->partial, limited);
    }
}

TEST(ModelDependencyAudit, ASecondCallIsIgnoredAndACancelShowsThePartialText) {
    AuditFixture fixture;
    fixture.insights->holdDependencyAudit = true;
    auto model = fixture.model();
    fixture.scanned(*model, fixture.index({fixture.home().path() + "/web/package-lock.json"}));
    DependencyAuditReport earlier;
    Stager::setDependencyReport(*model, earlier);
    model->insight()->auditDependencies(true);
    // The earlier report goes as soon as the audit starts, before the service has answered. A
    // security audit, by contrast, keeps its old report until the new one arrives.
    EXPECT_FALSE(model->insight()->dependencyReport());
    // Waits until the call is inside the fake, so that the cancel below interrupts the audit
    // itself and not the search before it.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(fixture.insights->mutex);
        return fixture.insights->dependencyCalls.size() == 1;
    }));
    EXPECT_TRUE(model->insight()->auditingDependencies());
    EXPECT_FALSE(model->busy());
    // Neither call may start a second audit or disturb the running one, with or without consent.
    model->insight()->auditDependencies(true);
    model->insight()->auditDependencies(false);
    model->insight()->cancelDependencyAudit();
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->auditingDependencies(); }));
    EXPECT_EQ(fixture.insights->dependencyCalls.size(), 1u);
    // The fake throws on cancel, and the model shows the text for partial results instead of a
    // general failure. No report is left, as the earlier one was dropped at the start.
    EXPECT_EQ(model->insight()->dependencyError(), model->text("partial.detail"));
    EXPECT_FALSE(model->insight()->dependencyReport());
}

TEST(ModelDependencyAudit, FailuresOfTheSearchAndTheAuditAreShownByTheirText) {
    AuditFixture fixture;
    auto model = fixture.model();
    // The index file has gone since the scan.
    fixture.scanned(*model, fixture.catalog.next());
    model->insight()->auditDependencies(true);
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->auditingDependencies(); }));
    ASSERT_TRUE(model->insight()->dependencyError());
    // A failed search must not look like a cancelled audit, which uses this text.
    EXPECT_NE(model->insight()->dependencyError(), model->text("partial.detail"));
    EXPECT_FALSE(model->insight()->dependencyReport());
    // The search fails first, so the service is not asked at all.
    EXPECT_TRUE(fixture.insights->dependencyCalls.empty());

    fixture.scanned(*model, fixture.index({fixture.home().path() + "/web/package-lock.json"}));
    // Now the index can be read, so the failure comes from the service and is shown by its own
    // fixed message.
    fixture.insights->dependencyFailure =
        std::make_exception_ptr(BrivaneError(BrivaneError::Kind::unavailable));
    model->insight()->auditDependencies(true);
    ASSERT_TRUE(waitUntil([&] { return !model->insight()->auditingDependencies(); }));
    EXPECT_EQ(model->insight()->dependencyError(),
              BrivaneError::fixedMessage(BrivaneError::Kind::unavailable));
    EXPECT_FALSE(model->insight()->dependencyReport());
}

} // namespace
} // namespace brivane::app
