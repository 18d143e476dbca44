/*
 * Checks how much history is retained: retainedHistory returns the front part of the list it is
 * given, in the same order, bounded by 100 entries and by 200'000 record units in total. The units
 * of an entry are its cleanup results plus its authorized paths. history() builds lists from unit
 * counts, and the table test compares how many entries survive.
 */
#include "core/rules/OperationLimits.h"

#include <gtest/gtest.h>

namespace brivane {
namespace {

// An entry carrying `units` record units (a cleanup with that many results), or a scan entry for 0.
HistoryEntry entryWithUnits(std::int64_t units) {
    HistoryEntry entry{Uuid::random(), Date{0}, units > 0 ? "cleanup" : "scan", std::nullopt, std::nullopt};
    if (units > 0) {
        CleanupReport report;
        report.mode = CleanupMode::trash;
        report.results.resize(static_cast<std::size_t>(units));
        entry.cleanup = std::move(report);
    }
    return entry;
}

std::vector<HistoryEntry> history(std::initializer_list<std::int64_t> units) {
    std::vector<HistoryEntry> entries;
    for (std::int64_t u : units) {
        entries.push_back(entryWithUnits(u));
    }
    return entries;
}

TEST(OperationLimits, Constants) {
    EXPECT_EQ(OperationLimits::maximumSelectionFiles, 50'000);
    EXPECT_EQ(OperationLimits::maximumHistoryRecordUnits, 200'000);
}

TEST(OperationLimits, RetainedHistoryKeepsAPrefix) {
    struct Case {
        std::vector<HistoryEntry> entries;
        std::size_t kept;
    };
    std::vector<Case> cases;
    cases.push_back({{}, 0});
    cases.push_back({history({150'000, 50'000, 1}), 2});
    // The first entry that carries units is kept even when it alone exceeds the limit: 250'000
    // stays, and the 10 after it no longer fits.
    cases.push_back({history({250'000, 10}), 1});
    // Scans cost nothing, so the oversized entry is still the first with units; the next scan adds
    // 0 and stays, the 5 ends the list.
    cases.push_back({history({0, 0, 250'000, 0, 5}), 4});
    // The cut is final: 199'999 + 2 is over the limit, so the scan behind it is dropped too,
    // although it costs 0.
    cases.push_back({history({199'999, 0, 2, 0}), 2});
    cases.push_back({history({200'000, 0, 0}), 3});
    cases.push_back({history({100'000, 100'001}), 1});
    std::vector<HistoryEntry> scans(150, entryWithUnits(0));
    cases.push_back({scans, 100});
    std::vector<HistoryEntry> mixed(99, entryWithUnits(0));
    mixed.push_back(entryWithUnits(1));
    mixed.push_back(entryWithUnits(1));
    cases.push_back({mixed, 100});

    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto kept = OperationLimits::retainedHistory(cases[i].entries);
        ASSERT_EQ(kept.size(), cases[i].kept) << "case " << i;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            EXPECT_EQ(kept[k].id, cases[i].entries[k].id) << "case " << i << " keeps the input order";
        }
    }
}

TEST(OperationLimits, AuthorizedPathsCountAsUnits) {
    HistoryEntry first = entryWithUnits(10);
    first.cleanup->authorizedPaths = std::vector<FileUrl>(5, FileUrl::fromPath("/a"));
    EXPECT_EQ(first.recordUnits(), 15);
    // 15 + 199'986 = 200'001 is one over; the 199'985 below gives exactly 200'000, which still
    // fits.
    HistoryEntry second = entryWithUnits(199'986);
    EXPECT_EQ(OperationLimits::retainedHistory({first, second}).size(), 1u);
    second = entryWithUnits(199'985);
    EXPECT_EQ(OperationLimits::retainedHistory({first, second}).size(), 2u);
}

} // namespace
} // namespace brivane
