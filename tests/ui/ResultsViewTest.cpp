// The results browser in the real window over a real model and a real scan index of a fixture scan:
// what a user clicks and what the model is asked for.
#include "ShellFixture.h"
#include "app/AppDefaults.h"
#include "app/AppModel.h"
#include "core/index/ScanIndex.h"
#include "support/AppStager.h"
#include "support/TempTree.h"
#include "ui/PageFixture.h"
#include "ui/ViewGeometry.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"
#include "ui/pages/results/ResultsBrowserState.h"
#include "ui/pages/results/ResultsViewRows.h"
#include "ui/sheets/QuickLookController.h"
#include "ui/shell/BrivaneApp.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using platform::FileUrl;

// The records of the fixture scan: `count` files under home/data, largest first by allocated size,
// every seventh one protected, every fifth one holding "ab" in its name, and pairs of identical
// copies among the first twenty.
std::vector<FileRecord> fixtureRecords(const std::string& home, int count) {
    std::vector<FileRecord> records;
    for (int i = 0; i < count; ++i) {
        FileRecord r;
        const std::string name = (i % 5 == 0 ? "tab-" : "file-") + std::to_string(i) + ".bin";
        r.url = FileUrl::fromPath(home + "/data/" + name);
        r.root = FileUrl::fromPath(home, true);
        r.identity.device = 1;
        r.identity.inode = static_cast<std::uint64_t>(1000 + i);
        // All above the large page's default floor of 100 MiB.
        r.identity.size = std::int64_t{200} * 1'048'576 + (count - i) * 1000;
        r.identity.allocated = std::int64_t{200} * 1'048'576 + (count - i) * 4096;
        r.identity.modifiedSeconds = 1'700'000'000 - i;
        r.identity.links = 1;
        r.identity.mode = S_IFREG | 0644;
        r.category = i % 7 == 0 ? FileCategory::applicationData : FileCategory::largeFiles;
        r.risk = i % 7 == 0 ? RiskLevel::protected_ : (i % 2 == 0 ? RiskLevel::assisted : RiskLevel::review);
        r.ruleID = "large-file-review-v1";
        r.explanationKey = "reason.large";
        r.confidence = EvidenceConfidence::contextual;
        if (i < 20) {
            r.duplicateGroup = "group-" + std::to_string(i / 2);
        }
        records.push_back(std::move(r));
    }
    return records;
}

struct ResultsFixture : testing::ShellFixture {
    std::string home = tree.path("home");
    std::vector<FileRecord> records;

    explicit ResultsFixture(int count = 1200)
        : ShellFixture("en", [] {
              app::AppServices services;
              services.indexRepository = std::make_shared<ScanIndexRepository>();
              return services;
          }) {
        records = fixtureRecords(home, count);
        const FileUrl indexURL = tree.url("catalog/index.sqlite3");
        {
            ScanIndex index(indexURL, true);
            for (const auto& record : records) {
                index.insert(record);
            }
            index.finish();
        }
        Stager::setInitializing(*model, false);
        ScanReport report;
        report.roots = {ScanRoot{FileUrl::fromPath(home, true)}};
        report.files = std::vector<FileRecord>(records.begin(), records.begin() + std::min(count, 50));
        report.indexURL = indexURL;
        report.indexedFileCount = count;
        Stager::setReport(*model, report);
        if (window != nullptr) {
            window->resize(1280, 900);
        }
    }

    static bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
        return QTest::qWaitFor(condition, ms);
    }

    ResultsBrowserState* state() const {
        QObject* view = find(QStringLiteral("results.view"));
        return view ? qobject_cast<ResultsBrowserState*>(view->property("browserState").value<QObject*>())
                    : nullptr;
    }
    ResultsViewRows* rows() const {
        QObject* view = find(QStringLiteral("results.view"));
        return view ? qobject_cast<ResultsViewRows*>(view->property("rows").value<QObject*>()) : nullptr;
    }
    bool loaded() const {
        return !model->results()->loadingResults() && !model->results()->countingResults() &&
               !model->results()->resultFiles().empty();
    }
    // Shows a result page and waits for its first page of rows.
    void show(const char* page) {
        model->navigate(QString::fromLatin1(page));
        ASSERT_TRUE(waitFor([&] { return state() != nullptr && loaded(); }));
    }
    // Shows the smart page's file browser with its pager.
    void showExplorer() {
        show("smart");
        ASSERT_NE(state(), nullptr);
        click(QStringLiteral("results.mode.explore"));
        ASSERT_TRUE(waitFor([&] { return !state()->guided() && shown(QStringLiteral("results.pager")); }));
    }
};

TEST(ResultsViewTest, AFilterChangeReloadsOnceAndAQuickSecondChangeSupersedesIt) {
    ResultsFixture f;
    f.show("large");
    ResultsBrowserState* state = f.state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(f.model->results()->resultTotal(), 1200);
    EXPECT_EQ(f.model->results()->resultFiles().size(), 500u);
    EXPECT_EQ(f.model->results()->resultFilter().minimumSize, 100 * 1'048'576);
    EXPECT_TRUE(f.model->results()->resultFilter().sortByAllocated);

    // Several edits of one moment are one reload with the last value.
    const int before = state->reloadCount();
    state->setQuery(QStringLiteral("t"));
    state->setQuery(QStringLiteral("tab"));
    QCoreApplication::processEvents();
    EXPECT_EQ(state->reloadCount(), before + 1);
    // Setting a member to the value it already holds asks for nothing.
    state->setQuery(QStringLiteral("tab"));
    QCoreApplication::processEvents();
    EXPECT_EQ(state->reloadCount(), before + 1);

    // A second change while the first load waits supersedes it: only its rows arrive.
    state->setRisk(QStringLiteral("assisted"));
    QCoreApplication::processEvents();
    EXPECT_EQ(state->reloadCount(), before + 2);
    ASSERT_TRUE(ResultsFixture::waitFor(
        [&] { return f.loaded() && f.model->results()->resultFilter().risk.has_value(); }));
    for (const auto& record : f.model->results()->resultFiles()) {
        EXPECT_NE(record.url.lastPathComponent().find("tab"), std::string::npos);
        EXPECT_EQ(record.risk, RiskLevel::assisted);
    }
    EXPECT_EQ(f.model->results()->resultFilter().query, "tab");
    EXPECT_EQ(f.model->results()->resultOffset(), 0);
    EXPECT_TRUE(f.shown(QStringLiteral("results.chips")) == false); // search and risk have no chips
    EXPECT_EQ(f.text(QStringLiteral("results.count")),
              QStringLiteral("%1 matching files").arg(f.model->results()->resultTotal()));
}

TEST(ResultsViewTest, AnOpenedOpportunityLoadsTheBrowsersOwnFilterAtOnce) {
    ResultsFixture f(60);
    Stager::setShowHiddenResults(*f.model, false);
    f.show("smart");
    ResultsBrowserState* state = f.state();
    ASSERT_NE(state, nullptr);
    state->setQuery(QStringLiteral("tab"));
    CleanupOpportunity opportunity;
    opportunity.descriptor.id = "00112233445566778899aabb";
    f.model->results()->openOpportunity(opportunity);
    // The first page the model loads is the one the browser asks for: same order, same hidden-file
    // rule, the filter members cleared.
    QCoreApplication::processEvents();
    EXPECT_EQ(state->query(), QString());
    EXPECT_EQ(f.model->results()->resultFilter(), state->currentFilter());
}

// While only the total is outstanding the rows stay in view, and the count line and the pager say that
// the total is still being counted; a full page may be followed by another.
TEST(ResultsViewTest, RowsStayShownWhileTheirTotalIsCounted) {
    ResultsFixture f;
    f.showExplorer();
    const QString dash(QChar(0x2013));

    Stager::setCountingResults(*f.model, true);
    ASSERT_TRUE(ResultsFixture::waitFor(
        [&] { return f.text(QStringLiteral("results.pager.status")) == "1" + dash + "500 of \u2026"; }));
    EXPECT_EQ(f.text(QStringLiteral("results.count")), QStringLiteral("Counting matching files\u2026"));
    EXPECT_TRUE(f.shown(QStringLiteral("results.count")));
    EXPECT_TRUE(f.item(QStringLiteral("results.pager.next"))->isEnabled());

    Stager::setCountingResults(*f.model, false);
    ASSERT_TRUE(ResultsFixture::waitFor(
        [&] { return f.text(QStringLiteral("results.pager.status")) == "1" + dash + "500 of 1,200"; }));
}

TEST(ResultsViewTest, ThePagerMovesByFiveHundredRows) {
    ResultsFixture f;
    f.show("smart");
    ResultsBrowserState* state = f.state();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->guided());
    f.click(QStringLiteral("results.mode.explore"));
    ASSERT_TRUE(ResultsFixture::waitFor(
        [&] { return !state->guided() && f.shown(QStringLiteral("results.pager")); }));
    const QString dash(QChar(0x2013));
    EXPECT_EQ(f.text(QStringLiteral("results.pager.status")), "1" + dash + "500 of 1,200");
    EXPECT_FALSE(f.item(QStringLiteral("results.pager.previous"))->isEnabled());

    f.click(QStringLiteral("results.pager.next"));
    ASSERT_TRUE(
        ResultsFixture::waitFor([&] { return f.loaded() && f.model->results()->resultOffset() == 500; }));
    EXPECT_EQ(f.text(QStringLiteral("results.pager.status")), "501" + dash + "1,000 of 1,200");
    f.click(QStringLiteral("results.pager.next"));
    ASSERT_TRUE(
        ResultsFixture::waitFor([&] { return f.loaded() && f.model->results()->resultOffset() == 1000; }));
    EXPECT_EQ(f.text(QStringLiteral("results.pager.status")), "1,001" + dash + "1,200 of 1,200");
    EXPECT_FALSE(f.item(QStringLiteral("results.pager.next"))->isEnabled());

    f.click(QStringLiteral("results.pager.previous"));
    ASSERT_TRUE(
        ResultsFixture::waitFor([&] { return f.loaded() && f.model->results()->resultOffset() == 500; }));
    EXPECT_EQ(f.model->results()->resultFiles().front().url.lastPathComponent(),
              f.records[500].url.lastPathComponent());
}

// A failed load shows the core's message in the window's language, and the pager's figures follow
// the language's number format.
TEST(ResultsViewTest, ALoadErrorAndThePagerInSpanish) {
    ResultsFixture f;
    Stager::setLanguageProperty(*f.model, "es");
    f.showExplorer();
    EXPECT_EQ(f.text(QStringLiteral("results.pager.status")), QString("1") + QChar(0x2013) + "500 de 1200");
    Stager::setResultLoadError(*f.model, std::string("Storage index unavailable."));
    ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.shown(QStringLiteral("results.error")); }));
    EXPECT_EQ(f.find(QStringLiteral("results.error.message"))->property("subtitle").toString(),
              QString::fromUtf8("El catálogo de análisis no está disponible. Analiza de nuevo."));
}

// A row's action menu in Spanish at a real window size: every command shows its whole text and lies
// inside the window (the style's menu kept 200 pixels and cut "Mostrar en el gestor de archi…").
TEST(ResultsViewTest, ARowsActionMenuShowsEachCommandWhole) {
    ResultsFixture f;
    f.resize(1220, 820);
    Stager::setLanguageProperty(*f.model, "es");
    f.showExplorer();
    ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.seen(QStringLiteral("results.row.0.menu"), true); }));
    f.click(QStringLiteral("results.row.0.menu"));
    ASSERT_TRUE(
        ResultsFixture::waitFor([&] { return f.seen(QStringLiteral("results.row.0.reveal"), true); }));
    EXPECT_EQ(f.text(QStringLiteral("results.row.0.reveal")),
              QStringLiteral("Mostrar en el gestor de archivos"));
    for (const char* command : {"details", "preview", "reveal"}) {
        SCOPED_TRACE(command);
        QQuickItem* item = f.item(QStringLiteral("results.row.0.") + QLatin1String(command));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(f.seen(QStringLiteral("results.row.0.") + QLatin1String(command), true));
        EXPECT_GE(item->width(), item->implicitWidth());
    }
}

TEST(ResultsViewTest, ARefusedCheckBoxUnticksItself) {
    ResultsFixture f(60);
    f.show("large");
    ASSERT_TRUE(
        ResultsFixture::waitFor([&] { return f.item(QStringLiteral("results.row.1.check")) != nullptr; }));

    // A protected file's box refuses the click.
    QQuickItem* protectedBox = f.item(QStringLiteral("results.row.0.check"));
    ASSERT_NE(protectedBox, nullptr);
    EXPECT_FALSE(protectedBox->isEnabled());
    f.click(QStringLiteral("results.row.0.check"));
    EXPECT_FALSE(protectedBox->property("checked").toBool());

    // A selectable file is selected and deselected through the model.
    QQuickItem* box = f.item(QStringLiteral("results.row.1.check"));
    f.click(QStringLiteral("results.row.1.check"));
    EXPECT_TRUE(box->property("checked").toBool());
    EXPECT_EQ(f.model->results()->selected().count(f.model->results()->resultFiles()[1].url.path()), 1u);
    f.click(QStringLiteral("results.row.1.check"));
    EXPECT_FALSE(box->property("checked").toBool());

    // At the limit the model refuses a new path: the box must not stay ticked.
    std::set<std::string> full;
    std::map<std::string, FileRecord> fullRecords;
    for (int i = 0; i < 50'000; ++i) {
        FileRecord r = f.records[1];
        r.url = FileUrl::fromPath(f.home + "/elsewhere/" + std::to_string(i));
        full.insert(r.url.path());
        fullRecords.emplace(r.url.path(), r);
    }
    Stager::setSelectedRecords(*f.model, fullRecords);
    Stager::setSelected(*f.model, full);
    f.click(QStringLiteral("results.row.1.check"));
    EXPECT_FALSE(box->property("checked").toBool());
    EXPECT_TRUE(f.model->results()->selectionLimited());
    EXPECT_TRUE(ResultsFixture::waitFor([&] { return f.shown(QStringLiteral("results.limitNotice")); }));
}

TEST(ResultsViewTest, DuplicateGroupsAndTheDetailSheetsReturn) {
    ResultsFixture f(60);
    f.show("duplicates");
    ResultsViewRows* rows = f.rows();
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(ResultsFixture::waitFor([&] { return rows->count() == 20; }));
    // Ten pairs, the largest pair first, each with its header on the first copy.
    EXPECT_EQ(rows->data(rows->index(0), ResultsViewRows::groupFirstRole).toBool(), true);
    EXPECT_EQ(rows->data(rows->index(0), ResultsViewRows::groupCountRole).toInt(), 2);
    EXPECT_EQ(rows->data(rows->index(1), ResultsViewRows::groupFirstRole).toBool(), false);
    EXPECT_EQ(rows->data(rows->index(0), ResultsViewRows::groupKeyRole).toString(), "group-0");
    ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.shown(QStringLiteral("results.group.0")); }));

    f.click(QStringLiteral("results.row.1.name"));
    ASSERT_TRUE(ResultsFixture::waitFor(
        [&] { return f.shown(QStringLiteral("detail.sheet")) || f.find("detail.name"); }));
    EXPECT_EQ(f.text(QStringLiteral("detail.name")),
              QString::fromStdString(f.records[1].url.lastPathComponent()));
    EXPECT_EQ(f.text(QStringLiteral("detail.path")), QString::fromStdString(f.records[1].url.path()));
    QTest::keyClick(f.window, Qt::Key_Return);
    ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.find(QStringLiteral("detail.name")) == nullptr; }));
    EXPECT_TRUE(f.find(QStringLiteral("results.view"))->property("detail").isNull());
}

// The screen sizes the list must work at: a laptop's window and a small one.
const std::pair<int, int> windowSizes[] = {{1220, 820}, {800, 600}};

// The y of an item in the window, to compare where it lies before and after a change.
double sceneTop(QQuickItem* item) {
    return item ? item->mapToScene(QPointF(0, 0)).y() : -1;
}

TEST(ResultsViewTest, TheListShowsItsRowsAtTheTopAfterTheSuggestionsAndTheCoverageClose) {
    for (const auto& [width, height] : windowSizes) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        ResultsFixture f;
        f.resize(width, height);
        f.show("smart");
        ResultsBrowserState* state = f.state();
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(state->guided());
        ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.seen(QStringLiteral("results.suggestions")); }));

        // The coverage card opened and closed again leaves the suggestions where they were.
        QQuickItem* suggestions = f.item(QStringLiteral("results.suggestions"));
        const double before = sceneTop(suggestions);
        f.click(QStringLiteral("results.coverage.toggle"));
        ASSERT_TRUE(ResultsFixture::waitFor([&] {
            return f.seen(QStringLiteral("coverage.examined"), true) && sceneTop(suggestions) > before;
        }));
        f.click(QStringLiteral("results.coverage.toggle"));
        ASSERT_TRUE(ResultsFixture::waitFor([&] { return sceneTop(suggestions) <= before + 0.5; }));
        EXPECT_DOUBLE_EQ(sceneTop(suggestions), before);

        // Leaving the suggestions: the count line and the first row are on screen at once, and the
        // second begins within the list's viewport.
        f.click(QStringLiteral("results.mode.explore"));
        ASSERT_TRUE(ResultsFixture::waitFor([&] {
            return !state->guided() && f.loaded() && !f.model->results()->loadingResults() &&
                   !f.model->results()->countingResults();
        }));
        EXPECT_TRUE(ResultsFixture::waitFor([&] { return f.seen(QStringLiteral("results.row.0"), true); }));
        EXPECT_TRUE(f.seen(QStringLiteral("results.count"), true));
        EXPECT_TRUE(f.seen(QStringLiteral("results.row.1")));
        EXPECT_FALSE(f.shown(QStringLiteral("results.suggestions")));

        // A search that matches nothing says so where it can be seen.
        state->setQuery(QStringLiteral("no-such-file"));
        ASSERT_TRUE(ResultsFixture::waitFor([&] {
            return !f.model->results()->loadingResults() && !f.model->results()->countingResults() &&
                   f.model->results()->resultTotal() == 0;
        }));
        EXPECT_TRUE(ResultsFixture::waitFor([&] { return f.seen(QStringLiteral("results.noMatches")); }));
        EXPECT_TRUE(f.seen(QStringLiteral("results.count"), true));

        // The large page, reached afterwards, shows its rows at the top too.
        f.show("large");
        EXPECT_TRUE(ResultsFixture::waitFor([&] { return f.seen(QStringLiteral("results.row.0"), true); }));
    }
}

// Every row wholly on screen shows one record: its name, badge, size and check box are those of the record
// that its details open.
void expectVisibleRowsMatchTheirRecords(ResultsFixture& f) {
    ResultsViewRows* rows = f.rows();
    ASSERT_NE(rows, nullptr);
    int checked = 0;
    // The list builds the rows near its viewport only; the first row not built ends the walk.
    for (int i = 0; i < rows->count() && f.item(QStringLiteral("results.row.%1").arg(i)) != nullptr; ++i) {
        const QString name = QStringLiteral("results.row.%1").arg(i);
        if (!f.seen(name, true)) {
            continue;
        }
        SCOPED_TRACE(name.toStdString());
        ++checked;
        QQuickItem* row = f.item(name);
        const FileRecord* record = rows->record(i);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(row->property("name").toString(), QString::fromStdString(record->url.lastPathComponent()));
        EXPECT_EQ(row->property("risk").toString(),
                  QString::fromStdString(std::string(toString(record->risk))));
        EXPECT_EQ(row->property("allocatedText").toString(),
                  byteCount(record->identity.allocated, QLocale()));
        EXPECT_EQ(f.item(name + ".check")->isEnabled(), record->risk != RiskLevel::protected_);

        f.click(name + ".name");
        ASSERT_TRUE(
            ResultsFixture::waitFor([&] { return f.find(QStringLiteral("detail.name")) != nullptr; }));
        EXPECT_EQ(f.text(QStringLiteral("detail.name")), row->property("name").toString());
        EXPECT_EQ(f.text(QStringLiteral("detail.path")), QString::fromStdString(record->url.path()));
        f.key(Qt::Key_Escape);
        ASSERT_TRUE(
            ResultsFixture::waitFor([&] { return f.find(QStringLiteral("detail.name")) == nullptr; }));
    }
    EXPECT_GE(checked, 1);
}

TEST(ResultsViewTest, ARowShowsOneRecordAfterTheSearchChangesWhileAPageLoads) {
    for (const auto& [width, height] : windowSizes) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        ResultsFixture f;
        f.resize(width, height);
        f.show("large");
        ResultsBrowserState* state = f.state();
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.seen(QStringLiteral("results.row.0")); }));
        expectVisibleRowsMatchTheirRecords(f);
        // Scrolled down the page, so that the list has built and dropped rows of its own.
        QQuickItem* list = f.item(QStringLiteral("results.list"));
        for (int step = 1; step <= 10; ++step) {
            list->setProperty("contentY", step * 600);
            QTest::qWait(20);
        }

        // The rows agree with the page at the moment it arrives, for any view that reads them then.
        int arrivals = 0;
        bool rowsFollowed = true;
        const auto arrival =
            QObject::connect(f.model->results()->resultFilesModel(), &QAbstractItemModel::modelReset, [&] {
                ++arrivals;
                ResultsViewRows* rows = f.rows();
                const auto& files = f.model->results()->resultFiles();
                // Every record of the new page once, none of the old one.
                rowsFollowed = rowsFollowed && rows->count() == static_cast<int>(files.size());
                std::vector<bool> held(files.size(), false);
                for (int i = 0; rowsFollowed && i < rows->count(); ++i) {
                    const int source = rows->sourceRow(i);
                    rowsFollowed =
                        source >= 0 && !held[static_cast<std::size_t>(source)] &&
                        rows->data(rows->index(i), ResultsViewRows::nameRole).toString().toStdString() ==
                            files[static_cast<std::size_t>(source)].url.lastPathComponent();
                    if (rowsFollowed) {
                        held[static_cast<std::size_t>(source)] = true;
                    }
                }
            });

        // A search starts loading; before its page arrives the search changes again.
        state->setQuery(QStringLiteral("tab"));
        ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.model->results()->loadingResults(); }));
        state->setQuery(QStringLiteral("tab-1"));
        ASSERT_TRUE(ResultsFixture::waitFor([&] {
            return !f.model->results()->loadingResults() && !f.model->results()->countingResults() &&
                   f.model->results()->resultFilter().query == "tab-1";
        }));
        QObject::disconnect(arrival);
        EXPECT_GE(arrivals, 1);
        EXPECT_TRUE(rowsFollowed);
        ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.seen(QStringLiteral("results.row.0")); }));
        expectVisibleRowsMatchTheirRecords(f);
        for (const auto& record : f.model->results()->resultFiles()) {
            EXPECT_NE(record.url.lastPathComponent().find("tab-1"), std::string::npos);
        }
    }
}

TEST(ResultsViewTest, ThePreviewRefusesAFifoAndALinkWithoutHoldingTheWindow) {
    ResultsFixture f(60);
    // The analysed files have since been replaced: one by a FIFO nobody writes to, one by a link to
    // another file.
    f.tree.folder("home/data");
    ASSERT_EQ(::mkfifo(f.records[1].url.path().c_str(), 0600), 0);
    const std::string secret = f.tree.file("home/secret.txt", "secret");
    ASSERT_EQ(::symlink(secret.c_str(), f.records[2].url.path().c_str()), 0);
    f.show("large");
    QuickLookController& preview = QuickLookController::shared();

    for (const int row : {1, 2}) {
        const int before = preview.completed();
        f.click(QStringLiteral("results.row.%1.name").arg(row));
        ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.shown(QStringLiteral("detail.preview")); }));
        f.click(QStringLiteral("detail.preview"));
        // The window keeps answering while the file is looked at elsewhere.
        ASSERT_TRUE(ResultsFixture::waitFor([&] { return preview.completed() == before + 1; }, 3000));
        EXPECT_EQ(preview.kind(), "message");
        EXPECT_FALSE(preview.text().contains("secret"));
        // Back in the main window, Return closes the detail sheet.
        f.window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.window));
        QTest::keyClick(f.window, Qt::Key_Return);
        ASSERT_TRUE(
            ResultsFixture::waitFor([&] { return f.find(QStringLiteral("detail.name")) == nullptr; }));
    }
    if (auto* window = qobject_cast<QQuickWindow*>(preview.window())) {
        window->close();
    }
}

TEST(ResultsViewTest, BeforeAScanEachResultPageCentresItsEmptyStateAwayFromTheSidebar) {
    testing::PageFixture fixture;
    auto view = fixture.window("ContentView { anchors.fill: parent; model: root.model }", 1220, 820);
    for (const char* page : {"smart", "large", "duplicates"}) {
        SCOPED_TRACE(page);
        fixture.model->navigate(QString::fromLatin1(page));
        ASSERT_TRUE(view->waitFor([&] { return view->seen("results.empty.state.subtitle", true); }));
        QTest::qWait(30);
        const QRectF results = testing::sceneRect(view->item("results.view"));
        for (const char* name : {"results.empty.state.tile", "results.empty.state.title",
                                 "results.empty.state.subtitle", "results.empty.analyze"}) {
            const QRectF part = testing::sceneRect(view->item(QString::fromLatin1(name)));
            EXPECT_TRUE(view->seen(QString::fromLatin1(name), true)) << name;
            EXPECT_NEAR(part.center().x(), results.center().x(), 1.5) << name;
            // Never against the sidebar: the page keeps a margin on both sides.
            EXPECT_GE(part.left(), results.left() + 23.5) << name;
        }
        // The rescan button shows its symbol beside its text.
        ASSERT_TRUE(view->seen("results.rescan.label", true));
        EXPECT_EQ(view->find("results.rescan.label")->property("symbol").toString(), "arrow.clockwise");
        EXPECT_EQ(view->text("results.rescan.label"), fixture.model->t("analyze"));
    }
}

TEST(ResultsViewTest, TheSortNoteSitsAtTheTrailingEndOfItsRow) {
    testing::PageFixture fixture;
    auto view = fixture.window("ContentView { anchors.fill: parent; model: root.model }", 1220, 820);
    ScanReport report;
    report.id = Uuid::random();
    report.date = Date::now();
    Stager::setReport(*fixture.model, report);
    fixture.model->navigate("large");
    ASSERT_TRUE(view->waitFor([&] { return view->seen("results.sortNote", true); }));
    QTest::qWait(30);
    const QRectF note = testing::sceneRect(view->item("results.sortNote"));
    const QRectF rescan = testing::sceneRect(view->item("results.rescan"));
    // The header's rows share their right edge: the note ends where the rescan button ends, and is only
    // as wide as its symbol and text.
    EXPECT_NEAR(note.right(), rescan.right(), 1.5);
    EXPECT_LT(note.width(), 220.0);
}

TEST(ResultsViewTest, ARunningCleanupShowsTheStepItIsIn) {
    testing::PageFixture fixture;
    auto view = fixture.window("ContentView { anchors.fill: parent; model: root.model }", 1220, 820);
    ScanReport report;
    report.id = Uuid::random();
    report.date = Date::now();
    Stager::setReport(*fixture.model, report);
    fixture.model->navigate("large");
    app::Stager::setCleaning(*fixture.model, true);
    app::Stager::setCleanupTotal(*fixture.model, 12);
    app::Stager::setCleanupProgress(*fixture.model, 0);
    const QString checking = fixture.model->t("cleanup.step.check");
    ASSERT_TRUE(checking.contains("%1"));
    struct Case {
        const char* step;
        QString title;
    };
    const Case cases[] = {
        {"cleanup.step.record", fixture.model->t("cleanup.step.record")},
        {"cleanup.step.read", fixture.model->t("cleanup.step.read")},
        {"cleanup.step.check", QString(checking).arg("1").arg("12")},
    };
    for (const auto& c : cases) {
        app::Stager::setCleanupStep(*fixture.model, QString::fromLatin1(c.step));
        EXPECT_TRUE(view->waitFor([&] {
            return view->seen("results.cleanupProgress.title", true) &&
                   view->text("results.cleanupProgress.title") == c.title;
        })) << c.step
            << ": " << view->text("results.cleanupProgress.title").toStdString();
    }
    // As files are done, the title names the one being checked.
    app::Stager::setCleanupProgress(*fixture.model, 4);
    EXPECT_TRUE(view->waitFor(
        [&] { return view->text("results.cleanupProgress.title") == QString(checking).arg("5").arg("12"); }));
}

// "Simulate cleanup" and "Review and clean" choose the mode, which is also the dry-run setting: the
// confirmation says so whenever the choice changed the setting, and not otherwise.
TEST(ResultsViewTest, TheConfirmationSaysWhenTheChosenModeChangedTheDryRunSetting) {
    ResultsFixture f(60);
    f.show("large");
    f.window->resize(1220, 820);
    std::set<std::string> paths;
    app::SelectedRecordMap map;
    for (const FileRecord& record : f.records) {
        if (record.risk != RiskLevel::protected_ && paths.size() < 2) {
            paths.insert(record.url.path());
            map.emplace(record.url.path(), record);
        }
    }
    ASSERT_EQ(paths.size(), 2u);
    Stager::setSelectedRecords(*f.model, map);
    Stager::setSelected(*f.model, paths);

    struct Case {
        bool setting;
        const char* button;
        bool noticeShown;
        const char* noticeKey;
    };
    const Case cases[] = {
        {false, "results.selection.simulate", true, "confirm.dryRun.on"},
        {true, "results.selection.free", true, "confirm.dryRun.off"},
        {true, "results.selection.simulate", false, ""},
        {false, "results.selection.free", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.setting ? " with the setting on" : " with the setting off"));
        Stager::setDryRun(*f.model, c.setting);
        ASSERT_TRUE(f.waitFor([&] { return f.seen(QStringLiteral("results.selection.simulate"), true); }));
        QTest::qWait(30);
        f.click(QString::fromLatin1(c.button));
        ASSERT_TRUE(f.waitFor([&] { return f.seen(QStringLiteral("confirm.run"), true); }));
        QTest::qWait(30);
        EXPECT_EQ(f.seen(QStringLiteral("confirm.setting"), true), c.noticeShown);
        if (c.noticeShown) {
            EXPECT_EQ(f.text("confirm.setting"), QString::fromStdString(f.model->text(c.noticeKey)));
        }
        // Choosing the mode the setting had takes the notice away.
        f.click(c.setting ? QStringLiteral("confirm.mode.1") : QStringLiteral("confirm.mode.0"));
        EXPECT_EQ(f.model->settings()->dryRun(), c.setting);
        EXPECT_TRUE(f.waitFor([&] { return !f.shown(QStringLiteral("confirm.setting")); }));
        f.key(Qt::Key_Escape);
        ASSERT_TRUE(f.waitFor([&] {
            return f.find(QStringLiteral("confirm.run")) == nullptr ||
                   !f.shown(QStringLiteral("confirm.run"));
        }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The coverage card and the issues sheet read the area's current report: a report replaced while the
// card is open shows its own figures, and the sheet lists that report's issues.
TEST(ResultsViewTest, TheCoverageAndTheIssuesFollowTheCurrentReport) {
    ResultsFixture f;
    f.show("smart");
    f.click(QStringLiteral("results.coverage.toggle"));
    ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.seen(QStringLiteral("coverage.examined"), true); }));
    EXPECT_EQ(f.text(QStringLiteral("coverage.examined")), "1,200 files examined");
    EXPECT_FALSE(f.shown(QStringLiteral("coverage.manage")));
    EXPECT_FALSE(f.shown(QStringLiteral("results.coverage.issues")));

    ScanReport report = *f.model->results()->report();
    report.indexedFileCount = 900;
    report.accessDeniedCount = 2;
    report.issues = {ScanIssue::make("/srv/locked", "Permission denied"),
                     ScanIssue::make("/srv/gone", "file.missing")};
    Stager::setReport(*f.model, report);
    ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.shown(QStringLiteral("coverage.manage")); }));
    EXPECT_EQ(f.text(QStringLiteral("coverage.examined")), "900 files examined");
    EXPECT_EQ(f.text(QStringLiteral("coverage.denied")), "2 locations without permission");

    ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.shown(QStringLiteral("results.coverage.issues")); }));
    f.click(QStringLiteral("results.coverage.issues"));
    ASSERT_TRUE(ResultsFixture::waitFor([&] { return f.shown(QStringLiteral("issues.row.1")); }));
    EXPECT_EQ(f.text(QStringLiteral("issues.row.0.path")), "/srv/locked");
    EXPECT_EQ(f.text(QStringLiteral("issues.row.1.path")), "/srv/gone");
    EXPECT_EQ(f.find(QStringLiteral("issues.row.2")), nullptr);
}

} // namespace
} // namespace brivane::ui
