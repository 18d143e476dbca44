/*
 * Checks the text, button and size rules of the activity cards as reached through
 * ui/ActivityViews.h, with plain calls and fixed expected values. ActivityPresenterTest.cpp holds
 * the same expectations, so a changed key, width or rule has to be changed in both.
 */
#include "ui/ActivityViews.h"

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

TEST(ActivityViewsTest, ScanCardTextsByState) {
    struct Case {
        bool finishing, cancelling, paused;
        ScanActivityTexts texts;
    };
    // The rows with several flags set fix the precedence: with all three on, the finishing texts
    // are expected.
    const Case cases[] = {
        {false, false, false, {"ui.scan.title", "ui.scan.detail"}},
        {false, false, true, {"paused", "ui.scan.detail"}},
        {false, true, true, {"ui.stopping", "ui.scan.detail"}},   // stopping wins over paused
        {true, true, true, {"ui.loading.organizing", "ui.scan.organizing.detail"}},
        {true, false, false, {"ui.loading.organizing", "ui.scan.organizing.detail"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scanActivityTexts(c.finishing, c.cancelling, c.paused), c.texts)
            << c.finishing << c.cancelling << c.paused;
    }
}

TEST(ActivityViewsTest, ScanButtonsFollowTheWalk) {
    EXPECT_EQ(scanButtons(true, false), (ScanButtons{true, true}));
    EXPECT_EQ(scanButtons(true, true), (ScanButtons{true, false}));    // stopping: shown, disabled
    EXPECT_EQ(scanButtons(false, false), (ScanButtons{false, false})); // finishing: no buttons
}

TEST(ActivityViewsTest, SkeletonWidthsAndProgressTotals) {
    // The width alternates over the rows checked: 0 and 2 are wide, 1 is narrow.
    EXPECT_EQ(skeletonFirstBarWidth(0), 260);
    EXPECT_EQ(skeletonFirstBarWidth(1), 190);
    EXPECT_EQ(skeletonFirstBarWidth(2), 260);
    EXPECT_EQ(progressBarTotal(0), 1.0);
    EXPECT_EQ(progressBarTotal(1), 1.0);
    // A negative total gives the same 1.0 as an empty one.
    EXPECT_EQ(progressBarTotal(-3), 1.0);
    EXPECT_EQ(progressBarTotal(10), 10.0);
}

} // namespace
} // namespace brivane::ui
