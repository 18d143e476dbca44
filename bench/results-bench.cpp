// results-bench [COUNT]: the results browser over a scan index of COUNT made-up records (1,000,000 by
// default): the time from a change of the browser's filter, a page of the pager or a switch of result
// page to the first row of the new rows being built in the real window, offscreen. The 180 ms pause
// the model keeps before a filter-driven load is part of what a user waits for and is included.
#include "app/AppDefaults.h"
#include "app/AppModel.h"
#include "core/index/ScanIndex.h"
#include "support/AppStager.h"
#include "ui/kit/DesignSystemTypes.h"
#include "ui/pages/results/ResultsBrowserState.h"
#include "ui/shell/BrivaneApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

using brivane::app::Stager;

// Times how soon the real QML window shows rows after a page or filter change. Made-up records are
// first written to an index in a temporary folder; a model is then given a report pointing at that
// index, and the window is loaded on it. Each measurement makes one change, pumps the event loop
// until a load begins and then until row 0 is visible, and reads the clock. The steps share one
// filter state, so their order decides what each figure means.
Q_IMPORT_QML_PLUGIN(KeldrunPlugin)

namespace {

using namespace brivane;
using platform::FileUrl;

// Only the size and the modification time are drawn from `random`, one draw each in that order, so
// making the records in ascending order from one seed gives the same values on every run.
FileRecord makeRecord(std::int64_t i, std::mt19937_64& random) {
    static const FileCategory categories[] = {FileCategory::caches, FileCategory::largeFiles,
                                              FileCategory::developer, FileCategory::downloads,
                                              FileCategory::other};
    static const RiskLevel risks[] = {RiskLevel::assisted, RiskLevel::review, RiskLevel::review,
                                      RiskLevel::review, RiskLevel::protected_};
    // `shape` indexes both tables, which ties category and risk together: record 6 has shape 1 and
    // is a large file to review, record 9 has shape 4 and is a protected one in `other`. Both
    // tables need five entries.
    const auto shape = static_cast<std::size_t>(i % 5);
    FileRecord record;
    // Forty consecutive records share a folder and the folder numbers wrap after 5,000: records
    // 680 to 719 lie in folder-17, and so do 200,680 to 200,719. The record number in the name
    // keeps paths distinct.
    record.url = FileUrl::fromPath("/home/bench/folder-" + std::to_string(i / 40 % 5000) + "/file-" +
                                   std::to_string(i) + (shape == 1 ? ".mkv" : ".bin"));
    record.root = FileUrl::fromPath("/home/bench", true);
    record.identity.device = 2049;
    record.identity.inode = static_cast<std::uint64_t>(1'000'000 + i);
    record.identity.size = static_cast<std::int64_t>(random() % (std::uint64_t{1} << 28));
    // Rounds up to whole blocks of 4,096 bytes: a size of 5,000 gives 2 blocks, so 8,192, and a
    // size of 0 stays 0.
    record.identity.allocated = (record.identity.size + 4095) / 4096 * 4096;
    record.identity.modifiedSeconds = 1'600'000'000 + static_cast<std::int64_t>(random() % 100'000'000);
    record.identity.owner = static_cast<std::uint32_t>(::getuid());
    record.identity.mode = S_IFREG | 0644;
    record.identity.links = 1;
    record.category = categories[shape];
    record.risk = risks[shape];
    record.ruleID = "bench-v1";
    record.explanationKey = "reason.large";
    record.confidence = EvidenceConfidence::contextual;
    // Multiples of 97 pair up because i / 194 is equal for two in a row: records 0 and 97 form
    // group-0, records 194 and 291 form group-1.
    if (i % 97 == 0) {
        record.duplicateGroup = "group-" + std::to_string(i / 194);
    }
    return record;
}

QObject* findNamed(QObject* root, const QString& name) {
    return ui::findObjectNamed(root, name);
}

// Runs the event loop until `done` holds; the milliseconds it took, or -1 after 60 s.
double until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    // `done` is tested before any event is handled, so a condition that already holds returns at
    // once.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (clock.elapsed() > 60'000) {
            return -1;
        }
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // Qt reads this while QApplication is constructed, so it has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ui::prepareApplication();
    const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 1'000'000;

    QTemporaryDir scratch;
    const FileUrl indexURL = FileUrl::fromPath((scratch.path() + "/catalog/index.sqlite3").toStdString());
    {
        QElapsedTimer clock;
        clock.start();
        std::mt19937_64 random(7);
        // The index object lives only in this block, so it is destroyed before the model is
        // pointed at the same file.
        ScanIndex index(indexURL, true);
        for (std::int64_t i = 0; i < count; ++i) {
            index.insert(makeRecord(i, random));
            // Flushes at i = 255, 511 and so on; the 64 records left over from the default
            // 1,000,000 are left to finish().
            if (i % 256 == 255) {
                index.flush();
            }
        }
        index.finish();
        std::printf("index of %lld records written in %.1f s\n", static_cast<long long>(count),
                    static_cast<double>(clock.elapsed()) / 1000.0);
    }

    app::AppEnvironment environment;
    environment.home = FileUrl::fromPath(scratch.path().toStdString(), true);
    environment.environment = [](std::string_view) { return std::nullopt; };
    environment.defaults =
        app::openUserDefaults(FileUrl::fromPath((scratch.path() + "/defaults.json").toStdString()));
    environment.preferredLanguages = std::vector<std::string>{"en"};
    environment.loginItemStatus = [] { return platform::LoginItem::Status::notRegistered; };
    // Only two services are supplied, so the steps below must stay clear of anything that needs a
    // scanner or a cleanup executor.
    environment.makeServices = [](const app::AppEnvironment&) {
        app::AppServices services;
        services.indexRepository = std::make_shared<ScanIndexRepository>();
        services.metricsRepository = std::make_shared<StorageMetricsRepository>([](const FileUrl&) {
            return StorageMetrics{1'000'000'000'000, 400'000'000'000, std::nullopt, std::nullopt};
        });
        return services;
    };
    app::AppModel model(std::move(environment));
    Stager::setInitializing(model, false);
    ScanReport report;
    report.roots = {ScanRoot{FileUrl::fromPath("/home/bench", true)}};
    report.indexURL = indexURL;
    report.indexedFileCount = count;
    Stager::setReport(model, report);

    // Declared after the model and so destroyed before it: the window's objects go while the model
    // they read still exists.
    QQmlApplicationEngine engine;
    QQuickWindow* window = ui::loadMainWindow(engine, model);
    if (window == nullptr) {
        return 1;
    }
    window->resize(1280, 900);
    window->show();

    ui::ResultsBrowserState* state = nullptr;
    // The new rows are shown once the load has ended and the list has built its first row again.
    auto shown = [&] {
        // Row 0 may still belong to the old rows while a load runs, so the loading flag is tested
        // first.
        if (model.results()->loadingResults()) {
            return false;
        }
        QObject* row = findNamed(window->contentItem(), QStringLiteral("results.row.0"));
        return row != nullptr && qobject_cast<QQuickItem*>(row)->isVisible();
    };
    auto measure = [&](const char* name, const std::function<void()>& change) {
        QElapsedTimer clock;
        clock.start();
        change();
        // The change first starts a load (after the pause of a filter edit); then the rows come back.
        until([&] { return model.results()->loadingResults() || clock.elapsed() > 400; });
        // The wait above gives up after 400 ms, which leaves room for the 180 ms pause. Without it
        // the old rows would satisfy `shown` during the pause and the figure would be near zero.
        if (until(shown) < 0) {
            std::printf("  %-44s did not finish\n", name);
            return;
        }
        const double rowsShown = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        const std::size_t rows = model.results()->resultFiles().size();
        // Rows may be shown before their total: the count that follows them is timed from the change too.
        if (!model.results()->countingResults()) {
            std::printf("  %-44s %8.1f ms  %6zu rows of %lld\n", name, rowsShown, rows,
                        static_cast<long long>(model.results()->resultTotal()));
            return;
        }
        if (until([&] { return !model.results()->countingResults(); }) < 0) {
            std::printf("  %-44s %8.1f ms  %6zu rows, count did not finish\n", name, rowsShown, rows);
            return;
        }
        std::printf("  %-44s %8.1f ms  %6zu rows of %lld, counted at %.1f ms\n", name, rowsShown, rows,
                    static_cast<long long>(model.results()->resultTotal()),
                    static_cast<double>(clock.nsecsElapsed()) / 1e6);
    };

    std::printf("from the change to the rows shown (includes the 180 ms pause of filter edits):\n");
    measure("open the large page", [&] { model.navigate(QStringLiteral("large")); });
    state = qobject_cast<ui::ResultsBrowserState*>(
        findNamed(window->contentItem(), QStringLiteral("results.view"))
            ->property("browserState")
            .value<QObject*>());
    measure("search \"file-12\"", [&] { state->setQuery(QStringLiteral("file-12")); });
    measure("clear the search", [&] { state->setQuery(QString()); });
    // From here the filters add up until resetFilters(). Three in five made-up records carry the
    // risk `review`, and one of those three is a large file.
    measure("risk: worth reviewing", [&] { state->setRisk(QStringLiteral("review")); });
    measure("category: large files", [&] { state->setCategory(QStringLiteral("largeFiles")); });
    measure("location: one folder", [&] { state->setLocation(QStringLiteral("/home/bench/folder-17")); });
    measure("clear filters", [&] { state->resetFilters(); });
    measure("next page (no pause)", [&] {
        model.results()->refreshResults(model.results()->resultOffset() + 500, std::nullopt, false);
    });
    measure("duplicates page", [&] { model.navigate(QStringLiteral("duplicates")); });
    measure("smart page, explore files", [&] {
        model.navigate(QStringLiteral("smart"));
        // The page change calls for a fresh lookup of the view; it happens inside the change, so
        // its time counts too.
        state = qobject_cast<ui::ResultsBrowserState*>(
            findNamed(window->contentItem(), QStringLiteral("results.view"))
                ->property("browserState")
                .value<QObject*>());
        state->setShowSuggestions(false);
    });

    // Scrolling: flick the list of 500 rows from top to bottom, one screen at a time.
    if (auto* list =
            qobject_cast<QQuickItem*>(findNamed(window->contentItem(), QStringLiteral("results.list")))) {
        QElapsedTimer clock;
        clock.start();
        int steps = 0;
        const double end = list->property("contentHeight").toDouble();
        // Moves by one list height a step: content 2,000 high in a list 600 high is drawn at 0,
        // 600, 1,200 and 1,800, which makes four screens.
        for (double y = 0; y < end; y += list->height(), ++steps) {
            list->setProperty("contentY", y);
            QCoreApplication::processEvents();
            // Renders the window into an image before returning, so the drawing itself is part of
            // the measured time.
            window->grabWindow();
        }
        std::printf("scroll through 500 rows: %d screens, %.1f ms per screen drawn\n", steps,
                    steps > 0 ? static_cast<double>(clock.elapsed()) / steps : 0.0);
    }
    return 0;
}
