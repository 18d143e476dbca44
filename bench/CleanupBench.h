#pragma once

// keldrun-bench cleanup [--files N] [--dry-run] [--home DIR] [--guards proc|tools] [--trash-put]
//
// Builds N files (default 20,000) of one purge-eligible cache rule ("user-app-cache-review-v2",
// DIR/.cache/benchapp/dNNN/fNNNNN.bin, 512 bytes each) under a fixture home, scans them, selects every
// selectable record of the scan and runs the cleanup executor over them with the application's guards
// (the /proc readings; with --guards tools, lsof and ps) into the fixture's own Trash,
// DIR/.local/share/Trash, every event recorded in a cleanup journal in the work folder as the
// application records it. DIR is created and kept; without --home a temporary folder is used and
// removed afterwards. The program's environment is pointed at the fixture home (HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME) so that nothing of the real user's is touched.
//
// Prints one JSON object: "files" (records selected), "trashed", "simulated", "skipped", "failed",
// "elapsedSeconds" (the executor's run alone), "filesPerSecond", "peakRSSBytes", "scanSeconds", and
// the time inside each collaborator: "openFileSeconds" with "lsofRuns", "activitySeconds" with
// "psRuns", "hashSeconds" with "hashedFiles" (only duplicates are re-hashed; the fixture has none),
// "moveSeconds", "journalSeconds" with "journalEvents". The floor, "journalFloorSeconds": the same
// events recorded again into a new journal, with no guard and no move, and "runOverFloor", the run's
// time over that floor. The tool runs are counted by small wrapper scripts that log each start and
// exec the real tool. With --trash-put, a second fixture of the same files is moved by trash-put
// (in runs of 1,000 paths) into the same Trash: "trashPutSeconds", "trashPutFilesPerSecond".

#include "core/cleanup/CleanupExecutor.h"
#include "core/cleanup/CleanupJournal.h"
#include "core/cleanup/OperationOpenFileValidator.h"
#include "core/cleanup/ProcOpenFileChecker.h"
#include "core/cleanup/ProcessActivity.h"
#include "core/index/ScanIndex.h"
#include "core/io/ScanCapacity.h"
#include "core/io/ScanControl.h"
#include "core/scan/DiskScanner.h"
#include "platform/HomeDirectory.h"
#include "platform/Process.h"

#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace keldrun_bench {

using namespace brivane;
using Seconds = std::chrono::duration<double>;

inline double since(std::chrono::steady_clock::time_point start) {
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Adds the time spent inside the wrapped collaborator to `seconds`.
class TimedOpenFiles : public OpenFileChecking {
public:
    TimedOpenFiles(std::shared_ptr<OpenFileChecking> inner, double& seconds)
        : inner_(std::move(inner)), seconds_(seconds) {}
    bool isClosed(const platform::FileUrl& url, const std::stop_token& stop) override {
        const auto start = std::chrono::steady_clock::now();
        const bool closed = inner_->isClosed(url, stop);
        seconds_ += since(start);
        return closed;
    }
    std::optional<std::set<platform::FileUrl>> closedURLs(const std::vector<platform::FileUrl>& urls,
                                                          const std::stop_token& stop) override {
        const auto start = std::chrono::steady_clock::now();
        auto closed = inner_->closedURLs(urls, stop);
        seconds_ += since(start);
        return closed;
    }
    std::optional<OpenFileStates> states(const std::vector<OpenFileQuestion>& questions,
                                         const std::stop_token& stop) override {
        const auto start = std::chrono::steady_clock::now();
        auto answer = inner_->states(questions, stop);
        seconds_ += since(start);
        return answer;
    }
    OpenFileState state(const OpenFileQuestion& question, const std::stop_token& stop) override {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = inner_->state(question, stop);
        seconds_ += since(start);
        return answer;
    }

private:
    std::shared_ptr<OpenFileChecking> inner_;
    double& seconds_;
};

class TimedActivity : public ProcessActivityChecking {
public:
    TimedActivity(std::shared_ptr<ProcessActivityChecking> inner, double& seconds)
        : inner_(std::move(inner)), seconds_(seconds) {}
    bool isInactive(const FileRecord& record, const std::stop_token& stop) override {
        const auto start = std::chrono::steady_clock::now();
        const bool inactive = inner_->isInactive(record, stop);
        seconds_ += since(start);
        return inactive;
    }
    ActivityState activity(const FileRecord& record, const std::stop_token& stop) override {
        const auto start = std::chrono::steady_clock::now();
        const ActivityState state = inner_->activity(record, stop);
        seconds_ += since(start);
        return state;
    }

private:
    std::shared_ptr<ProcessActivityChecking> inner_;
    double& seconds_;
};

class TimedMover : public TrashMoving {
public:
    TimedMover(std::shared_ptr<TrashMoving> inner, double& seconds)
        : inner_(std::move(inner)), seconds_(seconds) {}
    platform::FileUrl moveToTrash(const platform::FileUrl& url, const FileRecord& record) override {
        const auto start = std::chrono::steady_clock::now();
        platform::FileUrl moved = inner_->moveToTrash(url, record);
        seconds_ += since(start);
        return moved;
    }

private:
    std::shared_ptr<TrashMoving> inner_;
    double& seconds_;
};

// A shell script that appends a line to `log` and then becomes `tool` with the same arguments.
inline std::string countingWrapper(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& tool, const std::filesystem::path& log) {
    const std::filesystem::path script = folder / name;
    std::ofstream(script) << "#!/bin/sh\necho >> '" << log.string() << "'\nexec " << tool << " \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

inline std::int64_t lineCount(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::int64_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}

inline int cleanupUsage() {
    std::fprintf(stderr, "usage: keldrun-bench cleanup [--files N] [--dry-run] [--home DIR] [--guards "
                         "proc|tools] [--trash-put]\n");
    return 2;
}

inline int runCleanupBench(int argc, char** argv) {
    std::int64_t count = 20'000;
    bool dryRun = false;
    std::string homeArgument;
    bool toolGuards = false;
    bool compareTrashPut = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            count = std::atoll(argv[++i]);
            if (count <= 0) {
                return cleanupUsage();
            }
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--home" && i + 1 < argc) {
            homeArgument = argv[++i];
        } else if (arg == "--guards" && i + 1 < argc) {
            const std::string_view guards = argv[++i];
            if (guards != "proc" && guards != "tools") {
                return cleanupUsage();
            }
            toolGuards = guards == "tools";
        } else if (arg == "--trash-put") {
            compareTrashPut = true;
        } else {
            return cleanupUsage();
        }
    }

    // The work folder holds the scan catalog and the tool wrappers; the fixture home is DIR or a
    // folder inside the work folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "keldrun-bench-cleanup-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("keldrun-bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path work = std::filesystem::canonical(pattern);
    std::filesystem::path home;
    try {
        if (homeArgument.empty()) {
            home = work / "home";
            std::filesystem::create_directory(home);
        } else {
            std::filesystem::create_directories(homeArgument);
            home = std::filesystem::canonical(homeArgument);
        }
    } catch (const std::filesystem::filesystem_error& error) {
        std::fprintf(stderr, "keldrun-bench: %s\n", error.what());
        return 1;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    const platform::FileUrl homeUrl = platform::FileUrl::fromPath(home.string());

    // The fixture: 100 files per folder.
    const std::filesystem::path cache = home / ".cache" / "benchapp";
    const std::string content(512, 'k');
    const auto makeFixture = [&](const std::filesystem::path& top) {
        std::vector<std::string> paths;
        for (std::int64_t i = 0; i < count; ++i) {
            char folder[32];
            char name[32];
            std::snprintf(folder, sizeof folder, "d%05lld", static_cast<long long>(i / 100));
            std::snprintf(name, sizeof name, "f%07lld.bin", static_cast<long long>(i));
            std::filesystem::create_directories(top / folder);
            std::ofstream(top / folder / name, std::ios::binary) << content;
            paths.push_back((top / folder / name).string());
        }
        return paths;
    };
    makeFixture(cache);

    // The scan, and every selectable record of its index.
    const SafetyPolicy policy(homeUrl);
    const auto scanStart = std::chrono::steady_clock::now();
    DiskScanner scanner(policy, platform::FileUrl::fromPath((work / "ScanIndexes").string(), true),
                        std::make_shared<SystemScanCapacityChecker>());
    ScanControl scanControl;
    const ScanReport scan = scanner.scan(
        {ScanRoot::make(platform::FileUrl::fromPath(cache.string(), true))}, ScanMode::quick, scanControl,
        std::numeric_limits<std::int64_t>::max(), ScanScope::selectedFolders, {}, [](const ScanProgress&) {},
        {}, nullptr);
    std::vector<FileRecord> records;
    if (scan.indexURL) {
        ScanIndexRepository repository;
        for (std::int64_t offset = 0;; offset += 5000) {
            FilePage page = repository.page(*scan.indexURL, ResultFilter(), offset, 5000);
            for (FileRecord& record : page.files) {
                if (record.canSelect()) {
                    records.push_back(std::move(record));
                }
            }
            if (page.files.size() < 5000) {
                break;
            }
        }
    }
    const double scanSeconds = since(scanStart);
    std::unordered_set<std::string> authorized;
    std::int64_t hashedFiles = 0;
    for (const FileRecord& record : records) {
        authorized.insert(record.url.path());
        hashedFiles += record.duplicateGroup ? 1 : 0;
    }

    // The system collaborators, each timed; the tool runs counted by their wrappers.
    double openFileSeconds = 0;
    double activitySeconds = 0;
    double moveSeconds = 0;
    const std::filesystem::path lsofLog = work / "lsof.runs";
    const std::filesystem::path psLog = work / "ps.runs";
    SystemOpenFileChecker::Tool lsof;
    lsof.executable = countingWrapper(work, "lsof", lsof.executable, lsofLog);
    SystemProcessActivityChecker::Tool ps;
    ps.executable = countingWrapper(work, "ps", ps.executable, psLog);
    auto applications = std::make_shared<ProcRunningApplications>();
    std::shared_ptr<OpenFileChecking> openFiles;
    std::shared_ptr<ProcessActivityChecking> activity;
    if (toolGuards) {
        openFiles = std::make_shared<SystemOpenFileChecker>(lsof);
        activity = std::make_shared<SystemProcessActivityChecker>(
            applications, ps, [] { return std::chrono::steady_clock::now(); });
    } else {
        openFiles = std::make_shared<ProcOpenFileChecker>();
        activity = std::make_shared<ProcProcessActivityChecker>();
    }
    const platform::Trash trash = platform::Trash::forUser(homeUrl);
    CleanupExecutor executor(
        policy, std::make_shared<TimedOpenFiles>(openFiles, openFileSeconds),
        std::make_shared<TimedMover>(std::make_shared<SystemTrashMover>(trash), moveSeconds),
        std::make_shared<SystemTrashFileRemover>(trash), std::make_shared<SystemSpaceMeasurer>(),
        std::make_shared<TimedActivity>(activity, activitySeconds), applications);

    // Every event journalled before the run goes on, as the application does.
    double journalSeconds = 0;
    std::vector<CleanupEvent> events;
    CleanupJournal journal(
        platform::FileUrl::fromPath((work / "journal" / "cleanup-journal.sqlite").string()));
    const auto onEvent = [&](const CleanupEvent& event) {
        const auto begin = std::chrono::steady_clock::now();
        journal.record(event);
        journalSeconds += since(begin);
        events.push_back(event);
        return true;
    };

    CleanupExecutor::Request request;
    request.files = records;
    request.allFiles = records;
    request.roots = scan.cleanupRoots.value_or(scan.roots);
    request.authorizedIDs = authorized;
    request.mode = dryRun ? CleanupMode::dryRun : CleanupMode::trash;
    request.transactionID = Uuid::random();
    request.onEvent = onEvent;
    request.progress = [](std::int64_t, std::int64_t) {};
    CleanupControl control;
    const auto start = std::chrono::steady_clock::now();
    const CleanupReport report = executor.execute(request, control);
    const double elapsed = since(start);

    // The floor: the same events into a new journal, nothing else.
    double floorSeconds = 0;
    {
        CleanupJournal floor(
            platform::FileUrl::fromPath((work / "floor" / "cleanup-journal.sqlite").string()));
        const auto begin = std::chrono::steady_clock::now();
        for (const CleanupEvent& event : events) {
            floor.record(event);
        }
        floorSeconds = since(begin);
    }

    // trash-put over a copy of the fixture, into the same Trash.
    std::optional<double> trashPutSeconds;
    if (compareTrashPut && ::access("/usr/bin/trash-put", X_OK) == 0) {
        const std::vector<std::string> copies = makeFixture(home / ".cache" / "benchcopy");
        const auto begin = std::chrono::steady_clock::now();
        bool failed = false;
        for (std::size_t first = 0; first < copies.size() && !failed; first += 1000) {
            platform::Process::Options run;
            run.executable = "/usr/bin/trash-put";
            run.arguments = {"--"};
            for (std::size_t i = first; i < std::min(copies.size(), first + 1000); ++i) {
                run.arguments.push_back(copies[i]);
            }
            run.standardOutput = platform::Process::Output::discard;
            run.standardError = platform::Process::Output::discard;
            failed = !platform::Process::run(run).exitedWith(0);
        }
        if (!failed) {
            trashPutSeconds = since(begin);
        }
    }

    std::int64_t byStatus[6] = {};
    for (const CleanupResult& result : report.results) {
        ++byStatus[static_cast<int>(result.status)];
    }
    nlohmann::ordered_json out;
    out["files"] = static_cast<std::int64_t>(records.size());
    out["mode"] = dryRun ? "dryRun" : "trash";
    out["trashed"] = byStatus[static_cast<int>(OperationStatus::trashed)];
    out["simulated"] = byStatus[static_cast<int>(OperationStatus::simulated)];
    out["skipped"] = byStatus[static_cast<int>(OperationStatus::skipped)];
    out["failed"] = byStatus[static_cast<int>(OperationStatus::failed)];
    out["elapsedSeconds"] = elapsed;
    out["filesPerSecond"] = elapsed > 0 ? static_cast<double>(report.results.size()) / elapsed : 0.0;
    out["peakRSSBytes"] = [] {
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
    }();
    out["scanSeconds"] = scanSeconds;
    out["openFileSeconds"] = openFileSeconds;
    out["lsofRuns"] = lineCount(lsofLog);
    out["activitySeconds"] = activitySeconds;
    out["psRuns"] = lineCount(psLog);
    out["hashSeconds"] = 0.0;
    out["hashedFiles"] = hashedFiles;
    out["moveSeconds"] = moveSeconds;
    out["journalSeconds"] = journalSeconds;
    out["journalEvents"] = static_cast<std::int64_t>(events.size());
    out["journalFloorSeconds"] = floorSeconds;
    out["runOverFloor"] = floorSeconds > 0 ? elapsed / floorSeconds : 0.0;
    if (trashPutSeconds) {
        out["trashPutSeconds"] = *trashPutSeconds;
        out["trashPutFilesPerSecond"] =
            *trashPutSeconds > 0 ? static_cast<double>(count) / *trashPutSeconds : 0.0;
    }
    out["guards"] = toolGuards ? "tools" : "proc";
    if (!report.results.empty() && report.results.front().status != OperationStatus::trashed &&
        report.results.front().status != OperationStatus::simulated) {
        out["firstRefusal"] = report.results.front().message;
    }

    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    std::cout << out.dump() << std::endl;
    return 0;
}

} // namespace keldrun_bench
