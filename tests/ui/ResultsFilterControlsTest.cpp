// The filter controls and the empty list of the results browser in the real window at a real screen
// size: after every way the filter changes without the controls being touched, each control shows the
// filter's value; an empty list says why it is empty.
#include "ShellFixture.h"
#include "app/AppModel.h"
#include "core/index/ScanIndex.h"
#include "support/AppStager.h"
#include "ui/pages/results/ResultsBrowserState.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using platform::FileUrl;

// A scan of 60 large files under home/data, a few of them protected and copies of each other.
struct FilterFixture : testing::ShellFixture {
    // `withCopies`: the first ten files are five pairs of identical copies; `mode` is the scan's.
    explicit FilterFixture(bool withCopies = true, ScanMode mode = ScanMode::quick,
                           bool comparisonLimited = false)
        : ShellFixture("en", [] {
              // Only the index repository is set here and the other services keep their defaults.
              // The model needs it to read the SQLite catalog that the constructor body writes
              // below.
              app::AppServices services;
              services.indexRepository = std::make_shared<ScanIndexRepository>();
              return services;
          }) {
        // The base class is already built when this body runs, so its tree and model can be used
        // here.
        const std::string home = tree.path("home");
        const FileUrl indexURL = tree.url("catalog/index.sqlite3");
        std::vector<FileRecord> records;
        {
            // The inner block ends the index's life before the report carrying its URL reaches the
            // model, so the writer is gone by the time the results are read.
            ScanIndex index(indexURL, true);
            for (int i = 0; i < 60; ++i) {
                FileRecord r;
                // These paths exist as records only: this constructor writes no such files, so a
                // test that opens one has to create it first.
                r.url = FileUrl::fromPath(home + "/data/file-" + std::to_string(i) + ".bin");
                r.root = FileUrl::fromPath(home, true);
                r.identity.device = 1;
                // Distinct inodes, with one link each, make the records 60 separate files rather
                // than hard links to one.
                r.identity.inode = static_cast<std::uint64_t>(1000 + i);
                // Sizes fall as i grows, which fixes the order by size: file-0 has 209,715,200 +
                // 60,000 = 209,775,200 bytes and file-59 has 209,716,200. All stay above the large
                // page's floor of 100 MiB, so no file drops out there.
                r.identity.size = std::int64_t{200} * 1'048'576 + (60 - i) * 1000;
                r.identity.allocated = std::int64_t{200} * 1'048'576 + (60 - i) * 4096;
                r.identity.modifiedSeconds = 1'700'000'000 - i;
                r.identity.links = 1;
                r.identity.mode = S_IFREG | 0644;
                r.category = FileCategory::largeFiles;
                // Files 0, 7, 14 and so on up to 56 are protected, nine in all; the other 51 are
                // marked for review, which leaves rows for the risk choice made in
                // chooseEverything.
                r.risk = i % 7 == 0 ? RiskLevel::protected_ : RiskLevel::review;
                r.ruleID = "large-file-review-v1";
                r.explanationKey = "reason.large";
                r.confidence = EvidenceConfidence::contextual;
                if (withCopies && i < 10) {
                    // Integer division pairs neighbours: files 0 and 1 get group-0, files 8 and 9
                    // get group-4. Without copies no record has a group, and the duplicates page
                    // is empty.
                    r.duplicateGroup = "group-" + std::to_string(i / 2);
                }
                index.insert(r);
                records.push_back(r);
            }
            index.finish();
        }
        Stager::setInitializing(*model, false);
        ScanReport report;
        report.roots = {ScanRoot{FileUrl::fromPath(home, true)}};
        report.files = records;
        report.indexURL = indexURL;
        // Must equal the number of records inserted above; change it together with the loop bound.
        report.indexedFileCount = 60;
        report.mode = mode;
        report.duplicateComparisonLimited = comparisonLimited;
        Stager::setReport(*model, report);
        // The window can be null if the shell did not come up, and the constructor must not
        // dereference it then.
        if (window != nullptr) {
            window->resize(1220, 820);
        }
    }

    // Looked up afresh on each call. The result is null while the view is absent or its property
    // holds another type, so callers check it or wait for it first.
    ResultsBrowserState* state() const {
        QObject* view = find(QStringLiteral("results.view"));
        return view ? qobject_cast<ResultsBrowserState*>(view->property("browserState").value<QObject*>())
                    : nullptr;
    }
    // A failed ASSERT leaves only this function; the calling test carries on after it.
    void show(const char* page) {
        model->navigate(QString::fromLatin1(page));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The null check comes first because the page may not exist yet. Rows and total
                // finish separately, so both flags are awaited. An empty result is accepted, which
                // the empty duplicates page relies on.
                return state() != nullptr && !model->results()->loadingResults() &&
                       !model->results()->countingResults();
            },
            5000));
    }
    // Clicks an item once a person can see it.
    void press(const QString& name) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen(name); }, 2000)) << name.toStdString();
        QTest::qWait(20);
        click(name);
    }
    // Chooses the next entry of a pop-up picker with the keyboard, as a person would.
    void chooseNext(const QString& name) {
        QQuickItem* picker = item(name);
        ASSERT_NE(picker, nullptr) << name.toStdString();
        // The key goes to whichever item has focus, so the picker must take it first. Down then
        // moves the closed picker on by one entry.
        picker->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Down);
        QCoreApplication::processEvents();
    }
};

// The text of the entry of `options` (a list of {value, text}) whose value is `value`.
QString optionText(const QVariant& options, const QVariant& value) {
    for (const QVariant& entry : options.toList()) {
        const QVariantMap option = entry.toMap();
        if (option.value("value") == value) {
            return option.value("text").toString();
        }
    }
    // A visible marker instead of an empty string: a value missing from the options then fails the
    // comparison rather than matching a control that shows nothing.
    return QStringLiteral("<no option>");
}

// What each control shows, against the text of the state's value: the pop-up pickers' shown text, and
// the one segment of the risk selector drawn as chosen.
void expectControlsShowTheFilter(const FilterFixture& f, const std::string& when) {
    SCOPED_TRACE(when);
    ResultsBrowserState* state = f.state();
    ASSERT_NE(state, nullptr);
    // The options and member names are read as properties of the state at run time. A misspelt one
    // compiles, and shows up as "<no option>" in the failure.
    const struct {
        const char* name;
        const char* options;
        const char* member;
    } pickers[] = {
        {"results.filter.age", "ageOptions", "unusedDays"},
        {"results.filter.category", "categoryOptions", "category"},
        {"results.filter.kind", "kindOptions", "kind"},
        {"results.filter.size", "sizeOptions", "minimumSize"},
        {"results.filter.location", "locationOptions", "location"},
    };
    for (const auto& picker : pickers) {
        const QString name = QString::fromLatin1(picker.name);
        EXPECT_TRUE(f.seen(name)) << picker.name;
        const QString expected = optionText(state->property(picker.options), state->property(picker.member));
        EXPECT_EQ(f.item(name)->property("displayText").toString(), expected) << picker.name;
    }
    const QString risk = optionText(state->property("riskOptions"), state->property("risk"));
    QStringList chosen;
    // All four segments are examined and every selected one is collected, so the comparison below
    // fails when none or two are drawn as chosen, not only when the wrong one is.
    for (int i = 0; i < 4; ++i) {
        QQuickItem* segment = f.item(QStringLiteral("results.filter.risk.%1").arg(i));
        ASSERT_NE(segment, nullptr);
        EXPECT_TRUE(f.seen(segment->objectName()));
        if (segment->property("selected").toBool()) {
            chosen << segment->property("modelData").toMap().value("text").toString();
        }
    }
    EXPECT_EQ(chosen, QStringList{risk});
}

// Chooses a value in every control through the controls themselves.
void chooseEverything(FilterFixture& f) {
    ResultsBrowserState* state = f.state();
    ASSERT_NE(state, nullptr);
    state->setAdvancedFilters(true);
    // chooseNext does not wait for its picker, so the advanced filters must be on screen before
    // the loop starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.seen(QStringLiteral("results.filter.location")); }, 2000));
    f.press(QStringLiteral("results.filter.risk.2"));
    for (const char* name : {"results.filter.age", "results.filter.category", "results.filter.kind",
                             "results.filter.size", "results.filter.location"}) {
        f.chooseNext(QString::fromLatin1(name));
    }
    // Proves that all six values left their defaults. Otherwise a later change that should clear
    // them could pass without having done anything.
    EXPECT_EQ(state->risk().toStdString(), "review");
    EXPECT_GT(state->unusedDays(), 0);
    EXPECT_NE(state->category().toStdString(), "all");
    EXPECT_NE(state->kind().toStdString(), "all");
    EXPECT_GT(state->minimumSize(), 0);
    EXPECT_NE(state->location().toStdString(), "all");
    expectControlsShowTheFilter(f, "after choosing through the controls");
}

TEST(ResultsFilterControls, EveryControlShowsTheFilterAfterItChangesElsewhere) {
    const struct {
        const char* name;
        const char* page;
        std::function<void(FilterFixture&)> change;
        int filtersLeft;
    } cases[] = {
        {"Clear filters", "large", [](FilterFixture& f) { f.press(QStringLiteral("results.filters.reset")); },
         0},
        {"a chip's clear", "large",
         [](FilterFixture& f) {
             // Only the category goes back to "all". Six filters were set, so five remain, and the
             // kind stands for those that must survive.
             f.press(QStringLiteral("results.chip.category"));
             EXPECT_EQ(f.state()->category().toStdString(), "all");
             EXPECT_NE(f.state()->kind().toStdString(), "all");
         },
         5},
        {"a switch to another result page", "large",
         [](FilterFixture& f) {
             f.model->navigate(QStringLiteral("duplicates"));
             QCoreApplication::processEvents();
         },
         0},
        {"an opportunity opened", "large",
         [](FilterFixture& f) {
             CleanupOpportunity opportunity;
             opportunity.descriptor.id = "00112233445566778899aabb";
             f.model->results()->openOpportunity(opportunity);
             QCoreApplication::processEvents();
         },
         0},
        {"Cleanup suggestions, then Explore files", "smart",
         [](FilterFixture& f) {
             // Each switch is awaited before the next press. The round trip has to end in the file
             // browser, where the filter controls are checked.
             f.press(QStringLiteral("results.mode.suggestions"));
             ASSERT_TRUE(QTest::qWaitFor([&] { return f.state()->guided(); }, 2000));
             f.press(QStringLiteral("results.mode.explore"));
             ASSERT_TRUE(QTest::qWaitFor([&] { return !f.state()->guided(); }, 2000));
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so no filter or page carries over from the one before.
        FilterFixture f;
        f.show(c.page);
        // The smart page opens on its suggestions, so the file browser must be chosen before any
        // filter can be set.
        if (std::string(c.page) == "smart") {
            f.press(QStringLiteral("results.mode.explore"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !f.state()->guided(); }, 2000));
        }
        chooseEverything(f);
        c.change(f);
        EXPECT_EQ(f.state()->activeFilterCount(), c.filtersLeft);
        // The check below expects every control to be visible, and some changes switch the page or
        // mode, so the last picker is awaited again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.seen(QStringLiteral("results.filter.location")); }, 2000));
        QTest::qWait(20);
        expectControlsShowTheFilter(f, c.name);
    }
}

TEST(ResultsFilterControls, AnEmptyDuplicatesPageSaysWhatTheScanDidAboutDuplicates) {
    // The detail depends on the scan: a quick one compared no contents, a limited deep one may
    // have missed copies, and a complete deep one needs no explanation. A search changes the title
    // too and offers the reset button.
    const struct {
        const char* name;
        ScanMode mode;
        bool limited;
        const char* query;
        const char* title;
        const char* detail;
        bool reset;
    } cases[] = {
        {"a quick scan, nothing filtered", ScanMode::quick, false, "",
         "No verified duplicates were found in this scan.",
         "This scan did not compare file contents. Only a deep scan, which compares files of the same size "
         "byte for "
         "byte, finds duplicates.",
         false},
        {"a deep scan that reached its limit", ScanMode::deep, true, "",
         "No verified duplicates were found in this scan.",
         "The duplicate comparison reached its limit. More copies may remain uncompared.", false},
        {"a deep scan", ScanMode::deep, false, "", "No verified duplicates were found in this scan.", "",
         false},
        {"a search that matches nothing", ScanMode::quick, false, "nothing-like-this",
         "No matches for these filters",
         "Remove a filter or search another name. This does not mean the disk is empty.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built without copies, so the page is empty even before a query is set.
        FilterFixture f(false, c.mode, c.limited);
        f.show("duplicates");
        // The first three cases set the empty query the state already holds, which starts no
        // reload.
        f.state()->setQuery(QString::fromLatin1(c.query));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !f.model->results()->loadingResults() && !f.model->results()->countingResults() &&
                       f.seen(QStringLiteral("results.noMatches.state"));
            },
            5000));
        QQuickItem* empty = f.item(QStringLiteral("results.noMatches.state"));
        EXPECT_EQ(empty->property("title").toString().toStdString(), c.title);
        EXPECT_EQ(empty->property("subtitle").toString().toStdString(), c.detail);
        // Checked both ways: the button must also be absent when there is no filter to remove.
        EXPECT_EQ(f.seen(QStringLiteral("results.noMatches.reset")), c.reset);
    }
}

} // namespace
} // namespace brivane::ui
