/*
 * Checks the state that the application model derives, stores and announces: busy flags and
 * activity titles, navigation, figures, settings, texts and locales. Each test builds a model from
 * a Fixture, which supplies a settings file in a temporary folder and an empty set of services.
 * Stager then sets fields directly, and Count records how often a signal follows. Settings tests
 * flush the store before they read the file or open a second model, because an assignment alone
 * does not promise that the file is written.
 */
#include "app/AppModel.h"

#include "app/AppDefaults.h"
#include "app/WindowLocale.h"
#include "support/AppStager.h"
#include "support/TempTree.h"

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace brivane::app {
namespace {

using platform::FileUrl;
using platform::LoginItem;
using platform::UserDefaults;

// A model over a settings file in a temporary folder and no real services.
struct Fixture {
    test::TempTree tree;
    // The model takes a copy of this when it is built, so a test that wants the validation build
    // must change it before calling model().
    std::string bundle = "com.brivane.keldrun";
    // Read through `this` whenever the model asks for the status, so the fixture has to outlive
    // its model; the tests declare it first for that reason.
    LoginItem::Status login = LoginItem::Status::notRegistered;
    int servicesBuilt = 0;

    FileUrl defaultsFile() const { return tree.url("config/Brivane/defaults.json"); }

    std::unique_ptr<AppModel> model(std::shared_ptr<UserDefaults> defaults = nullptr) {
        AppEnvironment environment;
        environment.bundleIdentifier = bundle;
        environment.home = FileUrl::fromPath(tree.folder("home"), true);
        // Every lookup of an environment variable finds nothing, so the variables of the machine
        // running the tests cannot change a path or a setting.
        environment.environment = [](std::string_view) { return std::nullopt; };
        // A test can pass its own store, for example one whose writes fail; otherwise the store is
        // opened on the temporary file, which need not exist yet.
        environment.defaults = defaults ? defaults : openUserDefaults(defaultsFile());
        // With the language setting at "system", this entry decides the texts, which is why a
        // fresh model speaks Spanish.
        environment.preferredLanguages = std::vector<std::string>{"es-ES"};
        environment.loginItemStatus = [this] { return login; };
        environment.makeServices = [this](const AppEnvironment&) {
            ++servicesBuilt;
            return AppServices{};
        };
        return std::make_unique<AppModel>(std::move(environment));
    }
};

// Counts the emissions of one signal.
struct Count {
    // The connected lambda keeps this object's address, so a Count must stay where it was built
    // for as long as the sender can emit.
    int value = 0;
    // Works when the signal belongs to the class of the object passed. Given the model and a
    // signal of ResultsArea, the two types disagree on Sender, deduction fails, and the overload
    // below is chosen.
    template <class Sender> Count(Sender& sender, void (Sender::*signal)()) {
        QObject::connect(&sender, signal, &sender, [this] { ++value; });
    }
    Count(AppModel& model, void (ResultsArea::*signal)()) {
        QObject::connect(model.results(), signal, &model, [this] { ++value; });
    }
};

ScanReport reportWithCounts(std::int64_t files, std::int64_t review, std::int64_t assisted) {
    ScanReport report;
    report.indexedFileCount = files;
    // One category holds all the counts. The assisted count comes before the review count here,
    // the reverse of the function's parameters.
    report.categoryUsage = std::vector<CategoryUsage>{{FileCategory::caches, 0, 0, 0, assisted, review}};
    return report;
}

CleanupOpportunity opportunity(std::string id, int priority, std::int64_t bytes) {
    CleanupOpportunity result;
    result.descriptor.id = std::move(id);
    result.descriptor.priority = priority;
    result.allocatedEstimate = bytes;
    return result;
}

FileRecord record(const std::string& path, std::int64_t allocated, RiskLevel risk, std::uint64_t inode) {
    FileRecord file;
    file.url = FileUrl::fromPath(path);
    file.identity.allocated = allocated;
    file.identity.inode = inode;
    // The device is the same for every record, so two records given the same inode stand for hard
    // links to one file.
    file.identity.device = 1;
    file.risk = risk;
    return file;
}

TEST(AppModel, BusyAndStartUpKeyUntilStartUpEnds) {
    Fixture fixture;
    auto model = fixture.model();
    // Constructing the model builds its services once, and leaves it starting up and therefore
    // busy. Tests about other flags clear that state first.
    EXPECT_EQ(fixture.servicesBuilt, 1);
    EXPECT_TRUE(model->initializing());
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->activityTitleKey(), "ui.loading.start");
    EXPECT_EQ(model->page(), AppPage::home);
    Count busy(*model, &AppModel::busyChanged);
    Stager::setInitializing(*model, false);
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->activityTitleKey(), std::nullopt);
    // Ending start-up flips busy once, so exactly one notification is expected.
    EXPECT_EQ(busy.value, 1);
}

TEST(AppModel, ActivityKeyByPriority) {
    // A flag of an area, set through the stager.
    using Setter = void (*)(AppModel&, bool);
    // The title and the busy state are checked separately because neither implies the other:
    // choosing folders makes the model busy without a title, while loading applications has a
    // title and leaves it free.
    struct Case {
        std::vector<Setter> raised;
        AppPage page;
        std::optional<std::string_view> key;
        bool busy;
    };
    // Many rows raise a flag together with one that ranks below it, so the expected key shows
    // which wins: exporting a receipt beats scanning, for instance. The loading rows form a chain,
    // from applications through dependencies, signatures and security down to results. Cancelling
    // turns the title of a cleanup into "ui.stopping" but leaves that of a purge alone, and
    // loading results has a title on the large and duplicates pages but none on history.
    const std::vector<Case> cases{
        {{}, AppPage::home, std::nullopt, false},
        {{&app::Stager::setExportingReceipt, &app::Stager::setScanning},
         AppPage::home,
         "receipt.saving",
         true},
        {{&app::Stager::setLoadingMetrics, &app::Stager::setScanning},
         AppPage::home,
         "ui.loading.metrics",
         true},
        {{&app::Stager::setScanning}, AppPage::home, "scan.progress", true},
        {{&app::Stager::setScanning, &app::Stager::setPaused}, AppPage::home, "paused", true},
        {{&app::Stager::setScanning, &app::Stager::setPaused, &app::Stager::setCancellingScan},
         AppPage::home,
         "ui.stopping",
         true},
        {{&app::Stager::setFinishingScan, &app::Stager::setCleaning},
         AppPage::home,
         "ui.loading.organizing",
         true},
        {{&app::Stager::setCleaning}, AppPage::home, "cleanup.progress", true},
        {{&app::Stager::setCleaning, &app::Stager::setCancellingCleanup}, AppPage::home, "ui.stopping", true},
        {{&app::Stager::setFinishingCleanup}, AppPage::home, "ui.loading.refresh", true},
        {{&app::Stager::setPurging, &app::Stager::setCancellingCleanup},
         AppPage::home,
         "purge.progress",
         true},
        {{&app::Stager::setSelectingGroup}, AppPage::home, "ui.loading.selection", true},
        {{&app::Stager::setSelectingGroup, &app::Stager::setCancellingSelection},
         AppPage::home,
         "ui.stopping",
         true},
        {{&app::Stager::setClearingCache, &app::Stager::setLoadingApplications},
         AppPage::home,
         "ui.loading.cache.clear",
         true},
        {{&app::Stager::setChoosingFolders}, AppPage::home, std::nullopt, true},
        {{&app::Stager::setLoadingApplications, &app::Stager::setAuditingDependencies},
         AppPage::home,
         "ui.loading.apps",
         false},
        {{&app::Stager::setAuditingDependencies, &app::Stager::setVerifyingSignatures},
         AppPage::home,
         "security.dependencies.loading",
         false},
        {{&app::Stager::setVerifyingSignatures, &app::Stager::setAuditingSecurity},
         AppPage::home,
         "security.signatures.loading",
         false},
        {{&app::Stager::setAuditingSecurity, &app::Stager::setLoadingResults},
         AppPage::large,
         "security.loading",
         false},
        {{&app::Stager::setLoadingResults}, AppPage::duplicates, "ui.loading.results", false},
        {{&app::Stager::setLoadingResults}, AppPage::history, std::nullopt, false},
        // Loading flags that never make the model busy.
        {{&app::Stager::setLoadingOpportunities, &app::Stager::setLoadingCacheSize,
          &app::Stager::setCheckingAccess, &app::Stager::setLoadingRuntimes},
         AppPage::smart,
         std::nullopt,
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Adds the index of the row to any failure message, since the rows have no names.
        SCOPED_TRACE(i);
        Fixture fixture;
        auto model = fixture.model();
        // Start-up alone keeps the model busy, so leaving it on would spoil every row that expects
        // a free model.
        Stager::setInitializing(*model, false);
        Stager::setPage(*model, cases[i].page);
        for (const Setter raise : cases[i].raised) {
            raise(*model, true);
        }
        EXPECT_EQ(model->activityTitleKey(), cases[i].key);
        // The property hands out an empty string where there is no key. Passing data() without a
        // length works because the keys in the table are string literals and so end in a zero.
        EXPECT_EQ(model->activityTitleKeyProperty(),
                  cases[i].key ? QString::fromUtf8(cases[i].key->data()) : QString());
        EXPECT_EQ(model->busy(), cases[i].busy);
    }
}

TEST(AppModel, AMetricsRefreshOverShownFiguresHasNoKey) {
    Fixture fixture;
    auto model = fixture.model();
    Stager::setInitializing(*model, false);
    // Connected after start-up has ended, so the key that disappears with it is not counted.
    Count key(*model, &AppModel::activityTitleKeyChanged);
    Stager::setLoadingMetrics(*model, true);
    EXPECT_EQ(model->activityTitleKey(), "ui.loading.metrics");
    // The loading flag is still up, but there are now figures to show, so the title goes away. The
    // key has changed twice: once when it appeared and once when it went.
    Stager::setMetrics(*model, StorageMetrics{100, 40, std::nullopt});
    EXPECT_EQ(model->activityTitleKey(), std::nullopt);
    EXPECT_EQ(key.value, 2);
}

TEST(AppModel, NavigateResetsTheFilterOnlyWhenEnteringAResultPage) {
    Fixture fixture;
    auto model = fixture.model();
    ResultFilter located;
    located.location = "/home/ana/Projects";
    // The folder explorer sets its location and shows the smart page directly.
    Stager::setResultFilter(*model, located);
    Stager::setPage(*model, AppPage::smart);

    Count page(*model, &AppModel::pageChanged);
    Count filter(*model, &ResultsArea::resultFilterChanged);
    // Going to the page already shown does nothing: the explorer's location survives and no signal
    // is sent.
    model->navigate(AppPage::smart);
    EXPECT_EQ(model->results()->resultFilter(), located);
    EXPECT_EQ(page.value, 0);

    // Entering another result page starts from a default filter, with one notification each for
    // the page and the filter.
    model->navigate(AppPage::large);
    EXPECT_EQ(model->page(), AppPage::large);
    EXPECT_EQ(model->results()->resultFilter(), ResultFilter{});
    EXPECT_EQ(page.value, 1);
    EXPECT_EQ(filter.value, 1);

    Stager::setResultFilter(*model, located);
    // The filter is set again first, so that this step can show that history, which is not a
    // result page, leaves it as it is.
    model->navigate(QStringLiteral("history"));
    EXPECT_EQ(model->page(), AppPage::history);
    EXPECT_EQ(model->results()->resultFilter(), located);
    // A page name written in another case must not move the model away from the history page it is
    // already on.
    model->navigate(QStringLiteral("History"));
    EXPECT_EQ(model->page(), AppPage::history);
}

TEST(AppModel, EqualValuesNotifyOnlyWhereTheFieldIsComparable) {
    Fixture fixture;
    auto model = fixture.model();
    Count page(*model, &AppModel::pageChanged);
    // A new model starts on the home page, so both the typed setter and the text property assign
    // an equal value here, and neither may notify.
    Stager::setPage(*model, AppPage::home);
    Stager::setPageProperty(*model, QStringLiteral("home"));
    EXPECT_EQ(page.value, 0);
    Stager::setPageProperty(*model, QStringLiteral("security"));
    EXPECT_EQ(page.value, 1);

    // A report notifies on every assignment, also of the same report, and so do its derived members.
    Count report(*model, &ResultsArea::reportChanged);
    Count protectedCount(*model, &ResultsArea::protectedFileCountChanged);
    const ScanReport scan = reportWithCounts(10, 3, 2);
    Stager::setReport(*model, scan);
    Stager::setReport(*model, scan);
    EXPECT_EQ(report.value, 2);
    EXPECT_EQ(protectedCount.value, 2);

    // The result page compares; the history does not. Both list models follow their field.
    Count files(*model, &ResultsArea::resultFilesChanged);
    Count history(*model, &ResultsArea::historyChanged);
    const std::vector<FileRecord> page1{record("/h/a", 10, RiskLevel::review, 1)};
    Stager::setResultFiles(*model, page1);
    Stager::setResultFiles(*model, page1);
    // Two empty histories are equal, yet each assignment notifies, so the count below is 2 where
    // the identical result pages give 1.
    Stager::setHistory(*model, {});
    Stager::setHistory(*model, {});
    EXPECT_EQ(files.value, 1);
    EXPECT_EQ(history.value, 2);
    EXPECT_EQ(model->results()->resultFilesModel()->rowCount(), 1);
    EXPECT_EQ(model->results()->resultRows()->get(0).value("path").toString(), QStringLiteral("/h/a"));

    Count error(*model, &AppModel::errorChanged);
    Stager::setError(*model, std::string("database is locked"));
    Stager::setError(*model, std::string("database is locked"));
    // An empty string through the property means no error. The count is 2: one for the first text,
    // none for its repetition and one for the clearing.
    Stager::setErrorProperty(*model, QString());
    EXPECT_EQ(error.value, 2);
    EXPECT_FALSE(model->error());
}

TEST(AppModel, DerivedFigures) {
    Fixture fixture;
    auto model = fixture.model();
    // Without a report there is nothing to count, and the figure is zero.
    EXPECT_EQ(model->results()->protectedFileCount(), 0);
    Stager::setReport(*model, reportWithCounts(10, 3, 2));
    // Files that are neither for review nor assisted count as protected: 10 - 3 - 2 = 5.
    EXPECT_EQ(model->results()->protectedFileCount(), 5);
    // Review and assisted counts above the file count never give a negative number.
    Stager::setReport(*model, reportWithCounts(4, 3, 2));
    // The plain subtraction would give 4 - 3 - 2 = -1, which is held at zero.
    EXPECT_EQ(model->results()->protectedFileCount(), 0);

    Count current(*model, &ResultsArea::currentOpportunityChanged);
    Stager::setOpportunities(*model,
                             {opportunity("a", 20, 1000), opportunity("b", 21, 300), opportunity("b", 0, 7)});
    // The priority decides the total an opportunity joins. Those of 20 and 0 give 1,000 + 7 =
    // 1,007 regenerable bytes, and the one of 21 gives the 300 for manual review.
    EXPECT_EQ(model->results()->regenerableBytes(), 1007);
    EXPECT_EQ(model->results()->manualReviewBytes(), 300);
    EXPECT_FALSE(model->results()->currentOpportunity());
    ResultFilter filter;
    filter.opportunityID = "b";
    Stager::setResultFilter(*model, filter);
    ASSERT_TRUE(model->results()->currentOpportunity());
    // Two opportunities share the id "b", and the first in the list is taken: 300 bytes with
    // priority 21, not 7 bytes with priority 0.
    EXPECT_EQ(model->results()->currentOpportunity()->allocatedEstimate, 300);
    EXPECT_EQ(model->results()->currentOpportunityProperty().value("priority").toInt(), 21);
    filter.opportunityID = "missing";
    Stager::setResultFilter(*model, filter);
    EXPECT_FALSE(model->results()->currentOpportunity());
    // One notification for the new list and one for each of the two filters. The first comes
    // although there is no current opportunity before or after it.
    EXPECT_EQ(current.value, 3);

    // Selected bytes: protected and unselected records left out, hard links of one inode counted once.
    Count bytes(*model, &ResultsArea::selectedBytesChanged);
    Stager::setSelectedRecords(*model, {{"/h/big", record("/h/big", 500, RiskLevel::assisted, 1)},
                                        {"/h/link", record("/h/link", 500, RiskLevel::assisted, 1)},
                                        {"/h/small", record("/h/small", 20, RiskLevel::review, 2)},
                                        {"/h/kept", record("/h/kept", 900, RiskLevel::protected_, 3)},
                                        {"/h/gone", record("/h/gone", 70, RiskLevel::review, 4)}});
    // Leaves out /h/gone, whose record is still held, so the figures must follow the selected
    // paths and not the records alone.
    Stager::setSelected(*model, {"/h/big", "/h/link", "/h/small", "/h/kept"});
    // Both links share inode 1 and count 500 once, /h/small adds 20, and the protected 900 is left
    // out: 520.
    EXPECT_EQ(model->results()->selectedBytes(), 520);
    const auto files = model->results()->selectedFiles();
    // The list of files keeps both hard links, unlike the byte total, so big, link and small
    // remain once the protected file is dropped.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.back().url.path(), "/h/small");
    // The records and the paths each notify on their own, even though the total depends on both.
    EXPECT_EQ(bytes.value, 2);
}

TEST(AppModel, PurgeFiguresOfTheCleanupReport) {
    Fixture fixture;
    auto model = fixture.model();
    // With no cleanup report there is nothing to purge, and the byte count is zero.
    EXPECT_FALSE(model->cleanup()->canPurgeCurrentReport());
    EXPECT_EQ(model->cleanup()->purgeEligibleBytes(), 0);

    const auto trashed = [](std::int64_t bytes, std::string key, bool purgeable) {
        CleanupResult result =
            CleanupResult::make(FileUrl::fromPath("/h/x"), FileUrl::fromPath("/h/.Trash/x"),
                                OperationStatus::trashed, bytes, "operation.trashed", key);
        // Set after the result is made, so that each one can be eligible or not whatever its
        // status says.
        result.canPermanentlyRemove = purgeable;
        return result;
    };
    // The two results with key "1:1" count their 100 bytes once, "1:2" adds 40, and the 900 of
    // "1:3" are not eligible, which gives 140.
    CleanupReport report = CleanupReport::make(Uuid::random(), Date::now(), CleanupMode::trash,
                                               {trashed(100, "1:1", true), trashed(100, "1:1", true),
                                                trashed(40, "1:2", true), trashed(900, "1:3", false)},
                                               std::nullopt, std::nullopt, false, std::nullopt, std::nullopt);
    Count can(*model->cleanup(), &CleanupArea::canPurgeCurrentReportChanged);
    Stager::setCleanupReport(*model, report);
    EXPECT_TRUE(model->cleanup()->canPurgeCurrentReport());
    // Two eligible results that share storage count once; the ineligible one not at all.
    EXPECT_EQ(model->cleanup()->purgeEligibleBytes(), 140);
    // The results stay the same and only the mode changes: a dry run offers nothing to purge,
    // however eligible its results look.
    report.mode = CleanupMode::dryRun;
    Stager::setCleanupReport(*model, report);
    EXPECT_FALSE(model->cleanup()->canPurgeCurrentReport());
    EXPECT_EQ(can.value, 2);
}

TEST(AppModel, SchemeFollowsAppearance) {
    Fixture fixture;
    auto model = fixture.model();
    // The default appearance, "system", forces no scheme, so the value is empty instead of light
    // or dark.
    EXPECT_EQ(model->settings()->scheme(), std::nullopt);
    Count scheme(*model->settings(), &SettingsArea::schemeChanged);
    Stager::setAppearance(*model, "dark");
    EXPECT_EQ(model->settings()->scheme(), ColorScheme::dark);
    Stager::setAppearance(*model, "light");
    EXPECT_EQ(model->settings()->schemeProperty(), QStringLiteral("light"));
    // An unknown appearance behaves like "system" and forces no scheme. That is the third change
    // of the scheme, after dark and light.
    Stager::setAppearance(*model, "sepia");
    EXPECT_EQ(model->settings()->scheme(), std::nullopt);
    EXPECT_EQ(scheme.value, 3);
}

TEST(AppModel, DefaultsOfAnEmptyStore) {
    // Runs once for each build, told apart by the bundle identifier. Only the menu bar and the
    // scan scope differ between them; the other defaults are shared.
    for (const bool validation : {false, true}) {
        SCOPED_TRACE(validation);
        Fixture fixture;
        fixture.bundle = validation ? "com.brivane.keldrun.validation" : "com.brivane.keldrun";
        auto model = fixture.model();
        EXPECT_EQ(model->settings()->menuBarEnabled(), !validation);
        EXPECT_EQ(model->scan()->scanScope(),
                  validation ? ScanScope::selectedFolders : ScanScope::startupDisk);
        EXPECT_TRUE(model->settings()->showHiddenResults());
        EXPECT_EQ(model->settings()->unusedDays(), 365);
        EXPECT_EQ(model->settings()->largeFileMinimumMB(), 100);
        EXPECT_TRUE(model->settings()->excludedFolderPaths().empty());
        EXPECT_EQ(model->settings()->language(), "system");
        EXPECT_EQ(model->settings()->appearance(), "system");
        EXPECT_FALSE(model->settings()->dryRun());
        EXPECT_EQ(model->scan()->mode(), ScanMode::quick);
        EXPECT_EQ(model->results()->resultFilter(), ResultFilter{});
        EXPECT_FALSE(model->settings()->loginEnabled());
        // Reading the settings writes nothing; the first setter creates a private folder and file.
        EXPECT_FALSE(std::filesystem::exists(fixture.defaultsFile().path()));
        // Assigns the value the field already has; it is still written, which is what brings the
        // folder and the file into being.
        Stager::setDryRun(*model, false);
        ASSERT_TRUE(model->userDefaults().flush());
        namespace fs = std::filesystem;
        // Masking with perms::all compares just the permission bits. The folder must be open to
        // its owner alone (0700) and the file readable and writable by its owner alone (0600).
        EXPECT_EQ(fs::status(fixture.tree.path("config/Brivane")).permissions() & fs::perms::all,
                  fs::perms::owner_all);
        EXPECT_EQ(fs::status(fixture.defaultsFile().path()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(AppModel, StoredValuesOfTheWrongTypeGiveTheDefaults) {
    Fixture fixture;
    // This build's default for the menu bar is off, so finding it on can only come from the stored
    // value.
    fixture.bundle = "com.brivane.keldrun.validation";
    std::filesystem::create_directories(fixture.tree.path("config/Brivane"));
    // The menu bar and the appearance have the right type; every other entry does not. Nothing is
    // converted: the text "30" is not a number of days, 2.5 is not rounded, and 0 is not read as
    // false, so showHiddenResults stays true.
    std::ofstream(fixture.defaultsFile().path())
        << R"({"menuBarEnabled": true, "unusedDays": "30", "largeFileMinimumMB": 2.5, "showHiddenResults": 0,
              "excludedFolderPaths": "/home/ana", "language": 7, "appearance": "dark", "dryRun": "true"})";
    auto model = fixture.model();
    // A stored Boolean wins over the validation build's default.
    EXPECT_TRUE(model->settings()->menuBarEnabled());
    EXPECT_EQ(model->settings()->unusedDays(), 365);
    EXPECT_EQ(model->settings()->largeFileMinimumMB(), 100);
    EXPECT_TRUE(model->settings()->showHiddenResults());
    EXPECT_TRUE(model->settings()->excludedFolderPaths().empty());
    EXPECT_EQ(model->settings()->language(), "system");
    EXPECT_EQ(model->settings()->appearance(), "dark");
    EXPECT_FALSE(model->settings()->dryRun());
}

TEST(AppModel, SettingsAreWrittenOnEveryAssignmentAndSurviveANewModel) {
    Fixture fixture;
    std::filesystem::create_directories(fixture.tree.path("config/Brivane"));
    // A text where a Boolean belongs: it reads as the default, false, and the assignment below has
    // to replace it in the file.
    std::ofstream(fixture.defaultsFile().path()) << R"({"dryRun": "no"})";
    {
        auto model = fixture.model();
        Count dryRun(*model->settings(), &SettingsArea::dryRunChanged);
        // The field already holds false; the assignment notifies nobody but still stores a Boolean.
        Stager::setDryRun(*model, false);
        EXPECT_EQ(dryRun.value, 0);
        Stager::setMenuBarEnabled(*model, false);
        Stager::setShowHiddenResults(*model, false);
        Stager::setUnusedDays(*model, 90);
        Stager::setLargeFileMinimumMB(*model, 250);
        Stager::setLanguageProperty(*model, QStringLiteral("en"));
        Stager::setAppearance(*model, "dark");
        // Exclusions are stored by the folder commands, never by the field's setter.
        Stager::setExcludedFolderPaths(*model, {"/home/ana/vm"});
        // The file must be complete before the store and the second model below read it, and the
        // block ends here so that the first model is gone by then.
        ASSERT_TRUE(model->userDefaults().flush());
    }
    // A separate store on the same file shows what was really saved, not what a model holds in
    // memory. Its write function does nothing, so this check cannot alter the file.
    UserDefaults stored(fixture.defaultsFile(), [](const auto&, const FileUrl&) {});
    // The text "no" has become a real Boolean, which proves that the assignment was stored
    // although it changed nothing in the model.
    EXPECT_EQ(stored.boolValue("dryRun"), false);
    EXPECT_EQ(stored.integerValue("unusedDays"), 90);
    EXPECT_FALSE(stored.value("excludedFolderPaths"));

    auto reopened = fixture.model();
    EXPECT_FALSE(reopened->settings()->dryRun());
    EXPECT_FALSE(reopened->settings()->menuBarEnabled());
    EXPECT_FALSE(reopened->settings()->showHiddenResults());
    EXPECT_EQ(reopened->settings()->unusedDays(), 90);
    EXPECT_EQ(reopened->settings()->largeFileMinimumMB(), 250);
    EXPECT_EQ(reopened->settings()->language(), "en");
    EXPECT_EQ(reopened->settings()->appearance(), "dark");
    // The folder set directly on the field is gone in the new model, in line with the missing key
    // in the file.
    EXPECT_TRUE(reopened->settings()->excludedFolderPaths().empty());
}

TEST(AppModel, ATruncatedSettingsFileNeitherStopsTheModelNorLosesTheNextWrite) {
    Fixture fixture;
    std::filesystem::create_directories(fixture.tree.path("config/Brivane"));
    // The closing brace is missing, so the file as a whole is not valid JSON. Neither value is
    // used, although both could be made out in the text.
    std::ofstream(fixture.defaultsFile().path()) << R"({"dryRun": true, "unusedDays": 3)";
    {
        auto model = fixture.model();
        EXPECT_FALSE(model->settings()->dryRun());
        EXPECT_EQ(model->settings()->unusedDays(), 365);
        Stager::setUnusedDays(*model, 30);
        ASSERT_TRUE(model->userDefaults().flush());
    }
    auto reopened = fixture.model();
    // The write after the damaged read left a file that opens normally, with the new value in it.
    EXPECT_EQ(reopened->settings()->unusedDays(), 30);
}

TEST(AppModel, TextsFollowTheLanguageSetting) {
    Fixture fixture;
    auto model = fixture.model();
    // "system" with Spanish as the first preferred language; figures are written as Spain writes them.
    EXPECT_EQ(model->t(QStringLiteral("paused")), QStringLiteral("Análisis en pausa"));
    // QLocale() gives the default locale of the whole process, so the model must have set that
    // default and not just kept a locale of its own.
    EXPECT_EQ(QLocale(), QLocale(QLocale::Spanish, QLocale::Spain));
    // A view that rebuilds its texts when the language changes reads the new language, and the
    // figures' locale, already.
    QString seen;
    QLocale seenLocale;
    QObject::connect(model->settings(), &SettingsArea::languageChanged, [&] {
        seen = model->t(QStringLiteral("paused"));
        seenLocale = QLocale();
    });
    Stager::setLanguage(*model, "en");
    // Both values were captured while the signal was being sent. The language and the default
    // locale must therefore change before languageChanged goes out, or a view would rebuild itself
    // with the old ones.
    EXPECT_EQ(seen, QStringLiteral("Scan paused"));
    // The region of an English locale depends on the machine running the test, so the expected
    // value is computed from the system's locale, not written out.
    EXPECT_EQ(seenLocale, windowLocale("en", QLocale::system()));
    EXPECT_EQ(QLocale().language(), QLocale::English);
    Stager::setLanguage(*model, "es");
    EXPECT_EQ(QLocale(), QLocale(QLocale::Spanish, QLocale::Spain));
    Stager::setLanguage(*model, "en");
    EXPECT_EQ(model->t(QStringLiteral("paused")), QStringLiteral("Scan paused"));
    // Keys are matched by exact case, and a key that has no text comes back unchanged.
    EXPECT_EQ(model->t(QStringLiteral("Paused")), QStringLiteral("Paused"));
    EXPECT_EQ(model->pages().size(), 10);
    EXPECT_EQ(model->pageSymbol(QStringLiteral("history")), QStringLiteral("clock.arrow.circlepath"));
}

TEST(AppModel, FiguresTakeTheLocaleOfTheWindowLanguage) {
    const QLocale spain(QLocale::Spanish, QLocale::Spain);
    const QLocale mexico(QLocale::Spanish, QLocale::Mexico);
    const QLocale britain(QLocale::English, QLocale::UnitedKingdom);
    const QLocale australia(QLocale::English, QLocale::Australia);
    const QLocale unitedStates(QLocale::English, QLocale::UnitedStates);
    const QLocale germany(QLocale::German, QLocale::Germany);
    struct Case {
        std::string_view language;
        QLocale system;
        QLocale expected;
    };
    // Only the language part of the tag counts: "es-MX" still gives Spain, and "en-US" on an
    // Australian system gives Australia. The system's locale matters just when its language is
    // English.
    const Case cases[] = {
        // Spanish always writes as Spain does, whatever the system's locale.
        {"es", britain, spain},
        {"es-MX", mexico, spain},
        {"es-419", germany, spain},
        // English keeps an English system locale, and takes the United States' otherwise.
        {"en", britain, britain},
        {"en-US", australia, australia},
        {"en", spain, unitedStates},
        {"en", germany, unitedStates},
        {"en", QLocale::c(), unitedStates},
        // Any other language reads English texts, and so English figures.
        {"fr-FR", australia, australia},
        {"de", germany, unitedStates},
    };
    for (const auto& c : cases) {
        // Adds the language and the system's locale to a failure, since the loop alone would not
        // tell which row it was.
        EXPECT_EQ(windowLocale(c.language, c.system), c.expected)
            << c.language << " " << c.system.name().toStdString();
    }
}

TEST(AppModel, LoginItemStatus) {
    for (const auto status : {LoginItem::Status::notRegistered, LoginItem::Status::enabled,
                              LoginItem::Status::requiresApproval, LoginItem::Status::notFound}) {
        Fixture fixture;
        // Set before the model is built, so the model meets this status from the start.
        fixture.login = status;
        auto model = fixture.model();
        // Each flag answers to one status only, so notRegistered and notFound leave both of them
        // false.
        EXPECT_EQ(model->settings()->loginEnabled(), status == LoginItem::Status::enabled);
        EXPECT_EQ(model->settings()->loginNeedsApproval(), status == LoginItem::Status::requiresApproval);
    }
}

TEST(AppModel, SystemServicesUseTheBuildsPlaces) {
    for (const std::string bundle : {"com.brivane.keldrun", "com.brivane.keldrun.validation"}) {
        SCOPED_TRACE(bundle);
        test::TempTree tree;
        AppEnvironment environment;
        environment.bundleIdentifier = bundle;
        environment.home = FileUrl::fromPath(tree.folder("home"), true);
        // With no variables set, the data and cache folders fall back to .local/share and .cache
        // under the home folder, which is what the expected paths rely on.
        environment.environment = [](std::string_view) { return std::nullopt; };
        const AppServices services = AppServices::system(environment);
        ASSERT_TRUE(services.resourceMonitor && services.receiptExporter && services.metricsRepository &&
                    services.indexRepository && services.permissions && services.historyRepository &&
                    services.scanner && services.executor);
        // The validation build has its own folder name, so its history and indexes stay apart from
        // those of the normal build.
        const std::string folder = bundle.ends_with(".validation") ? "KeldrunValidation" : "Brivane";
        EXPECT_EQ(services.historyRepository->url().path(),
                  tree.path("home/.local/share/" + folder + "/history.json"));
        EXPECT_EQ(services.scanner->indexDirectory().path(),
                  tree.path("home/.cache/" + folder + "/ScanIndexes"));
        EXPECT_EQ(services.scanner->policy().home().path(), tree.path("home"));
        // Building the services touches nothing on disk.
        EXPECT_TRUE(std::filesystem::is_empty(tree.path("home")));
    }
}

TEST(AppModel, AFailedSettingsWriteReachesTheAlert) {
    Fixture fixture;
    // The store calls this function to write the file, so throwing here makes every write fail
    // without needing a disk that is really read-only.
    auto defaults = std::make_shared<UserDefaults>(fixture.defaultsFile(), [](const auto&, const FileUrl&) {
        throw std::runtime_error("Read-only file system");
    });
    auto model = fixture.model(defaults);
    Stager::setDryRun(*model, true);
    // True here means that the pending write has been dealt with, not that it succeeded, as this
    // one has thrown.
    ASSERT_TRUE(defaults->flush());
    // The failure reaches the model through the event loop, so the error can only be read once the
    // events have been processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->error(), "Read-only file system");
    // A failed write does not undo the setting: the model keeps the new value for as long as it
    // lives.
    EXPECT_TRUE(model->settings()->dryRun());
}

} // namespace
} // namespace brivane::app
