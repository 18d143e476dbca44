/*
 * Tests the rules behind the results browser without any window. The user's choices
 * (FilterMembers) and the page's surroundings (ModelInputs) go in; out come the filter to query
 * with, the options of the pickers, and the texts of headers, chips, pager and rows. Languages and
 * locales are passed in explicitly, so the expected strings don't depend on the machine. Several
 * tests tie functions together, such as the active filter count with its label, or the opportunity
 * filter with the filter the browser builds.
 */
#include "ui/pages/results/ResultsBrowserState.h"

#include "app/Localization.h"
#include "support/TempTree.h"
#include "ui/pages/results/ResultsViewRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace brivane::ui {
namespace {

using app::AppPage;
using results::FilterMembers;
using results::ModelInputs;

const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale spanish(QLocale::Spanish, QLocale::Spain);
// These translators read the real text table in a fixed language, so the tests also notice a
// changed or missing text.
const results::Translate en = [](std::string_view key) { return app::Localization::text(key, "en"); };
const results::Translate es = [](std::string_view key) { return app::Localization::text(key, "es"); };
// The limits count in binary megabytes while the texts use decimal units: 100 x 1,048,576 is
// 104,857,600 bytes, shown as "104.9 MB".
constexpr std::int64_t mb = 1'048'576;

// Inputs for one page with everything else left at its default. The large-file floor is given in
// megabytes, unlike the sizes in the filter, which are bytes.
ModelInputs on(AppPage page, std::int64_t largeMB = 100) {
    ModelInputs inputs;
    inputs.page = page;
    inputs.largeFileMinimumMB = largeMB;
    return inputs;
}

// Size and allocated size are set alike, so a test can't tell from such a record which of them was
// used. A group of nullopt means the file isn't a known duplicate.
FileRecord record(std::string path, std::int64_t allocated, std::optional<std::string> group = std::nullopt,
                  RiskLevel risk = RiskLevel::review) {
    FileRecord r;
    r.url = platform::FileUrl::fromPath(path);
    r.identity.allocated = allocated;
    r.identity.size = allocated;
    r.duplicateGroup = std::move(group);
    r.risk = risk;
    return r;
}

// Sets every member to a value that differs from its default and checks that each arrives in the
// filter, turned from raw text into its enum where there is one.
TEST(ResultsBrowserStateTest, FilterFromEveryControl) {
    FilterMembers members;
    members.query = " ";
    members.risk = "review";
    members.category = "largeFiles";
    members.kind = "video";
    members.minimumSize = 10 * mb;
    members.unusedDays = 365;
    members.location = "/home/al/Downloads";
    ModelInputs inputs = on(AppPage::smart);
    inputs.opportunityID = "0123456789abcdef01234567";
    // The setting says what to show and the filter what to hide, so false here becomes hideHidden
    // true below.
    inputs.showHiddenResults = false;

    const ResultFilter filter = results::buildFilter(members, inputs);
    EXPECT_EQ(filter.query, " "); // sent exactly as typed
    EXPECT_TRUE(filter.sortByAllocated);
    EXPECT_EQ(filter.risk, RiskLevel::review);
    EXPECT_EQ(filter.category, FileCategory::largeFiles);
    EXPECT_EQ(filter.kind, FileKind::video);
    EXPECT_EQ(filter.minimumSize, 10 * mb);
    EXPECT_EQ(filter.location, "/home/al/Downloads");
    EXPECT_FALSE(filter.duplicatesOnly);
    EXPECT_EQ(filter.opportunityID, "0123456789abcdef01234567");
    EXPECT_EQ(filter.unusedDays, 365);
    EXPECT_TRUE(filter.hideHidden);
    // Seven members are set and each counts once, the single space in the query included. The
    // opportunity and the hidden-files setting aren't members and don't count.
    EXPECT_EQ(results::activeFilterCount(members), 7);

    // The defaults restrict nothing; a text that is no raw value restricts nothing either but counts.
    const ResultFilter none = results::buildFilter(FilterMembers{}, on(AppPage::smart));
    EXPECT_EQ(none.risk, std::nullopt);
    EXPECT_EQ(none.location, std::nullopt);
    EXPECT_FALSE(none.hideHidden);
    FilterMembers odd;
    // The raw values are matched with their case: "assisted" is used as a risk elsewhere,
    // "Assisted" is not recognised.
    odd.risk = "Assisted";
    odd.category = "everything";
    EXPECT_EQ(results::buildFilter(odd, on(AppPage::smart)).risk, std::nullopt);
    EXPECT_EQ(results::buildFilter(odd, on(AppPage::smart)).category, std::nullopt);
    EXPECT_EQ(results::activeFilterCount(odd), 2);
}

// The large-files page enforces a floor under the chosen minimum size, and the duplicates page
// restricts to duplicates. The table gives the chosen size in bytes and the floor in megabytes.
TEST(ResultsBrowserStateTest, PageRulesOfTheSizeFloorAndDuplicates) {
    struct Case {
        AppPage page;
        std::int64_t chosen;
        std::int64_t largeMB;
        std::int64_t expected;
        bool duplicatesOnly;
    };
    constexpr auto maxInt = std::numeric_limits<std::int64_t>::max();
    // The maximum is 2^63 - 1, so maxInt / mb + 1 equals 2^43, and times 2^20 that is 2^63: the
    // smallest count whose product no longer fits. It has to give the maximum and not wrap round
    // to a negative size. A floor of -5 becomes 0.
    const Case cases[] = {
        {AppPage::large, 0, 100, 104'857'600, false},
        {AppPage::large, 10'737'418'240, 100, 10'737'418'240, false},
        {AppPage::large, 10 * mb, 100, 100 * mb, false}, // the picker can only raise the floor
        {AppPage::large, 0, maxInt / 2, maxInt, false},  // a huge stored value saturates
        {AppPage::large, 0, maxInt / mb + 1, maxInt, false},
        {AppPage::large, 0, -5, 0, false},
        {AppPage::smart, 0, 100, 0, false},
        {AppPage::smart, -3, 100, 0, false}, // a negative value is raised to 0
        {AppPage::duplicates, 0, 5120, 0, true},
        {AppPage::duplicates, 100 * mb, 5120, 100 * mb, true},
    };
    for (const auto& c : cases) {
        FilterMembers members;
        members.minimumSize = c.chosen;
        const ResultFilter filter = results::buildFilter(members, on(c.page, c.largeMB));
        // Page and floor are added to the message to tell the cases apart.
        EXPECT_EQ(filter.minimumSize, c.expected) << static_cast<int>(c.page) << " " << c.largeMB;
        EXPECT_EQ(filter.duplicatesOnly, c.duplicatesOnly);
    }
    EXPECT_EQ(results::largeFileFloorBytes(std::numeric_limits<std::int64_t>::max()), maxInt);
}

// Guided mode needs all of these at once: the smart page, a true last argument, no active filter
// and no opened opportunity. Each negative check breaks one of them.
TEST(ResultsBrowserStateTest, GuidedModeAndOpportunityFilter) {
    FilterMembers none;
    FilterMembers searching;
    searching.query = "a";
    ModelInputs opportunity = on(AppPage::smart);
    opportunity.opportunityID = "abc";
    EXPECT_TRUE(results::guided(none, on(AppPage::smart), true));
    EXPECT_FALSE(results::guided(none, on(AppPage::smart), false));
    EXPECT_FALSE(results::guided(searching, on(AppPage::smart), true));
    EXPECT_FALSE(results::guided(none, opportunity, true)); // no filter active, yet not guided
    EXPECT_FALSE(results::guided(none, on(AppPage::large), true));
    EXPECT_FALSE(results::guided(none, on(AppPage::duplicates), true));

    // Opening an opportunity loads exactly the filter the browser then computes for it, so the
    // browser's own reload asks for the same rows and nothing else is shown in between.
    for (const bool showHidden : {true, false}) {
        ModelInputs inputs = on(AppPage::smart);
        inputs.opportunityID = "abc";
        inputs.showHiddenResults = showHidden;
        EXPECT_EQ(results::opportunityFilter("abc", showHidden),
                  results::buildFilter(FilterMembers{}, inputs));
        // Even with hidden files shown, the filter isn't the default one, since it still carries
        // the opportunity's ID.
        EXPECT_NE(results::opportunityFilter("abc", showHidden), ResultFilter{});
    }
}

// Each picker has fixed steps that are adjusted to the current state: a stored age is added, sizes
// below the page's floor are dropped, and places are offered by what exists.
TEST(ResultsBrowserStateTest, PickerOptions) {
    using Days = std::vector<std::int64_t>;
    // 365 is already a step, so the list stays as it is. Other positive values, such as 400 and 30
    // below, are inserted in ascending order.
    EXPECT_EQ(results::ageOptions(365), (Days{0, 90, 180, 365, 730}));
    EXPECT_EQ(results::ageOptions(400), (Days{0, 90, 180, 365, 400, 730}));
    EXPECT_EQ(results::ageOptions(30), (Days{0, 30, 90, 180, 365, 730}));
    EXPECT_EQ(results::ageOptions(0), (Days{0, 90, 180, 365, 730}));  // no second "All"
    EXPECT_EQ(results::ageOptions(-5), (Days{0, 90, 180, 365, 730})); // no "-5 days"
    EXPECT_EQ(results::ageOptionList(365, en)[3].text, "365 days");
    EXPECT_EQ(results::ageOptionList(365, en)[0].text, "All");

    // The option's value is a QVariant; this pulls out the numbers so that whole lists can be
    // compared.
    auto values = [](const std::vector<results::Option>& options) {
        std::vector<std::int64_t> list;
        for (const auto& option : options) {
            list.push_back(option.value.toLongLong());
        }
        return list;
    };
    EXPECT_EQ(values(results::sizeOptions(AppPage::smart, 100, en, english)),
              (Days{0, 10 * mb, 100 * mb, 1024 * mb, 10240 * mb}));
    EXPECT_EQ(results::sizeOptions(AppPage::smart, 100, en, english)[0].text, "All");
    // Index 2 is the 100 MB step, 104,857,600 bytes, rounded to one decimal.
    EXPECT_EQ(results::sizeOptions(AppPage::smart, 100, en, english)[2].text,
              QString::fromUtf8("≥ 104.9 MB"));
    // With a floor of 100 MB the 10 MB and 100 MB steps go, as choosing them would change nothing.
    // A step equal to the floor is dropped as well: at 1024 MB the 1024 MB step disappears.
    EXPECT_EQ(values(results::sizeOptions(AppPage::large, 100, en, english)),
              (Days{0, 1024 * mb, 10240 * mb}));
    EXPECT_EQ(values(results::sizeOptions(AppPage::large, 1024, en, english)), (Days{0, 10240 * mb}));
    // On this page the entry with value 0 names the floor instead of "All", because the floor
    // applies even when nothing is chosen: 1024 x 1,048,576 is 1,073,741,824 bytes.
    EXPECT_EQ(results::sizeOptions(AppPage::large, 1024, en, english)[0].text,
              QString::fromUtf8("≥ 1.07 GB"));
    // The floor saturates at the largest integer, above every step, so only the first entry is
    // left.
    EXPECT_EQ(
        results::sizeOptions(AppPage::large, std::numeric_limits<std::int64_t>::max(), en, english).size(),
        1u);

    const auto categories = results::categoryOptions(en);
    ASSERT_EQ(categories.size(), 11u);
    EXPECT_EQ(categories[5].value.toString(), "largeFiles");
    EXPECT_EQ(categories[5].text, "Large files");
    EXPECT_EQ(results::kindOptions(en)[5].text, QString::fromStdString(en("kind.archive")));
    EXPECT_EQ(results::riskOptions(en)[1].text, "Recommended for cleanup");

    using Paths = std::vector<std::string>;
    // A machine with every macOS place offers them all beside the Linux ones.
    const auto everywhere = [](const std::string&) { return true; };
    // Standard places, the given extra paths and the currently chosen location are merged, sorted
    // and freed of duplicates: Downloads is both standard and given, yet listed once. The last
    // argument replaces the lookup on disk.
    const Paths options = results::locationOptions("/home/al", {"/srv/data", "/home/al/Downloads"},
                                                   "/mnt/photos/2021", everywhere);
    EXPECT_EQ(options,
              (Paths{"/Applications", "/Library", "/System", "/home/al", "/home/al/.cache",
                     "/home/al/.config", "/home/al/.local/share", "/home/al/.npm", "/home/al/Desktop",
                     "/home/al/Documents", "/home/al/Downloads", "/home/al/Library", "/mnt/photos/2021",
                     "/opt", "/private", "/srv/data", "/usr", "/var"}));
    // Where none of them exists, none is offered; one that exists is.
    const auto onlyLibrary = [](const std::string& path) { return path == "/Library"; };
    // The lookup only decides about /Applications, /Library, /System, /private and the home's
    // Library. The remaining places, such as /opt or the home's .cache, are offered although this
    // lookup answers false for them.
    EXPECT_EQ(results::locationOptions("/home/al", {}, std::nullopt, onlyLibrary),
              (Paths{"/Library", "/home/al", "/home/al/.cache", "/home/al/.config", "/home/al/.local/share",
                     "/home/al/.npm", "/home/al/Desktop", "/home/al/Documents", "/home/al/Downloads", "/opt",
                     "/usr", "/var"}));
    // The real lookup, on a fixture home: its Library is offered only once it exists.
    test::TempTree tree;
    tree.folder("home");
    const std::string home = tree.path("home");
    // Without the fourth argument the function looks at the real file system, hence the temporary
    // home.
    const auto without = results::locationOptions(home, {}, std::nullopt);
    EXPECT_EQ(std::count(without.begin(), without.end(), home + "/Library"), 0);
    tree.folder("home/Library");
    const auto with = results::locationOptions(home, {}, std::nullopt);
    EXPECT_EQ(std::count(with.begin(), with.end(), home + "/Library"), 1);
}

// Chips show active filters that can be removed one at a time; the label counts all active
// filters, those without a chip included.
TEST(ResultsBrowserStateTest, ChipsAndTheFiltersLabel) {
    FilterMembers members;
    EXPECT_TRUE(results::chips(members, en, english).empty());
    members.query = "x";
    members.risk = "assisted";
    EXPECT_TRUE(results::chips(members, en, english).empty()); // search and risk have no chips
    // Search and risk are set, so the label says 2 although the list of chips is empty.
    EXPECT_EQ(results::filtersLabel(results::activeFilterCount(members), en), "Filters (2)");
    EXPECT_EQ(results::filtersLabel(0, en), "Filters");

    members.category = "largeFiles";
    members.kind = "image";
    members.minimumSize = 1024 * mb;
    members.location = "/mnt/photos/2021";
    members.unusedDays = 365;
    const auto chips = results::chips(members, en, english);
    // Seven filters are active by now and five of them have chips, in a fixed order. The checks
    // below rely on that order.
    ASSERT_EQ(chips.size(), 5u);
    EXPECT_EQ(chips[0], (results::Chip{"category", "Large files"}));
    EXPECT_EQ(chips[1], (results::Chip{"kind", "Images"}));
    EXPECT_EQ(chips[2], (results::Chip{"minimumSize", QString::fromUtf8("≥ 1.07 GB")}));
    // A location chip shows just the last part of the path.
    EXPECT_EQ(chips[3], (results::Chip{"location", "2021"}));
    EXPECT_EQ(chips[4], (results::Chip{"unusedDays", "No recorded access for 365 days"}));
    members.category = "nonsense";
    // An unknown category still gets a chip, titled like the category "other", so the user can see
    // and clear a filter that counts as active.
    EXPECT_EQ(results::chips(members, en, english)[0].title, "Other files");

    // A chip clears its own member only.
    FilterMembers cleared = members;
    results::clearChip(cleared, "kind");
    EXPECT_EQ(cleared.kind, "all");
    EXPECT_EQ(cleared.location, members.location);
    EXPECT_EQ(cleared.unusedDays, 365);
    // The query has no chip, so its name clears nothing.
    results::clearChip(cleared, "query");
    EXPECT_EQ(cleared.query, "x");
}

// Headings depend on the page, unless an opportunity is open; then its title and figures take
// their place.
TEST(ResultsBrowserStateTest, HeaderTexts) {
    EXPECT_EQ(results::heading(AppPage::large, std::nullopt, 100, en, english),
              (results::Heading{"Large files", "Files using at least 104.9 MB on disk, largest first."}));
    EXPECT_EQ(results::heading(AppPage::smart, std::nullopt, 100, en, english).title, "Smart cleanup");
    EXPECT_EQ(results::heading(AppPage::duplicates, std::nullopt, 100, en, english).subtitle,
              QString::fromStdString(en("duplicate.note")));
    // The floor saturates at 9,223,372,036,854,775,807 bytes, which reads as 9.22 EB and not as a
    // negative size.
    EXPECT_EQ(
        results::heading(AppPage::large, std::nullopt, std::numeric_limits<std::int64_t>::max(), en, english)
            .subtitle,
        "Files using at least 9.22 EB on disk, largest first.");

    CleanupOpportunity opportunity;
    opportunity.descriptor.titleKey = "opportunity.duplicates";
    // One file selects the singular wording; the 12,345 further down selects the plural.
    opportunity.files = 1;
    opportunity.allocatedEstimate = 2'000'000;
    EXPECT_EQ(results::heading(AppPage::smart, opportunity, 100, en, english),
              (results::Heading{"Identical file copies", QString::fromUtf8("1 file · 2 MB")}));
    opportunity.files = 12'345;
    // Spanish writes the group separator as a point. The opportunity's figures are used on the
    // large-files page too.
    EXPECT_EQ(results::heading(AppPage::large, opportunity, 100, es, spanish).subtitle,
              QString::fromUtf8("12.345 archivos · 2 MB"));

    // The limit of 50,000 is inclusive: a group of exactly that size can be selected whole, and
    // one file more changes the label.
    EXPECT_EQ(results::selectGroupLabel(50'000, en), "Select complete group");
    EXPECT_EQ(results::selectGroupLabel(50'001, en), "Select up to 50,000");
}

TEST(ResultsBrowserStateTest, CountLinePagerAndSelectionSummary) {
    // One is the only count with a wording of its own; 0 takes the general form.
    EXPECT_EQ(results::countLine(1, en, english), "1 file found");
    EXPECT_EQ(results::countLine(0, en, english), "0 matching files");
    EXPECT_EQ(results::countLine(12'345, en, english), "12,345 matching files");

    // A page holds 500 rows, so the pager is needed from 501 on. A true last argument shows it
    // even for 10 rows, and a true first argument hides it whatever the rest says.
    EXPECT_FALSE(results::pagerShown(false, 500, false));
    EXPECT_TRUE(results::pagerShown(false, 501, false));
    EXPECT_TRUE(results::pagerShown(false, 10, true));
    EXPECT_FALSE(results::pagerShown(true, 5000, true));

    // The en dash used in number ranges, kept apart so that it isn't mistaken for a hyphen in the
    // strings below.
    const QString dash(QChar(0x2013));
    // The arguments are offset, rows on the page and total. The range runs from offset + 1 to
    // offset + rows: 1000 and 234 give 1,001 to 1,234.
    EXPECT_EQ(results::rangeText(0, 500, 1234, en, english), "1" + dash + "500 of 1,234");
    EXPECT_EQ(results::rangeText(1000, 234, 1234, en, english), "1,001" + dash + "1,234 of 1,234");
    // An empty page reads 0 to 0; adding 1 to the offset here would give the nonsense range 1 to
    // 0.
    EXPECT_EQ(results::rangeText(0, 0, 0, en, english), "0" + dash + "0 of 0");
    // Qt's Spanish locale groups digits only from five on, so 1000 stays plain while 12.345 gets
    // its point.
    EXPECT_EQ(results::rangeText(500, 500, 12'345, es, spanish), "501" + dash + "1000 de 12.345");
    // While the total is counted: the rows shown, and an ellipsis for the total.
    EXPECT_EQ(results::rangeText(500, 500, std::nullopt, en, english), "501" + dash + "1,000 of \u2026");
    EXPECT_EQ(results::rangeText(0, 0, std::nullopt, en, english), "0" + dash + "0 of \u2026");
    // What is known of a total still counted: a full page may have more after it.
    EXPECT_EQ(results::totalAtLeast(0, 500), 501);
    // A page that isn't full is the last one, so 500 + 120 is the exact total and nothing is
    // added.
    EXPECT_EQ(results::totalAtLeast(500, 120), 620);
    EXPECT_EQ(results::totalAtLeast(0, 0), 0);
    // The next page exists while offset plus rows stays below the total: 1000 + 234 reaches 1234,
    // 500 + 500 doesn't.
    EXPECT_FALSE(results::hasNextPage(1000, 234, 1234));
    EXPECT_TRUE(results::hasNextPage(500, 500, 1234));
    EXPECT_EQ(results::previousOffset(500), 0);
    // Going back takes off one page of 500 but stops at 0, so an offset of 300 doesn't become
    // -200.
    EXPECT_EQ(results::previousOffset(300), 0);
    EXPECT_EQ(results::previousOffset(1500), 1000);

    // With nothing selected the line gives a hint instead of reporting zero files.
    EXPECT_EQ(results::selectionSummary(0, 0, en, english), "Choose a suggestion and review its files");
    EXPECT_EQ(results::selectionSummary(1, 2'000'000, en, english), QString::fromUtf8("1 selected · 2 MB"));
    EXPECT_EQ(results::selectionSummary(50'000, 3'000'000'000, en, english),
              QString::fromUtf8("50,000 selected · 3 GB"));
}

// Groups the rows of one page by duplicate group and orders the groups by the space they take
// together. The rows are indexes into the page, so the records aren't repeated.
TEST(ResultsBrowserStateTest, DuplicateGroupsOfAPage) {
    const std::vector<FileRecord> page{
        record("/d/big-1", 400 * mb, "B"),   record("/d/big-2", 400 * mb, "B"),
        record("/d/small-1", 100 * mb, "A"), record("/d/small-2", 100 * mb, "A"),
        record("/d/small-3", 100 * mb, "A"), record("/d/alone", 50 * mb),
    };
    const auto groups = results::duplicateGroups(page);
    ASSERT_EQ(groups.size(), 3u);
    // The sum decides, not the number of copies: 800 MB comes before 300 MB, and the single file
    // of 50 MB comes last.
    EXPECT_EQ(groups[0].key, "B"); // 2 x 400 MB before 3 x 100 MB
    EXPECT_EQ(groups[0].rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(groups[1].key, "A");
    EXPECT_EQ(groups[1].rows, (std::vector<std::size_t>{2, 3, 4}));
    EXPECT_EQ(groups[2].key, "/d/alone"); // a record without a group is a group of its own
    EXPECT_EQ(groups[2].rows, (std::vector<std::size_t>{5}));

    // Equal sums come by key; copies of one group keep their page order even when not adjacent.
    const auto tied = results::duplicateGroups(
        {record("/x/1", 10, "Z"), record("/x/2", 10, "Y"), record("/x/3", 10, "Z"), record("/x/4", 10, "Y")});
    // Both groups sum to 20 bytes, so the key decides and "Y" comes first, although a row of "Z"
    // opens the page.
    ASSERT_EQ(tied.size(), 2u);
    EXPECT_EQ(tied[0].key, "Y");
    EXPECT_EQ(tied[0].rows, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(tied[1].rows, (std::vector<std::size_t>{0, 2}));
}

TEST(ResultsBrowserStateTest, RowAndDetailTexts) {
    // Gives the folder that holds the file, with the home folder shortened to "~".
    EXPECT_EQ(results::rowLocation("/home/al/Downloads/a.zip", "/home/al"), "~/Downloads");
    EXPECT_EQ(results::rowLocation("/home/al/a.zip", "/home/al"), "~");
    // The home path must match whole path parts; a plain prefix test would turn "/home/alice" into
    // "~ice".
    EXPECT_EQ(results::rowLocation("/home/alice/a.zip", "/home/al"), "/home/alice");
    EXPECT_EQ(results::rowLocation("/a.zip", "/home/al"), "/");

    EXPECT_EQ(results::categoryColor(FileCategory::caches), "mint");
    EXPECT_EQ(results::categoryColor(FileCategory::aiData), "blue");
    EXPECT_EQ(results::categoryColor(FileCategory::duplicates), "purple");
    EXPECT_EQ(results::categoryColor(FileCategory::developer), "amber");
    EXPECT_EQ(results::categoryColor(FileCategory::other), "secondary");

    struct Case {
        const char* path;
        bool duplicate;
        bool note;
    };
    // The note needs two things: the file belongs to a duplicate group, and one part of its path
    // is exactly "node_modules". "my_node_modules" doesn't match, while "node_modules" as the last
    // part does.
    const Case cases[] = {
        {"/p/node_modules/x/index.js", true, true},
        {"/p/node_modules/x/index.js", false, false},
        {"/p/lib/index.js", true, false},
        {"/p/my_node_modules/index.js", true, false},
        {"/p/node_modules", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(results::showsDependencyNote(
                      record(c.path, 1, c.duplicate ? std::optional<std::string>("g") : std::nullopt)),
                  c.note)
            << c.path;
    }

    // Only asks for some text, because the day that second 0 falls on depends on the time zone of
    // the machine.
    EXPECT_EQ(results::rowDateText(0, english).isEmpty(), false);
    // This moment lies in mid-November 2023, far enough from New Year that the year is the same in
    // every time zone.
    EXPECT_TRUE(results::detailDateText(1'700'000'000, english).contains("2023"));
}

} // namespace
} // namespace brivane::ui
