// keldrun-screenshots DIR: renders the main window on every page, in Spanish and English, light and
// dark, into DIR/<language>-<appearance>-<page>.png through the window's own grab, plus the window's
// alert and the scan issues sheet, and writes DIR/manifest.json with what each picture holds (the
// visible sidebar rows among them) for the tests that check the pictures.
//
// keldrun-screenshots --grab-screen FILE: grabs the whole screen of the X display in DISPLAY into FILE,
// to show that a real window is up (scripts/run under Xvfb).
#include "CleanupScreenshots.h"
#include "ResultsScreenshots.h"
#include "app/AppDefaults.h"
#include "app/AppModel.h"
#include "core/index/ScanIndex.h"
#include "support/AppStager.h"
#include "ui/kit/DesignSystemTypes.h"
#include "ui/shell/BrivaneApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

using brivane::app::Stager;

// The module is linked in statically, so this reference keeps its plugin in the program; without
// it `import Keldrun` in the QML texts below would not resolve. It stays outside the namespaces
// because the macro declares the plugin's entry function, which would otherwise be looked for
// under the wrong name.
Q_IMPORT_QML_PLUGIN(KeldrunPlugin)

namespace {

using brivane::app::AppEnvironment;
using brivane::app::AppModel;
using brivane::app::AppServices;

// Main does not call exec(), so timers, queued calls and animations advance while this loop
// handles events. The time is a minimum, used up even when nothing is pending: settle(20) makes
// passes of at least 5 ms until 20 ms are over. The sleep keeps the loop from spinning and leaves
// the processor to other threads, such as one that is loading data.
void settle(int milliseconds = 60) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// Looks up one row for each page by object name, "shell.row.home" for the page "home", and counts
// those that can be seen. The result lies between 0 and pages.size(); shoot compares it with that
// size to decide whether the window is laid out, and writes it into the manifest.
int visibleSidebarRows(QQuickWindow* window, const QStringList& pages) {
    int rows = 0;
    for (const QString& page : pages) {
        auto* row = qobject_cast<QQuickItem*>(
            brivane::ui::findObjectNamed(window->contentItem(), QStringLiteral("shell.row.") + page));
        // isVisible() is false also when a parent item is hidden. The size test leaves out rows
        // that exist but have not been given a place by the layout yet.
        if (row != nullptr && row->isVisible() && row->width() > 0 && row->height() > 0) {
            ++rows;
        }
    }
    return rows;
}

// Settles first, so that a change of page or an opening sheet made just before the call is in the
// picture. It returns false for an empty grab as well as for a file that cannot be written; the
// image format follows from the suffix of the file name.
bool save(QQuickWindow* window, const QString& file) {
    settle();
    const QImage image = window->grabWindow();
    return !image.isNull() && image.save(file);
}

// Returns the exit code for main: 1 when there is no screen, an empty grab or a file that cannot
// be written, otherwise 0 after printing the size of the picture.
int grabDisplay(const QString& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "keldrun-screenshots: no screen\n");
        return 1;
    }
    // Window id 0 stands for the whole screen, so other programs' windows on the display are in
    // the picture too.
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "keldrun-screenshots: cannot grab the display into %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s %dx%d\n", qPrintable(file), shot.width(), shot.height());
    return 0;
}

// Made-up records for the tool pages, so that their pictures show a filled page: a few scans and
// cleanups for the history chart and cards, a security report, application verdicts and a dependency
// report with advisories, and three applications.
void seedToolPages(AppModel& model) {
    using namespace brivane;
    // One moment is shared by all the records, so their distances in time are exact: 0.5 days ago
    // is 43,200 seconds before this value.
    const platform::Date now = platform::Date::now();
    std::vector<HistoryEntry> history;
    // A scan entry carries a summary and no cleanup report; the cleanup entries below do the
    // opposite. The same figure serves as logical and allocated size.
    auto scan = [&](double daysAgo, std::int64_t files, std::int64_t bytes, bool incomplete) {
        ScanSummary summary;
        summary.files = files;
        summary.logicalBytes = bytes;
        summary.allocatedBytes = bytes;
        summary.incomplete = incomplete;
        history.push_back(
            {platform::Uuid::random(), now.addingSeconds(-daysAgo * 86400), "scan", summary, std::nullopt});
    };
    // The entry repeats the id and the date of its report, so the two must be taken from it and
    // not made anew. The mode decides the status and the message key together: cleanup(3,
    // CleanupMode::dryRun, ...) is dated 259,200 seconds back and holds one simulated result with
    // "operation.simulated".
    auto cleanup = [&](double daysAgo, CleanupMode mode, std::int64_t bytes) {
        CleanupReport report;
        report.id = platform::Uuid::random();
        report.date = now.addingSeconds(-daysAgo * 86400);
        report.mode = mode;
        report.results.push_back(CleanupResult::make(
            platform::FileUrl::fromPath("/home/user/.cache/thumbnails/large.bin"),
            platform::FileUrl::fromPath("/home/user/.local/share/Trash/files/large.bin"),
            mode == CleanupMode::trash ? OperationStatus::trashed : OperationStatus::simulated, bytes,
            mode == CleanupMode::trash ? "operation.trashed" : "operation.simulated", std::nullopt));
        history.push_back({report.id, report.date, "cleanup", std::nullopt, report});
    };
    // The calls run from the newest entry to the oldest, 0.5 to 15 days back, with scans and
    // cleanups mixed. Nothing here sorts the list, so a new entry belongs at its place in time.
    cleanup(0.5, CleanupMode::trash, 1'250'000'000);
    scan(1, 412'118, 96'400'000'000, false);
    cleanup(3, CleanupMode::dryRun, 640'000'000);
    scan(4, 409'902, 101'800'000'000, true);
    scan(9, 401'377, 99'100'000'000, false);
    scan(15, 398'004, 104'300'000'000, false);
    Stager::setHistory(model, std::move(history));

    SecurityAuditReport security;
    // The findings below are filled by position and cover three states: review, passed and
    // unknown. The two unknown ones have a seventh value, a reason taken from the constants of
    // SecurityAuditEngine; the others leave that field at its default.
    security.date = now;
    security.findings = {{"filevault", "security.filevault", SecurityFindingState::review, "sda2 part /",
                          "security.filevault.action", ""},
                         {"gatekeeper", "security.gatekeeper", SecurityFindingState::passed, "Y",
                          "security.gatekeeper.action", ""},
                         {"sip", "security.sip", SecurityFindingState::unknown, "", "security.sip.action", "",
                          std::string(SecurityAuditEngine::reasonNoEfi)},
                         {"firewall", "security.firewall", SecurityFindingState::unknown, "",
                          "security.firewall.action", "", std::string(SecurityAuditEngine::reasonNoFirewall)},
                         {"/etc/xdg/autostart", "security.permissions", SecurityFindingState::passed,
                          "/etc/xdg/autostart 755", "security.permissions.action", ""}};
    Stager::setSecurityReport(model, security);
    DependencyAuditReport dependencies;
    dependencies.date = now;
    // The counts are set by hand and are not derived from the matches: 214 packages are reported,
    // but just two are listed. The second match has two advisory ids, so a package with more than
    // one is in the picture as well.
    dependencies.manifestCount = 3;
    dependencies.packageCount = 214;
    dependencies.omittedPackages = 2;
    dependencies.matches = {{{"minimist", "1.2.5"}, {"GHSA-xvch-5gv4-984h"}},
                            {{"semver", "7.3.7"}, {"GHSA-c2qf-rxjj-qqgw", "CVE-2022-25883"}}};
    Stager::setDependencyReport(model, dependencies);

    // The last figure runs from 0 for Maps to 1'450'000'000 for Firefox, which gives the page a
    // zero value beside a large one.
    Stager::setApplications(model,
                            {{platform::FileUrl::fromPath("/var/lib/flatpak/app/org.gnome.Maps", true),
                              "Maps", "org.gnome.Maps", 48'000'000, 0},
                             {platform::FileUrl::fromPath("/var/lib/flatpak/app/org.mozilla.firefox", true),
                              "Firefox", "org.mozilla.firefox", 310'000'000, 1'450'000'000},
                             {platform::FileUrl::fromPath("/var/lib/flatpak/app/org.gimp.GIMP", true), "GIMP",
                              "org.gimp.GIMP", 390'000'000, 12'000'000}});
}

// Cleanup groups of both bands under `home`, in the model's order, for the opportunity pictures.
std::vector<brivane::CleanupOpportunity> sampleOpportunities(const std::string& home) {
    // One row of the table below. `place` is appended to the home path as it is and so must begin
    // with a slash; `bytes` becomes both the logical size and the allocated estimate.
    struct Sample {
        const char* title;
        const char* consequence;
        const char* place;
        brivane::FileCategory category;
        brivane::RiskLevel risk;
        int priority;
        std::int64_t files;
        std::int64_t bytes;
        bool shared;
    };
    // The rows are returned in this order without sorting: first the assisted ones, then those for
    // review, with priorities rising from 10 to 50. Keep both orders when adding a row. The table
    // includes a group with shared storage, a long path and a group of 0 bytes.
    const Sample samples[] = {
        {"opportunity.toolCache", "reason.toolCache", "/.cache/pip/http-v2", brivane::FileCategory::developer,
         brivane::RiskLevel::assisted, 10, 48213, 6'420'000'000, false},
        {"opportunity.projectBuild", "reason.projectBuild", "/Projects/keldrun/build",
         brivane::FileCategory::developer, brivane::RiskLevel::assisted, 12, 1, 1'250'000'000, true},
        {"opportunity.oldLogs", "reason.agedLog", "/.local/state/app/logs",
         brivane::FileCategory::diagnostics, brivane::RiskLevel::assisted, 20, 312, 84'000'000, false},
        {"opportunity.node", "reason.node", "/Projects/web/site/node_modules",
         brivane::FileCategory::developer, brivane::RiskLevel::review, 30, 120455, 3'100'000'000, false},
        {"opportunity.duplicates", "reason.duplicate",
         "/Pictures/2023/holiday-with-a-rather-long-folder-name/exports", brivane::FileCategory::duplicates,
         brivane::RiskLevel::review, 40, 2, 920'000'000, false},
        {"opportunity.installers", "reason.installer", "/Downloads/debian-12.4.0-amd64-DVD-1.iso",
         brivane::FileCategory::downloads, brivane::RiskLevel::review, 50, 1, 0, false},
    };
    std::vector<brivane::CleanupOpportunity> groups;
    int n = 0;
    for (const Sample& sample : samples) {
        brivane::CleanupOpportunity group;
        // Gives each group its own id of 24 characters: 23 zeros and one digit, 0 to 5 for the six
        // rows. From an eleventh row on, n has two digits and the id would be 25 characters long.
        group.descriptor.id = std::string(23, '0') + std::to_string(n++);
        group.descriptor.titleKey = sample.title;
        group.descriptor.consequenceKey = sample.consequence;
        // The path is put together as text; this function neither creates nor reads anything below
        // `home`.
        group.descriptor.location = brivane::platform::FileUrl::fromPath(home + sample.place);
        group.descriptor.category = sample.category;
        group.descriptor.risk = sample.risk;
        group.descriptor.priority = sample.priority;
        group.files = sample.files;
        group.logicalBytes = sample.bytes;
        group.allocatedEstimate = sample.bytes;
        group.hasSharedStorage = sample.shared;
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace

// Grabs the display and ends, or stages one model and one window and takes the pictures in four
// rounds, two languages by two appearances. A picture that fails is counted and the run goes on,
// so that the manifest can report it. The exit code is 2 for wrong arguments, 1 for a setup error
// or at least one failure, and 0 otherwise.
int main(int argc, char** argv) {
    const bool display = argc == 3 && std::strcmp(argv[1], "--grab-screen") == 0;
    if (!display && argc != 2) {
        std::fprintf(stderr, "usage: keldrun-screenshots DIR | keldrun-screenshots --grab-screen FILE\n");
        return 2;
    }
    // This has to come before QApplication is constructed, because its constructor loads the
    // platform plugin. A platform chosen by the caller is kept. With --grab-screen the variable is
    // left alone, since the offscreen platform has no view of the real display.
    if (!display && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    // The screen grab needs a QApplication but no model or window, so it ends here, before any of
    // them is set up.
    if (display) {
        return grabDisplay(QString::fromLocal8Bit(argv[2]));
    }
    brivane::ui::prepareApplication();

    const QString directory = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds for a folder that exists, so a second run into the same folder replaces
    // pictures of the same name.
    if (!QDir().mkpath(directory)) {
        std::fprintf(stderr, "keldrun-screenshots: cannot create %s\n", argv[1]);
        return 1;
    }

    // A model over a settings store of its own, with no core services: the pictures show the window,
    // never this user's data.
    QTemporaryDir scratch;
    // The scratch folder is declared before the model, so it is destroyed after it. The settings
    // file and the small indexes written further down lie inside it and are removed with it.
    AppEnvironment environment;
    environment.home = brivane::platform::FileUrl::fromPath(scratch.path().toStdString(), true);
    // Answers that no variable is set, whatever the name, so what the model reads through this
    // function does not depend on the shell that started the program.
    environment.environment = [](std::string_view) { return std::nullopt; };
    environment.defaults = brivane::app::openUserDefaults(
        brivane::platform::FileUrl::fromPath((scratch.path() + "/defaults.json").toStdString(), false));
    environment.preferredLanguages = std::vector<std::string>{"en"};
    environment.loginItemStatus = [] { return brivane::platform::LoginItem::Status::notRegistered; };
    environment.makeServices = [](const AppEnvironment&) { return AppServices{}; };
    AppModel model(std::move(environment));
    // The starting state is ended by hand and the tool pages are filled before the window is
    // loaded, so its first bindings already see the staged values.
    Stager::setInitializing(model, false);
    seedToolPages(model);

    // Both outlive the block below, since the manifest and the exit code are made after the engine
    // is gone. `failures` counts pictures that were not saved and QML parts that could not be
    // created; such a part leaves no entry in `shots`.
    QJsonArray shots;
    int failures = 0;
    {
        // The engine belongs to this block, so it is destroyed while the model its window reads is
        // still alive.
        QQmlApplicationEngine engine;
        QQuickWindow* window = brivane::ui::loadMainWindow(engine, model);
        if (window == nullptr) {
            return 1;
        }
        // The normal size for the pictures. shootPart changes the height for a single picture and
        // must put 1220 by 820 back.
        window->resize(1220, 820);
        window->show();
        const QStringList pages = model.pages();
        // Saves one picture of the window and records it in the manifest.
        const auto shoot = [&](const QString& file, const QString& kind, const QString& language,
                               const QString& appearance, const QString& page) {
            // On a busy machine the first layout of a rebuilt window can take longer than one settle:
            // a page is drawn once its sidebar is laid out, or after five seconds whatever it shows.
            if (kind == QLatin1String("page")) {
                // The count is tested before each wait, so a sidebar that is ready costs no time;
                // 250 waits of at least 20 ms make up the five seconds. The other kinds skip this
                // and rely on the settle in save.
                for (int wait = 0; wait < 250 && visibleSidebarRows(window, pages) < pages.size(); ++wait) {
                    settle(20);
                }
            }
            const bool saved = save(window, QDir(directory).filePath(file));
            failures += saved ? 0 : 1;
            // An entry is added also when saving failed, with "saved" false. The rows are counted
            // again after the grab, so the number describes the window just after the picture was
            // taken.
            shots.push_back(QJsonObject{{"file", file},
                                        {"kind", kind},
                                        {"language", language},
                                        {"appearance", appearance},
                                        {"page", page},
                                        {"saved", saved},
                                        {"sidebarRows", visibleSidebarRows(window, pages)}});
        };
        // A report of a finished scan of two folders, with an index of a few files.
        const auto shootHomeAfterScan = [&](const QString& language, const QString& appearance) {
            // Nothing is created at this path here: it is the common beginning of the paths in the
            // records and the root named by the report.
            const std::string root = scratch.path().toStdString() + "/scanned";
            const auto indexURL = brivane::platform::FileUrl::fromPath(
                scratch.path().toStdString() + "/" + brivane::platform::Uuid::random().toString() +
                ".sqlite3");
            {
                // The inner block closes the index before the report hands the same file to the
                // model. finish() comes after the last insert. The random file name gives each of
                // the four rounds an index of its own in the shared scratch folder.
                brivane::ScanIndex index(indexURL, true);
                // Counts up so that the four records get the inodes 1 to 4. With one link each
                // they describe four separate files and not several names of one.
                std::int64_t inode = 1;
                for (const auto& [path, size] : std::vector<std::pair<std::string, std::int64_t>>{
                         {"/Projects/keldrun/build/app.o", 420'000'000},
                         {"/Projects/site/node_modules/pkg/index.js", 96'000'000},
                         {"/.cache/thumbnails/large/a.png", 38'500'000},
                         {"/Videos/holiday.mp4", 2'300'000'000}}) {
                    brivane::FileRecord record;
                    record.url = brivane::platform::FileUrl::fromPath(root + path);
                    record.root = brivane::platform::FileUrl::fromPath(root, true);
                    record.identity.size = size;
                    record.identity.allocated = size;
                    record.identity.inode = static_cast<std::uint64_t>(inode++);
                    record.identity.links = 1;
                    // Octal, as in st_mode: 0100000 marks a regular file and 0644 gives its
                    // permissions.
                    record.identity.mode = 0100644;
                    record.category = brivane::FileCategory::other;
                    record.risk = brivane::RiskLevel::review;
                    index.insert(record);
                }
                index.finish();
            }
            brivane::ScanReport report;
            report.id = brivane::platform::Uuid::random();
            report.date = brivane::platform::Date::now();
            report.roots = {brivane::ScanRoot::make(brivane::platform::FileUrl::fromPath(root, true))};
            report.indexURL = indexURL;
            // This figure is made up and does not match the index, which holds four records.
            // Numbers taken from the report and numbers taken from the index therefore differ in
            // these pictures.
            report.indexedFileCount = 48'213;
            report.limited = true;
            // A disk that keeps 5% of its blocks for the administrator, as ext4 does by default.
            Stager::setMetrics(
                model, brivane::StorageMetrics{994'662'584'320, 212'370'000'000, {}, 262'103'129'216});
            // The report and the outcome are in place before the home page is chosen, and they are
            // taken back at the end of this lambda together with the metrics.
            Stager::setReport(model, report);
            Stager::setLastOutcomeExplanation(model, std::string("last.trash"));
            Stager::setPageProperty(model, QStringLiteral("home"));
            shoot(QStringLiteral("%1-%2-home-report.png").arg(language, appearance), "page", language,
                  appearance, "home");
            // The page switch's current content (pages it replaced may still wait for deletion).
            QObject* pageSwitch =
                brivane::ui::findObjectNamed(window->contentItem(), QStringLiteral("shell.page"));
            // When the switch or its current item is not found, the explorer picture is left out;
            // this adds neither a failure nor a manifest entry.
            if (QObject* home = pageSwitch ? pageSwitch->property("item").value<QObject*>() : nullptr) {
                // The settle after this line lets the page react to the property before the
                // explorer's state object is looked up by name.
                home->setProperty("exploreFolders", true);
                settle();
                // One level down, inside the scanned folder, once its load is done.
                if (QObject* explorer =
                        brivane::ui::findObjectNamed(home, QStringLiteral("explorer.state"))) {
                    // The records lie under three folders of this root: Projects, .cache and
                    // Videos.
                    explorer->setProperty("folder", QString::fromStdString(root));
                    // Waits at most 100 times 20 ms, about two seconds, for the load to end. The
                    // picture is taken even if it has not ended by then.
                    for (int wait = 0; wait < 100 && explorer->property("loading").toBool(); ++wait) {
                        settle(20);
                    }
                    settle();
                }
                // The explorer sits below the fold: scroll to the end of the page.
                QObject* scroll = brivane::ui::findObjectNamed(home, QStringLiteral("home.scroll"));
                // The largest scroll position is the content height less the visible height: 1500
                // and 700 would give 800. Content shorter than the view would give a negative
                // number, so the result is held at 0.
                if (auto* flick = scroll ? scroll->property("contentItem").value<QObject*>() : nullptr) {
                    flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toDouble() -
                                                                     flick->property("height").toDouble()));
                }
                // Recorded as a picture of the page "home", like the one before it and the plain
                // home page, so the file name is what tells them apart.
                shoot(QStringLiteral("%1-%2-home-explorer.png").arg(language, appearance), "page", language,
                      appearance, "home");
                home->setProperty("exploreFolders", false);
            }
            // Takes back what the lambda staged, so the alert and the sheets that follow are not
            // drawn over a page with a report.
            Stager::setReport(model, std::nullopt);
            Stager::setMetrics(model, std::nullopt);
            Stager::setLastOutcomeExplanation(model, std::nullopt);
            settle();
        };
        // The four rounds share one window and one model, so whatever a round stages for some of
        // its pictures has to be cleared before the next needs a plain window. The language and
        // the appearance begin each file name, as in en-light-home.png, which keeps the rounds
        // from overwriting each other.
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("es")}) {
            for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
                Stager::setLanguageProperty(model, language);
                Stager::setAppearanceProperty(model, appearance);
                // The result pages show made-up files with duplicate groups and a selection.
                keldrun_screenshots::seedResultPages(model, scratch.path().toStdString());
                // Longer than the usual 60 ms, because the language, the appearance and the
                // contents of the result pages have all just changed.
                settle(200);
                for (const QString& page : pages) {
                    Stager::setPageProperty(model, page);
                    shoot(QStringLiteral("%1-%2-%3.png").arg(language, appearance, page), "page", language,
                          appearance, page);
                }
                // The home page after a scan, and its folder explorer over a small index.
                shootHomeAfterScan(language, appearance);

                // The window's alert over the home page.
                Stager::setPageProperty(model, QStringLiteral("home"));
                // Takes a key of the text table. The empty string set after the picture clears the
                // error, and the settle lets the alert go before the next sheet opens.
                Stager::setErrorProperty(model, QStringLiteral("file.missing"));
                shoot(QStringLiteral("%1-%2-alert.png").arg(language, appearance), "sheet", language,
                      appearance, "home");
                Stager::setErrorProperty(model, QString());
                settle();

                // The scan issues sheet, with a key of the table and a system error as the scanner words it.
                QQmlComponent sheetComponent(&engine);
                // The address given with the text is not loaded from: it serves as the base for
                // relative names and identifies the text in error messages.
                sheetComponent.setData(R"qml(
                    import Keldrun
                    import QtQuick
                    ScanIssuesView {
                        issues: [
                            { id: "1", path: "/home/al/Projects/locked", message: "file.missing" },
                            { id: "2", path: "/home/al/.cache/some/very/long/path/that/wraps/inside/the/sheet/because/it/is/longer/than/the/sheet/is/wide.bin", message: "You do not have permission to open this file or folder. (Permission denied)" }
                        ]
                    })qml",
                                       QUrl(QStringLiteral("qrc:/keldrun-screenshots/Issues.qml")));
                // The caller owns the created object, and the parent property gives the sheet its
                // place in the window. The component is declared first and so outlives the sheet,
                // which is destroyed at the end of the round.
                std::unique_ptr<QObject> sheet(sheetComponent.createWithInitialProperties(
                    {{QStringLiteral("parent"), QVariant::fromValue<QObject*>(window->contentItem())}}));
                if (sheet) {
                    // The sheet is known here just as a QObject, so it is opened by method name.
                    // The settle inside shoot gives it time to appear.
                    QMetaObject::invokeMethod(sheet.get(), "open");
                    shoot(QStringLiteral("%1-%2-issues.png").arg(language, appearance), "sheet", language,
                          appearance, "home");
                    QMetaObject::invokeMethod(sheet.get(), "close");
                    settle();
                } else {
                    std::fprintf(stderr, "keldrun-screenshots: %s\n",
                                 qPrintable(sheetComponent.errorString()));
                    ++failures;
                }

                // The opportunities list in its full form, and the sheets of the opportunities, the
                // simulator runtimes and disk access, over sample groups of both bands.
                Stager::setOpportunities(model, sampleOpportunities(scratch.path().toStdString()));
                Stager::setSimulatorRuntimes(model, {{"A1", "18.2", "22C150", "iOS", 8'320'000'000},
                                                     {"B2", "11.2", "22S99", "watchOS", 4'050'000'000}});
                // Takes the finished text and not a key, unlike the window's error above, so it is
                // asked for anew in each round, after the language is set.
                Stager::setRuntimeInventoryError(model, model.text("ui.runtime.unavailable"));
                Stager::setAccessReport(
                    model, brivane::DiskAccessReport{brivane::DiskAccessObservation::restricted, 2, 5});
                // Creates one QML part over the window, takes its picture and removes it again.
                // The kind "sheet" is opened and closed by method name, while a "view" is visible
                // as soon as it exists. The name is used for the file, for the part's address and
                // as the page in the manifest.
                const auto shootPart = [&](const QByteArray& qml, const QString& name, const QString& kind,
                                           int height = 820) {
                    QQmlComponent component(&engine);
                    component.setData("import Keldrun\nimport QtQuick\nimport QtQuick.Controls\n" + qml,
                                      QUrl(QStringLiteral("qrc:/keldrun-screenshots/%1.qml").arg(name)));
                    // The values are set during creation. This is needed for parts that declare
                    // `required property var model`, which cannot be created without one.
                    std::unique_ptr<QObject> part(component.createWithInitialProperties(
                        {{QStringLiteral("parent"), QVariant::fromValue<QObject*>(window->contentItem())},
                         {QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}}));
                    // Leaves before the window is resized, so there is nothing to put back.
                    if (!part) {
                        std::fprintf(stderr, "keldrun-screenshots: %s\n",
                                     qPrintable(component.errorString()));
                        ++failures;
                        return;
                    }
                    const bool isSheet = kind == QStringLiteral("sheet");
                    window->resize(1220, height);
                    if (isSheet) {
                        QMetaObject::invokeMethod(part.get(), "open");
                    }
                    shoot(QStringLiteral("%1-%2-%3.png").arg(language, appearance, name), kind, language,
                          appearance, name);
                    if (isSheet) {
                        QMetaObject::invokeMethod(part.get(), "close");
                    }
                    // The part is destroyed before the window gets its normal size back. A view
                    // fills the whole content item and would otherwise cover the next picture.
                    part.reset();
                    window->resize(1220, 820);
                    settle();
                };
                // The list is taller than the window, so the height is doubled from 820 to 1640
                // for this picture. The view has a `model` property of its own, which would hide
                // the outer one in a plain `model: model`; the binding therefore goes through
                // scroll.parent, the rectangle.
                shootPart(R"(Rectangle {
                        required property var model
                        anchors.fill: parent
                        color: Colors.canvas
                        ScrollView {
                            id: scroll
                            anchors.fill: parent
                            contentWidth: availableWidth
                            SmartOpportunitiesView {
                                x: 32; y: 28
                                width: scroll.availableWidth - 64
                                model: scroll.parent.model
                            }
                        }
                    })",
                          QStringLiteral("opportunities"), QStringLiteral("view"), 1640);
                // The compact form fits the normal height: at a window width of 1220 the list is
                // 1156 wide, with a margin of 32 on both sides. The estimate's detail is switched
                // on once the view is complete, so it is in the picture.
                shootPart(R"(Rectangle {
                        required property var model
                        anchors.fill: parent
                        color: Colors.canvas
                        SmartOpportunitiesView {
                            x: 32; y: 28
                            width: parent.width - 64
                            model: parent.model
                            compact: true
                            Component.onCompleted: showEstimateDetail = true
                        }
                    })",
                          QStringLiteral("opportunities-compact"), QStringLiteral("view"));
                shootPart("CleanupSelectionGuide {}", QStringLiteral("selection-guide"),
                          QStringLiteral("sheet"));
                shootPart("SimulatorRuntimeManagerView {}", QStringLiteral("runtimes"),
                          QStringLiteral("sheet"));
                shootPart("DiskAccessGuide {}", QStringLiteral("access-guide"), QStringLiteral("sheet"));
                // Clears the values staged for the parts, so that the kit's panels and the cleanup
                // sheets do not start from them.
                Stager::setOpportunities(model, {});
                Stager::setSimulatorRuntimes(model, {});
                Stager::setRuntimeInventoryError(model, std::nullopt);
                Stager::setAccessReport(model, std::nullopt);

                // The kit's panels on one card, over a scan in progress.
                Stager::setScanning(model, true);
                brivane::ScanProgress progress;
                progress.visited = 1234567;
                progress.bytes = 98'765'432'100;
                progress.currentFolder = scratch.path().toStdString() + "/Projects/keldrun/build";
                Stager::setProgress(model, progress);
                // The scan seems to have begun 83 seconds ago, so an elapsed time worked out from
                // it starts at 1 minute 23 seconds and grows while the window settles.
                Stager::setScanStartedAt(model, brivane::platform::Date::now().addingSeconds(-83));
                QQmlComponent kitComponent(&engine);
                // The panels reach the model through parent.parent, from the column to the
                // rectangle. A panel moved into one of the rows would be one level deeper and need
                // one more parent.
                kitComponent.setData(R"(
                    import Keldrun
                    import QtQuick
                    import QtQuick.Controls
                    import QtQuick.Layouts
                    Rectangle {
                        required property var model
                        anchors.fill: parent
                        color: Colors.canvas
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 32
                            spacing: 16
                            ResultsOverview { model: parent.parent.model; Layout.fillWidth: true }
                            ScanActivityView { model: parent.parent.model; Layout.fillWidth: true }
                            RowLayout {
                                spacing: 16
                                Layout.fillWidth: true
                                LoadingPanel { title: Texts.t("ui.loading.results"); detail: Texts.t("ui.scan.detail"); rows: 2; Layout.fillWidth: true }
                                Surface {
                                    padding: 20
                                    Layout.fillWidth: true
                                    contentItem: OperationProgressView { title: Texts.t("purge.progress"); detail: Texts.t("ui.cleanup.checking"); completed: 3; total: 10 }
                                }
                            }
                            RowLayout {
                                spacing: 10
                                RiskBadge { risk: "assisted" }
                                RiskBadge { risk: "review" }
                                RiskBadge { risk: "protected" }
                                PrimaryButton { text: Texts.t("analyze") }
                                PrimaryButton { text: Texts.t("analyze"); enabled: false }
                                SecondaryButton { text: Texts.t("cancel") }
                                SegmentedPicker { options: [{ value: "a", text: "Español" }, { value: "b", text: "English" }]; currentValue: "b" }
                            }
                            Notice { text: Texts.t("ui.scan.logical.note"); Layout.fillWidth: true }
                            Item { Layout.fillHeight: true }
                        }
                    })",
                                     QUrl(QStringLiteral("qrc:/keldrun-screenshots/Kit.qml")));
                std::unique_ptr<QObject> kit(kitComponent.createWithInitialProperties(
                    {{QStringLiteral("parent"), QVariant::fromValue<QObject*>(window->contentItem())},
                     {QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}}));
                if (kit) {
                    // The kind "kit" skips the wait for the sidebar, which this rectangle covers.
                    shoot(QStringLiteral("%1-%2-kit.png").arg(language, appearance), "kit", language,
                          appearance, "kit");
                } else {
                    std::fprintf(stderr, "keldrun-screenshots: %s\n", qPrintable(kitComponent.errorString()));
                    ++failures;
                }
                // Removed by hand, because the pointer would otherwise live until the end of the
                // round and its rectangle would cover the cleanup sheets. This also comes before
                // the scan state is cleared, so the panels do not react to that.
                kit.reset();
                Stager::setScanning(model, false);
                Stager::setScanStartedAt(model, std::nullopt);
                Stager::setProgress(model, {});
                settle();

                // The callback runs shoot, which adds to `failures` itself while this call is
                // under way. Those additions are kept, because since C++17 the right side of += is
                // evaluated before the left side is read. The callback returns nothing, so a
                // picture that cannot be saved is counted in shoot and must not be counted again
                // in the returned number.
                failures += keldrun_screenshots::shootCleanupSheets(
                    engine, window, model, scratch.path().toStdString(),
                    [&](const QString& name) {
                        shoot(QStringLiteral("%1-%2-%3.png").arg(language, appearance, name), "sheet",
                              language, appearance, "smart");
                    },
                    [] { settle(); });
            }
        }
    }

    // Written once, after the last round, and also when some pictures failed. If window loading
    // fails earlier, the program ends without writing a manifest.
    QFile manifest(QDir(directory).filePath(QStringLiteral("manifest.json")));
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        manifest.write(QJsonDocument(QJsonObject{{"shots", shots}}).toJson()) < 0) {
        std::fprintf(stderr, "keldrun-screenshots: cannot write the manifest\n");
        return 1;
    }
    // The number counts the manifest's entries, including pictures that could not be saved; the
    // exit code is what tells whether something failed.
    std::printf("%lld pictures in %s\n", static_cast<long long>(shots.size()), qPrintable(directory));
    return failures == 0 ? 0 : 1;
}
