/*
 * Checks the rules that pick the texts, buttons and sizes of the activity cards by calling the
 * functions directly, without a window or a model. Most of the rules are about precedence between
 * states, so the cases stand in tables and a failure prints the inputs of its row. Titles are
 * compared as text keys, not as translated words.
 */
#include "ui/kit/ActivityPresenter.h"

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

TEST(ActivityPresenterTest, ScanCardTextsByState) {
    struct Case {
        bool finishing, cancelling, paused;
        ScanActivityTexts texts;
    };
    // Finishing wins over cancelling, and cancelling over paused. The detail text changes only
    // with finishing: a paused or stopping scan keeps "ui.scan.detail".
    const Case cases[] = {
        {false, false, false, {"ui.scan.title", "ui.scan.detail"}},
        {false, false, true, {"paused", "ui.scan.detail"}},
        {false, true, true, {"ui.stopping", "ui.scan.detail"}}, // stopping wins over paused
        {true, true, true, {"ui.loading.organizing", "ui.scan.organizing.detail"}},
        {true, false, false, {"ui.loading.organizing", "ui.scan.organizing.detail"}},
    };
    for (const auto& c : cases) {
        // The flags print as digits: 011 is the row that is cancelling and paused but not
        // finishing.
        EXPECT_EQ(scanActivityTexts(c.finishing, c.cancelling, c.paused), c.texts)
            << c.finishing << c.cancelling << c.paused;
    }
}

TEST(ActivityPresenterTest, ScanButtonsFollowTheWalk) {
    // The result holds whether the buttons are shown, then whether they are enabled.
    EXPECT_EQ(scanButtons(true, false), (ScanButtons{true, true}));
    EXPECT_EQ(scanButtons(true, true), (ScanButtons{true, false}));    // stopping: shown, disabled
    EXPECT_EQ(scanButtons(false, false), (ScanButtons{false, false})); // finishing: no buttons
}

TEST(ActivityPresenterTest, SkeletonWidthsAndProgressTotals) {
    EXPECT_EQ(skeletonFirstBarWidth(0), 260);
    EXPECT_EQ(skeletonFirstBarWidth(1), 190);
    EXPECT_EQ(skeletonFirstBarWidth(2), 260);
    // A total below 1 is raised to 1.0, so a progress share is not divided by zero or by a
    // negative number.
    EXPECT_EQ(progressBarTotal(0), 1.0);
    EXPECT_EQ(progressBarTotal(1), 1.0);
    EXPECT_EQ(progressBarTotal(-3), 1.0);
    EXPECT_EQ(progressBarTotal(10), 10.0);
}

TEST(ActivityPresenterTest, ACleanupsProgressTitleSaysItsStep) {
    // The keys come back with their placeholders, so that the test sees what was filled in.
    const auto lookUp = [](const QString& key) {
        // Only the check step has placeholders to fill; any other key comes back unchanged, so the
        // expected titles below are the keys themselves.
        return key == "cleanup.step.check" ? QStringLiteral("file %1 of %2") : key;
    };
    struct Case {
        QString step;
        bool cancelling;
        std::int64_t completed;
        std::int64_t total;
        QString title;
    };
    // The number is completed + 1, capped at the total: 0 done gives 1, 11 of 12 gives 12, and 12
    // of 12 stays 12. A total of 0 counts as 1. Cancelling wins over the step, and an empty or
    // unknown step falls back to the general title.
    const Case cases[] = {
        {"cleanup.step.record", false, 0, 12, "cleanup.step.record"},
        {"cleanup.step.read", false, 0, 12, "cleanup.step.read"},
        // The file being checked: the first before any is done, never beyond the total.
        {"cleanup.step.check", false, 0, 12, "file 1 of 12"},
        {"cleanup.step.check", false, 11, 12, "file 12 of 12"},
        {"cleanup.step.check", false, 12, 12, "file 12 of 12"},
        {"cleanup.step.check", false, 0, 0, "file 1 of 1"},
        {"cleanup.step.check", true, 3, 12, "ui.stopping"},
        {"", false, 0, 12, "cleanup.progress"},
        {"something else", false, 0, 12, "cleanup.progress"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanupProgressTitle(c.step, c.cancelling, c.completed, c.total, lookUp), c.title)
            << c.step.toStdString() << " " << c.completed << "/" << c.total;
    }
}

} // namespace
} // namespace brivane::ui
