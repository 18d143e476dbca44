// keldrun-bench: runs the real disk scanner and prints what it measured, as one JSON object on the
// last line of its output.
//
//   keldrun-bench scan [--scope selectedFolders|userJunk|startupDisk] [--mode quick|deep]
//                      [--keep-index DIR] ROOT...
//
// The scan uses the user's home folder ($HOME) for its policies, a fresh temporary catalog folder for
// its index (removed afterwards) unless --keep-index names a folder to leave it in, and the system's
// free-space check. Keys: "files" (records indexed), "logicalBytes", "allocatedBytes", "issues",
// "cancelled", "limited", "duplicateGroups" (counted in the index in the deep mode; a quick scan
// compares no contents and stores none), "elapsedSeconds", "filesPerSecond", "peakRSSBytes",
// "indexPath", the time split "walkSeconds", "classifySeconds", "encodeSeconds", "writeSeconds",
// "commitSeconds", "finishSeconds" (the index's query indexes and totals, its summary and the report's
// files), and in the deep mode "hashSeconds", "hashedBytes" and "hashMBPerSecond".
//
//   keldrun-bench replay [--commit-every ROWS] [--rows-per-call N] INDEX
//
// writes the rows of an existing index into a new one through the write path alone (IndexReplay.h):
// the writer's floor for the same rows.
//
//   keldrun-bench texts es|en
//
// prints every key of the localisation table with its text in that language, one "key<TAB>text" line
// each, in table order, so that the whole table can be read and reviewed.
//
//   keldrun-bench cleanup [--files N] [--dry-run] [--home DIR] [--guards proc|tools] [--trash-put]
//
// Runs the cleanup executor with the application's guards over a generated cache fixture; CleanupBench.h
// says what it builds and prints.

#include "CleanupBench.h"
#include "IndexReplay.h"
#include "app/Localization.h"
#include "core/io/ScanCapacity.h"
#include "core/io/ScanControl.h"
#include "core/records/Json.h"
#include "core/scan/DiskScanner.h"
#include "platform/HomeDirectory.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace brivane;

int usage() {
    std::fprintf(stderr, "usage: keldrun-bench scan [--scope selectedFolders|userJunk|startupDisk] "
                         "[--mode quick|deep] [--keep-index DIR] ROOT...\n"
                         "       keldrun-bench replay [--commit-every ROWS] [--rows-per-call N] INDEX\n"
                         "       keldrun-bench texts es|en\n"
                         "       keldrun-bench cleanup [--files N] [--dry-run] [--home DIR] [--guards "
                         "proc|tools] [--trash-put]\n");
    return 2;
}

int printTexts(std::string_view language) {
    if (language != "es" && language != "en") {
        return usage();
    }
    for (const auto& entry : app::Localization::entries()) {
        const std::string_view text = language == "es" ? entry.spanish : entry.english;
        std::cout << entry.key << '\t' << text << '\n';
    }
    return 0;
}

// The number of distinct duplicate groups stored in an index.
std::int64_t duplicateGroups(const std::string& indexPath) {
    sqlite3* db = nullptr;
    std::int64_t groups = -1;
    if (sqlite3_open_v2(indexPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(DISTINCT duplicate) FROM files WHERE duplicate<>''", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            groups = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return groups;
}

std::int64_t peakResidentBytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "texts") {
        return printTexts(argv[2]);
    }
    if (argc >= 2 && std::string_view(argv[1]) == "cleanup") {
        return keldrun_bench::runCleanupBench(argc, argv);
    }
    if (argc >= 2 && std::string_view(argv[1]) == "replay") {
        return keldrun_bench::runReplay(argc, argv);
    }
    if (argc < 2 || std::string_view(argv[1]) != "scan") {
        return usage();
    }
    ScanScope scope = ScanScope::selectedFolders;
    ScanMode mode = ScanMode::quick;
    std::string keepIndex;
    std::vector<ScanRoot> roots;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--scope" && i + 1 < argc) {
            auto parsed = parse<ScanScope>(argv[++i]);
            if (!parsed) {
                return usage();
            }
            scope = *parsed;
        } else if (arg == "--mode" && i + 1 < argc) {
            auto parsed = parse<ScanMode>(argv[++i]);
            if (!parsed) {
                return usage();
            }
            mode = *parsed;
        } else if (arg == "--keep-index" && i + 1 < argc) {
            keepIndex = argv[++i];
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            std::error_code error;
            std::filesystem::path resolved = std::filesystem::canonical(std::string(arg), error);
            if (error) {
                std::fprintf(stderr, "keldrun-bench: %s: %s\n", argv[i], error.message().c_str());
                return 1;
            }
            roots.push_back(ScanRoot::make(platform::FileUrl::fromPath(resolved.string(), true)));
        }
    }
    if (roots.empty()) {
        return usage();
    }

    std::filesystem::path catalog;
    bool temporaryCatalog = keepIndex.empty();
    if (temporaryCatalog) {
        std::string pattern = (std::filesystem::temp_directory_path() / "keldrun-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("keldrun-bench: mkdtemp");
            return 1;
        }
        catalog = std::filesystem::path(pattern) / "ScanIndexes";
    } else {
        // A path that cannot hold the catalog (a regular file, a folder that cannot be made) is the
        // caller's error, reported like any other.
        std::error_code error;
        std::filesystem::create_directories(keepIndex, error);
        if (!error && !std::filesystem::is_directory(keepIndex, error) && !error) {
            error = std::make_error_code(std::errc::not_a_directory);
        }
        if (!error) {
            catalog = std::filesystem::canonical(keepIndex, error);
        }
        if (error) {
            std::fprintf(stderr, "keldrun-bench: %s: %s\n", keepIndex.c_str(), error.message().c_str());
            return 1;
        }
    }

    DiskScanner scanner(SafetyPolicy(platform::homeDirectory()),
                        platform::FileUrl::fromPath(catalog.string(), true),
                        std::make_shared<SystemScanCapacityChecker>());
    ScanControl control;
    ScanTimings timings;
    const auto start = std::chrono::steady_clock::now();
    ScanReport report = scanner.scan(
        roots, mode, control, std::numeric_limits<std::int64_t>::max(), scope, {}, [](const ScanProgress&) {},
        {}, &timings);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string indexPath = report.indexURL ? report.indexURL->path() : std::string();
    nlohmann::ordered_json out;
    out["files"] = report.fileCount();
    out["logicalBytes"] = report.logicalBytes;
    out["allocatedBytes"] = report.allocatedBytes;
    out["issues"] = report.totalIssueCount.value_or(0);
    out["cancelled"] = report.cancelled;
    out["limited"] = report.limited;
    out["duplicateGroups"] = mode == ScanMode::deep && !indexPath.empty() ? duplicateGroups(indexPath) : 0;
    out["elapsedSeconds"] = elapsed;
    out["filesPerSecond"] = elapsed > 0 ? static_cast<double>(report.fileCount()) / elapsed : 0.0;
    out["peakRSSBytes"] = peakResidentBytes();
    out["indexPath"] = temporaryCatalog ? std::string() : indexPath;
    out["walkSeconds"] = timings.walkSeconds;
    out["classifySeconds"] = timings.classifySeconds;
    out["encodeSeconds"] = timings.encodeSeconds;
    out["writeSeconds"] = timings.writeSeconds;
    out["commitSeconds"] = timings.commitSeconds;
    out["finishSeconds"] = timings.finishSeconds;
    if (mode == ScanMode::deep) {
        out["hashSeconds"] = timings.duplicateSeconds;
        out["hashedBytes"] = timings.duplicateBytesRead;
        out["hashMBPerSecond"] =
            timings.duplicateSeconds > 0
                ? static_cast<double>(timings.duplicateBytesRead) / 1e6 / timings.duplicateSeconds
                : 0.0;
    }

    if (temporaryCatalog) {
        std::error_code ignored;
        std::filesystem::remove_all(catalog.parent_path(), ignored);
    }
    // Paths may hold bytes that are not UTF-8: the core's writer replaces them.
    std::cout << json::dump(out) << std::endl;
    return 0;
}
