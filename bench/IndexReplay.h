// keldrun-bench replay: the index writer's floor. Reads every row of an existing scan index into
// memory, then writes them into a new index through the scan's own write path on one thread, in the
// order they were stored, with no walk, classification or encoding beside it, and prints the time of
// the inserts, the commits and the finish as one JSON object.
//
//   keldrun-bench replay [--commit-every ROWS] [--rows-per-call N] INDEX
#pragma once

#include "core/index/ScanIndex.h"
#include "core/records/Json.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace keldrun_bench {

// Loads the whole source index into memory and closes it before the clock starts, so reading costs
// nothing in the reported times. The copy goes to a temporary folder that is removed at the end.
// Returns 2 when no index is named, and 1 when the index can't be opened or the folder can't be
// made.
inline int runReplay(int argc, char** argv) {
    using namespace brivane;
    std::size_t commitEvery = 256;
    // 1: insert() and visitDirectory() for each row; more: insertAll() and visitDirectories() with
    // that many files at a time.
    std::size_t rowsPerCall = 1;
    std::string source;
    // Arguments start at 2 because argv[1] is the subcommand.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--commit-every" && i + 1 < argc) {
            // The lower bound of 1 also catches text that isn't a number, which strtoull turns
            // into 0. The write loop divides by this value, so 0 must not get through.
            commitEvery = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else if (arg == "--rows-per-call" && i + 1 < argc) {
            rowsPerCall = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else {
            source = arg;
        }
    }
    if (source.empty()) {
        std::fprintf(stderr, "usage: keldrun-bench replay [--commit-every ROWS] [--rows-per-call N] INDEX\n");
        return 2;
    }
    sqlite3* db = nullptr;
    // Opened read-only and without the create flag, so a mistyped path is reported as an error and
    // leaves no empty database behind.
    if (sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "keldrun-bench: %s: %s\n", source.c_str(), sqlite3_errmsg(db));
        return 1;
    }
    // The text is fetched before its length, because sqlite3_column_bytes then gives the size of
    // that UTF-8 form. A NULL column gives a null pointer and length 0, and so an empty string.
    const auto text = [](sqlite3_stmt* s, int column) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
    };
    // Read before the files, because each file row stores only a descriptor id that is looked up
    // here.
    std::map<std::string, OpportunityDescriptor> descriptors;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT id,payload FROM opportunity_descriptors", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        descriptors.emplace(text(s, 0), decodeText<OpportunityDescriptor>(text(s, 1)));
    }
    sqlite3_finalize(s);
    std::vector<IndexRow> rows;
    sqlite3_prepare_v2(db,
                       "SELECT path,identity,storage,size,allocated,category,risk,kind,duplicate,payload,"
                       "opportunity,shared,accessed,modified FROM files ORDER BY rowid",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        IndexRow row;
        row.path = text(s, 0);
        row.identity = text(s, 1);
        row.storage = text(s, 2);
        row.size = sqlite3_column_int64(s, 3);
        row.allocated = sqlite3_column_int64(s, 4);
        // Text that doesn't parse falls back to a fixed value instead of stopping the replay; an
        // unknown risk becomes protected_.
        row.category = parse<FileCategory>(text(s, 5)).value_or(FileCategory::other);
        row.risk = parse<RiskLevel>(text(s, 6)).value_or(RiskLevel::protected_);
        row.kind = parse<FileKind>(text(s, 7)).value_or(FileKind::other);
        row.duplicate = text(s, 8);
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 9));
        // The bytes are copied, since SQLite's pointer is valid only until the next step, and they
        // stay encoded, so no decoding or encoding enters the measurement.
        row.payload.assign(blob, blob + sqlite3_column_bytes(s, 9));
        if (auto found = descriptors.find(text(s, 10)); found != descriptors.end()) {
            row.descriptor = found->second;
        }
        row.shared = sqlite3_column_int64(s, 11) != 0;
        // SQLite reads NULL as 0.0, so the type is checked first to keep a missing access time
        // apart from a time of zero.
        if (sqlite3_column_type(s, 12) != SQLITE_NULL) {
            row.accessed = sqlite3_column_double(s, 12);
        }
        row.modified = sqlite3_column_double(s, 13);
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    std::vector<FileIdentity> directories;
    sqlite3_prepare_v2(db, "SELECT identity FROM directories ORDER BY rowid", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const std::string key = text(s, 0);
        FileIdentity identity;
        // The key is device and inode joined by a colon. For "66:1234", strtol stops at the colon
        // and gives 66, and the inode is read from the character after it, 1234.
        identity.device = static_cast<std::int32_t>(std::strtol(key.c_str(), nullptr, 10));
        identity.inode = std::strtoull(key.c_str() + key.find(':') + 1, nullptr, 10);
        directories.push_back(identity);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);

    // mkdtemp writes the final name over the X's in this string, so folder holds the real path
    // afterwards.
    std::string folder = (std::filesystem::temp_directory_path() / "keldrun-replay-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("keldrun-bench: mkdtemp");
        return 1;
    }
    double insertSeconds = 0;
    double commitSeconds = 0;
    double finishSeconds = 0;
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    };
    // The total also covers opening the new index and destroying it at the end of the block, so it
    // can exceed the sum of the three phases.
    const auto start = Clock::now();
    {
        ScanIndex index(platform::FileUrl::fromPath(folder + "/replay.sqlite3"), true);
        // The directories come between the files as evenly as the walk would hand them in.
        const std::size_t filesPerDirectory = directories.empty() ? 0 : rows.size() / directories.size() + 1;
        // For 1,000 rows and 100 directories the spacing is 1000 / 100 + 1 = 11. Directories then
        // go in at rows 0, 11 and so on up to 990, which places 91; the loop after the rows adds
        // the other 9.
        std::size_t nextDirectory = 0;
        auto phase = Clock::now();
        // Both groups hold pointers into rows and directories, so neither vector may change size
        // while the loop runs.
        std::vector<const IndexRow*> group;
        std::vector<bool> added;
        std::vector<const FileIdentity*> directoryGroup;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (filesPerDirectory != 0 && i % filesPerDirectory == 0 && nextDirectory < directories.size()) {
                if (rowsPerCall == 1) {
                    index.visitDirectory(directories[nextDirectory]);
                } else {
                    directoryGroup.push_back(&directories[nextDirectory]);
                }
                ++nextDirectory;
            }
            if (rowsPerCall == 1) {
                index.insert(rows[i]);
            } else {
                group.push_back(&rows[i]);
                // A group is also handed over early at a commit boundary and at the last row, so
                // no row waits past its flush. With 256 rows per commit and 100 per call, the
                // calls carry 100, 100 and 56 rows.
                if (group.size() == rowsPerCall || i + 1 == rows.size() || (i + 1) % commitEvery == 0) {
                    index.insertAll(group, added);
                    index.visitDirectories(directoryGroup);
                    group.clear();
                    directoryGroup.clear();
                }
            }
            if ((i + 1) % commitEvery == 0) {
                insertSeconds += seconds(phase);
                phase = Clock::now();
                index.flush();
                commitSeconds += seconds(phase);
                phase = Clock::now();
            }
        }
        // Takes the directories the spacing left over, or all of them when there are no rows. They
        // go in singly whatever rowsPerCall is, and count as insert time.
        while (nextDirectory < directories.size()) {
            index.visitDirectory(directories[nextDirectory++]);
        }
        insertSeconds += seconds(phase);
        phase = Clock::now();
        // Rows after the last full batch get no flush of their own. With 600 rows and a commit
        // every 256, flushes follow rows 256 and 512, and the last 88 are left to finish().
        index.finish();
        index.summary();
        finishSeconds = seconds(phase);
    }
    const double elapsed = seconds(start);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    nlohmann::ordered_json out;
    out["rows"] = rows.size();
    out["directories"] = directories.size();
    out["commitEvery"] = commitEvery;
    out["rowsPerCall"] = rowsPerCall;
    out["elapsedSeconds"] = elapsed;
    out["insertSeconds"] = insertSeconds;
    out["commitSeconds"] = commitSeconds;
    out["finishSeconds"] = finishSeconds;
    // Leaves out the finish but includes the directory visits, which are timed with the inserts.
    // An insert time of 2 s and a commit time of 0.5 s over 1,000,000 rows give 2.5.
    out["microsecondsPerRow"] =
        rows.empty() ? 0.0 : (insertSeconds + commitSeconds) * 1e6 / static_cast<double>(rows.size());
    // Linux reports ru_maxrss in kilobytes. The peak is that of the whole process, so it includes
    // the source rows held in memory.
    out["peakRSSBytes"] = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
    std::cout << json::dump(out) << std::endl;
    return 0;
}

} // namespace keldrun_bench
