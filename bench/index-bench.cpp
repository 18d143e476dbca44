// Scan index benchmark: writes N synthetic file records through the scan's write path (a commit every
// 256 records, then finish), then times 500-row result pages with and without filters.
//
//   index-bench [--records N] [--dir FOLDER] [--keep]
//   index-bench --index FILE [--case TEXT] [--root FOLDER]
//
// Prints records per second for the write path and milliseconds per page. The folder defaults to a
// fresh one under $TMPDIR (or /tmp), removed at the end unless --keep is given. With --index the
// queries are timed on an index this program wrote and kept before, without writing a new one; the
// file is only read. --case times only the filters whose name contains TEXT. The results browser's
// filters (by allocated size, hidden files hidden) are timed as rows before their count and as the
// count alone; their locations and texts are taken under --root (the scanned folder of a make-tree
// index; /home/bench, the synthetic records' folder, by default).
#include "core/index/ScanIndex.h"
#include "core/io/Database.h"
#include "platform/Uuid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace brivane;
using platform::FileUrl;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot distort a result.
// Fractions are kept, as many pages take less than a millisecond or only a few.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One kind of synthetic file. folder is relative to /home/bench and extension has no dot, because
// makeRecord adds both the prefix and the dot.
struct Shape {
    FileCategory category;
    RiskLevel risk;
    const char* rule;
    const char* explanation;
    const char* folder;
    const char* extension;
};

// A mix resembling a developer's home folder: caches and build products beside personal files.
const Shape shapes[] = {
    {FileCategory::caches, RiskLevel::review, "user-app-cache-review-v2", "reason.appCache", ".cache/app",
     "bin"},
    {FileCategory::developer, RiskLevel::review, "node-dependencies-review-v1", "reason.node",
     "src/web/node_modules/pkg", "js"},
    {FileCategory::developer, RiskLevel::review, "project-build-cache-review-v2", "reason.projectBuild",
     "src/tool/target/debug", "o"},
    {FileCategory::other, RiskLevel::review, "personal-review-v1", "reason.personal", "Documents/work",
     "pdf"},
    {FileCategory::other, RiskLevel::review, "personal-review-v1", "reason.personal", "Pictures/2023", "jpg"},
    {FileCategory::diagnostics, RiskLevel::assisted, "aged-user-log-review-v2", "reason.oldLog",
     ".local/logs", "log"},
    {FileCategory::applicationData, RiskLevel::protected_, "protected", "reason.protected", ".config/app",
     "json"},
    {FileCategory::downloads, RiskLevel::review, "personal-review-v1", "reason.installer", "Downloads",
     "zip"},
};

// The shape follows from i alone, while size and times come from random, drawn in a fixed order,
// so the same seed and sequence of calls repeat the same values. Forty consecutive records share a
// folder number, which puts five files of each shape in a folder, and the numbers start again
// after 200,000 records. Record 12345 takes shape 1 and folder 308:
// /home/bench/src/web/node_modules/pkg/d308/file-12345.js.
FileRecord makeRecord(std::int64_t i, std::mt19937_64& random) {
    const Shape& shape = shapes[static_cast<std::size_t>(i) % std::size(shapes)];
    std::string folder = "/home/bench/" + std::string(shape.folder) + "/d" + std::to_string(i / 40 % 5000);
    FileRecord record;
    record.url = FileUrl::fromPath(folder + "/file-" + std::to_string(i) + "." + shape.extension);
    record.root = FileUrl::fromPath("/home/bench", true);
    record.identity.device = 2049;
    record.identity.inode = static_cast<std::uint64_t>(1'000'000 + i);
    // Derived from i, so no two records of a run share an inode on the one device and none looks
    // like a hard link of another.
    record.identity.size = static_cast<std::int64_t>(random() % (1u << 24));
    // Rounds up to whole 4096-byte blocks: a size of 5000 gives 8192, exactly 4096 stays 4096 and
    // 0 stays 0.
    record.identity.allocated = (record.identity.size + 4095) / 4096 * 4096;
    record.identity.modifiedSeconds = 1'600'000'000 + static_cast<std::int64_t>(random() % 100'000'000);
    record.identity.modifiedNanos = static_cast<std::int64_t>(random() % 1'000'000'000);
    record.identity.changedSeconds = record.identity.modifiedSeconds;
    record.identity.changedNanos = record.identity.modifiedNanos;
    record.identity.owner = static_cast<std::uint32_t>(::getuid());
    record.identity.mode = 0100644;
    record.identity.links = 1;
    record.category = shape.category;
    record.risk = shape.risk;
    record.ruleID = shape.rule;
    record.explanationKey = shape.explanation;
    record.confidence = EvidenceConfidence::verifiedRule;
    if (shape.category == FileCategory::caches) {
        // All cache records name the same location, above their numbered folders, instead of one
        // location per folder.
        record.opportunityLocation = FileUrl::fromPath("/home/bench/.cache/app", true);
    }
    // An hour and half a second after the modification, so access times spread over the same range
    // of about three years.
    record.lastAccessed =
        platform::Date::fromUnixSeconds(static_cast<double>(record.identity.modifiedSeconds) + 3600.5);
    return record;
}

// Takes its own copy, so sorting leaves the caller's order alone. The list must not be empty. With
// five values it returns the third smallest: 9, 1, 5, 3, 7 gives 5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Odd, so the median is a time that was really measured, and one slow first run on a cold cache
// does not decide the result.
constexpr int rounds = 5;

// The median of five runs of the first 500-row page: counted (the first page of a filter) or with the
// total already known (every later page, as the repository caches totals: the total it passes is
// the counted one).
void timePage(ScanIndex& index, const char* name, const ResultFilter& filter, bool counted) {
    std::vector<double> times;
    FilePage page;
    std::optional<std::int64_t> known;
    if (!counted) {
        // Asks for no rows, just the total, and does so before the clock starts, so the cost of
        // counting stays out of the timed rounds.
        known = index.page(filter, 0, 0, std::nullopt, true).total;
    }
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        // known is empty when counted is true, so the page has to find its total in every round;
        // otherwise the total is passed in.
        page = index.page(filter, 0, 500, known, true);
        times.push_back(millisecondsSince(start));
    }
    if (counted) {
        std::printf("  %-42s %9.2f ms  %3zu rows of %lld\n", name, median(times), page.files.size(),
                    static_cast<long long>(page.total));
    } else {
        std::printf("  %-42s %9.2f ms  %3zu rows\n", name, median(times), page.files.size());
    }
}

// The median of five runs of the first 500 rows read before their count, and of the count alone.
void timeRowsAndCount(ScanIndex& index, const char* name, const ResultFilter& filter) {
    std::vector<double> rowTimes;
    std::vector<double> countTimes;
    RowPage rows;
    std::int64_t total = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        // No total is passed in. The rows may still come back with one, which the printed line
        // points out.
        rows = index.rows(filter, 0, 500, std::nullopt, true);
        rowTimes.push_back(millisecondsSince(start));
        start = Clock::now();
        total = index.count(filter, true);
        countTimes.push_back(millisecondsSince(start));
    }
    // The two medians are taken separately and may come from different rounds. The number printed
    // is the one from count(); rows.total only decides whether the note is added.
    std::printf("  %-42s rows %8.2f ms  count %8.2f ms  %3zu rows of %lld%s\n", name, median(rowTimes),
                median(countTimes), rows.files.size(), static_cast<long long>(total),
                rows.total ? " (total with the rows)" : "");
}

// The opportunity with the most files in an index, or one of the synthetic records'.
std::string largestOpportunity(const FileUrl& url) {
    // A second, read-only connection to the index file, beside the ScanIndex that main has open.
    // It is declared before the statement, so the statement is destroyed first.
    Database db = Database::open(url.path(), Database::readOnly);
    Statement statement =
        db.prepare("SELECT opportunity FROM files WHERE opportunity<>'' GROUP BY opportunity "
                   "ORDER BY COUNT(*) DESC LIMIT 1");
    if (statement.step()) {
        // Copies the text into a string of its own before the statement and the connection go away
        // on return.
        return std::string(statement.columnText(0));
    }
    // Reached when no file in the index has an opportunity. Record 0 has the caches shape, the one
    // that sets an opportunity location; the seed only affects its size and times.
    std::mt19937_64 any(1);
    return OpportunityEngine::descriptor(makeRecord(0, any))->id;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t records = 1'000'000;
    std::string dir;
    std::string existing;
    bool keep = false;
    std::string only;
    std::string root = "/home/bench";
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value matches only if another argument follows, so a trailing
        // --records ends in the usage message instead of reading past the arguments.
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
            records = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc) {
            existing = argv[++i];
        } else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            root = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--records N] [--dir FOLDER] [--keep] | --index FILE [--case TEXT] "
                         "[--root FOLDER]\n",
                         argv[0]);
            return 2;
        }
    }
    // True only when the program makes the folder itself. The clean-up at the end relies on this
    // to choose between removing the whole folder and removing just the index file.
    bool ownDir = dir.empty() && existing.empty();
    if (!existing.empty()) {
        // An index passed in belongs to the caller, so it is kept whether or not --keep was given.
        keep = true;
    } else if (ownDir) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/keldrun-index-bench-XXXXXX";
        // mkdtemp replaces the six X characters in place and creates the folder, so it needs the
        // string's writable buffer. An empty TMPDIR counts as unset.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = std::filesystem::canonical(pattern).string();
    }
    // The random name lets several kept indexes lie side by side in one --dir folder.
    FileUrl url = existing.empty()
                      ? FileUrl::fromPath(dir + "/" + platform::Uuid::random().toString() + ".sqlite3")
                      : FileUrl::fromPath(std::filesystem::absolute(existing).lexically_normal().string());

    try {
        // The fixed seed gives every run the same sizes and times, so results for the same number
        // of records can be compared.
        std::mt19937_64 random(7);
        if (existing.empty()) {
            std::printf("scan index benchmark: %lld records in %s\n", static_cast<long long>(records),
                        url.path().c_str());
        } else {
            std::printf("scan index benchmark: queries on %s\n", url.path().c_str());
        }
        // Collects the time spent making records, which is subtracted below so that the write rate
        // covers inserting and flushing but not the generator.
        double buildMs = 0;
        auto start = Clock::now();
        if (existing.empty()) {
            // Lives only inside this block, so the writing index is closed before the file is
            // measured and opened again for the queries.
            ScanIndex index(url, true);
            for (std::int64_t i = 0; i < records; ++i) {
                auto made = Clock::now();
                FileRecord record = makeRecord(i, random);
                buildMs += millisecondsSince(made);
                index.insert(record);
                // Counts from 1, so the first flush comes after record 256. With 1,000,000 records
                // the last 64 get no flush here and are left to finish().
                if ((i + 1) % 256 == 0) {
                    index.flush();
                }
            }
            double writeMs = millisecondsSince(start) - buildMs;
            auto finishing = Clock::now();
            index.finish();
            double finishMs = millisecondsSince(finishing);
            // For example, 1,000,000 records with 4000 ms inserting and 1000 ms finishing print
            // 250,000 records/s, and 200,000 records/s with finish.
            std::printf("write path: %.0f records/s (%.0f ms inserting, %.0f ms finish, %.0f records/s with "
                        "finish)\n",
                        static_cast<double>(records) / (writeMs / 1000.0), writeMs, finishMs,
                        static_cast<double>(records) / ((writeMs + finishMs) / 1000.0));
        }
        // The struct keyword is needed because stat also names the function called on the next
        // line.
        struct ::stat status {};
        if (::stat(url.path().c_str(), &status) == 0) {
            std::printf("index file: %.1f MiB\n", static_cast<double>(status.st_size) / (1024.0 * 1024.0));
        }

        ScanIndex index(url, false);
        ResultFilter all;
        ResultFilter byAllocated;
        byAllocated.sortByAllocated = true;
        ResultFilter category;
        category.category = FileCategory::developer;
        ResultFilter riskAndKind;
        riskAndKind.risk = RiskLevel::review;
        riskAndKind.kind = FileKind::image;
        ResultFilter text;
        // Among the synthetic paths only the Documents/work shape has this text, in lower case and
        // in the folder rather than the file name.
        text.query = "WORK";
        ResultFilter location;
        // Two of the eight shapes lie under src. Sizes are spread evenly below 16 MiB, so about 15
        // in 16 of those files reach the minimum of 1 MiB.
        location.location = "/home/bench/src";
        location.minimumSize = 1 << 20;
        ResultFilter visible;
        // Three of the eight shapes lie below a folder whose name starts with a dot: .cache,
        // .local and .config.
        visible.hideHidden = true;
        visible.sortByAllocated = true;
        ResultFilter opportunity;
        {
            std::mt19937_64 any(1);
            opportunity.opportunityID = OpportunityEngine::descriptor(makeRecord(0, any))->id;
        }
        // Copies the filter, so it has to come after opportunityID is set. The folder and
        // longUnused filters below are extended in the same way.
        ResultFilter opportunityByAllocated = opportunity;
        opportunityByAllocated.sortByAllocated = true;
        ResultFilter unused;
        unused.unusedDays = 365;
        unused.category = FileCategory::other;
        // Selective filters: a page of them is read from their few matching rows, not found by
        // walking the order's index.
        ResultFilter noMatch;
        noMatch.query = "no such name";
        ResultFilter fewMatches;
        // The dot ends the number, so file-12345.js matches but file-123450 does not.
        fewMatches.query = "FILE-12345.";
        ResultFilter someMatches; // file-12, file-120 to file-129, ... file-129999: 11,111 files
        someMatches.query = "FILE-12";
        ResultFilter folder;
        // With 1,000,000 records this folder holds 25 files: five from records 680 to 719 and five
        // more from each of the four later passes through the folder numbers.
        folder.location = "/home/bench/Downloads/d17";
        ResultFilter folderAndText = folder;
        // Leaves five of those 25 files, file-200687 to file-200719, from the second pass.
        folderAndText.query = "FILE-20";
        ResultFilter wideAndText;
        // The location excludes nothing and the text leaves one file, so the cost depends on which
        // of the two conditions narrows the search.
        wideAndText.location = "/home/bench";
        wideAndText.query = "file-12345.";
        // The modification times run from 2020-09-13 over about three years: the files unused for
        // this many days are the oldest few (their share grows with the date the bench runs on).
        ResultFilter longUnused;
        // Turns a fixed moment into a number of days before now. It lies 500,000 seconds after the
        // earliest modification time, in a range of 100,000,000, so about half a percent of the
        // files are older. The cast drops the part of a day, which moves the limit later by less
        // than a day.
        longUnused.unusedDays =
            static_cast<std::int64_t>((platform::Date::now().unixSeconds() - 1'600'500'000.0) / 86'400.0);
        ResultFilter longUnusedCategory = longUnused;
        longUnusedCategory.category = FileCategory::other;

        // Points to the filters above instead of copying them, so they must stay in place until
        // both loops below are done.
        struct Case {
            const char* name;
            const ResultFilter* filter;
        } cases[] = {
            {"no filter, by size", &all},
            {"no filter, by allocated size", &byAllocated},
            {"category", &category},
            {"risk and kind", &riskAndKind},
            {"text \"WORK\"", &text},
            {"location and minimum size", &location},
            {"hidden files hidden, by allocated size", &visible},
            {"one opportunity (an eighth of the files)", &opportunity},
            {"the same, by allocated size", &opportunityByAllocated},
            {"unused 365 days and category", &unused},
            {"text with no match", &noMatch},
            {"text with few matches", &fewMatches},
            {"text of 1.1% of the files", &someMatches},
            {"location of one folder", &folder},
            {"the same and text", &folderAndText},
            {"location of every file and rare text", &wideAndText},
            {"unused, the oldest files", &longUnused},
            {"the same and category", &longUnusedCategory},
        };
        std::printf("500-row page, total counted (first page of a filter):\n");
        // An empty --case chooses everything. The comparison is case-sensitive and looks at the
        // printed name, not at the filter's own text.
        auto chosen = [&](const Case& c) {
            return only.empty() || std::strstr(c.name, only.c_str()) != nullptr;
        };
        for (const Case& c : cases) {
            if (chosen(c)) {
                timePage(index, c.name, *c.filter, true);
            }
        }
        std::printf("500-row page, total known (later pages of a filter):\n");
        for (const Case& c : cases) {
            if (chosen(c)) {
                timePage(index, c.name, *c.filter, false);
            }
        }

        // The results browser's filters: by allocated size, hidden files hidden, and one more field.
        std::vector<std::pair<std::string, ResultFilter>> browser;
        // Sets the two common fields first and then applies change, so a case can add to them or
        // override them. change runs before browse returns, so the lambdas below may capture local
        // variables by reference.
        auto browse = [&](std::string name, const std::function<void(ResultFilter&)>& change) {
            ResultFilter filter;
            filter.sortByAllocated = true;
            filter.hideHidden = true;
            change(filter);
            browser.emplace_back(std::move(name), std::move(filter));
        };
        // Looked up once, before the timed queries, so its grouping over the files table is not
        // part of any result.
        const std::string largest = largestOpportunity(url);
        browse("no filter", [](ResultFilter&) {});
        browse("category", [](ResultFilter& f) { f.category = FileCategory::developer; });
        browse("risk", [](ResultFilter& f) { f.risk = RiskLevel::review; });
        browse("kind", [](ResultFilter& f) { f.kind = FileKind::image; });
        browse("at least 1 MiB", [](ResultFilter& f) { f.minimumSize = 1 << 20; });
        // Synthetic sizes end one byte below 16 MiB, and only their allocated size can round up to
        // exactly that.
        browse("at least 16 MiB", [](ResultFilter& f) { f.minimumSize = 16 << 20; });
        // No synthetic path contains this text or the pkg-7/ of the next case, so on a newly
        // written index both time a search that finds nothing.
        browse("text \"index-1\"", [](ResultFilter& f) { f.query = "INDEX-1"; });
        browse("text \"pkg-7\" (rarer)", [](ResultFilter& f) { f.query = "pkg-7/"; });
        browse("text with no match", [](ResultFilter& f) { f.query = "no such name"; });
        browse("text with few matches", [](ResultFilter& f) { f.query = "FILE-12345."; });
        browse("location of every file", [&](ResultFilter& f) { f.location = root; });
        // The synthetic records have no Projects folder, while Documents, used by the next case,
        // holds an eighth of them.
        browse("location of a large folder", [&](ResultFilter& f) { f.location = root + "/Projects"; });
        browse("location of a small folder", [&](ResultFilter& f) { f.location = root + "/Documents"; });
        // makeRecord sets no duplicate group, so a synthetic index has nothing to return here.
        browse("duplicates", [](ResultFilter& f) { f.duplicatesOnly = true; });
        browse("the largest opportunity", [&](ResultFilter& f) { f.opportunityID = largest; });
        browse("unused 90 days", [](ResultFilter& f) { f.unusedDays = 90; });
        browse("unused 365 days", [](ResultFilter& f) { f.unusedDays = 365; });
        browse("unused 365 days and category", [](ResultFilter& f) {
            f.unusedDays = 365;
            f.category = FileCategory::other;
        });
        std::printf("results browser, first 500 rows before their count, and the count:\n");
        for (const auto& [name, filter] : browser) {
            if (only.empty() || name.find(only) != std::string::npos) {
                timeRowsAndCount(index, name.c_str(), filter);
            }
        }
        // Times the same filters again through page(), which returns rows and total together, for
        // comparison with the separate times above.
        std::printf("results browser, 500-row page, total counted (before rows came first):\n");
        for (const auto& [name, filter] : browser) {
            if (only.empty() || name.find(only) != std::string::npos) {
                timePage(index, name.c_str(), filter, true);
            }
        }

        // The summary, the opportunities and the folders are each timed once, not as a median, so
        // these figures vary more between runs.
        auto summaryStart = Clock::now();
        IndexSummary summary = index.summary();
        std::printf("summary: %.2f ms (%lld files)\n", millisecondsSince(summaryStart),
                    static_cast<long long>(summary.files));
        auto opportunitiesStart = Clock::now();
        std::vector<CleanupOpportunity> opportunities = index.opportunities();
        std::printf("opportunities: %.2f ms (%zu)\n", millisecondsSince(opportunitiesStart),
                    opportunities.size());
        auto foldersStart = Clock::now();
        std::vector<FolderUsage> folders = index.folders(
            FileUrl::fromPath("/home/bench"), {ScanRoot::make(FileUrl::fromPath("/home/bench"))}, 100);
        std::printf("folders: %.2f ms (%zu buckets)\n", millisecondsSince(foldersStart), folders.size());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "index-bench: %s\n", error.what());
        return 1;
    }
    // The index was closed when the try block ended. A folder made by this program goes with
    // everything in it; in a folder given with --dir only the index file is removed, since other
    // files may be there. Errors are ignored, so a failed removal does not change the exit status.
    if (!keep) {
        std::error_code ignored;
        if (ownDir) {
            std::filesystem::remove_all(dir, ignored);
        } else {
            std::filesystem::remove(url.path(), ignored);
        }
    }
    return 0;
}
