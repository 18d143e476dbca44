#pragma once

// The fixture of the cleanup executor's tests: a fixture home with its own freedesktop.org Trash, real
// files classified by the real rules, and fakes for only what a tree cannot show (the guards'
// answers, the running applications, the free-space figures, a coordinator that misbehaves).

#include "core/cleanup/CleanupExecutor.h"
#include "core/records/BrivaneError.h"
#include "core/rules/Intelligence.h"
#include "platform/Sha256.h"
#include "support/TempTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <variant>
#include <vector>

// The tables of these tests name only the fields that matter to a case; the others keep their
// defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brivane::test {

using platform::FileUrl;

// Open-file answers: every path is closed unless listed in `open`; every batch asked is kept.
class FakeOpenFiles : public OpenFileChecking {
public:
    bool isClosed(const FileUrl& url, const std::stop_token&) override {
        std::lock_guard lock(mutex);
        single.push_back(url);
        return !open.contains(url.path());
    }
    std::optional<std::set<FileUrl>> closedURLs(const std::vector<FileUrl>& urls,
                                                const std::stop_token&) override {
        std::lock_guard lock(mutex);
        batches.push_back(urls);
        std::set<FileUrl> closed;
        for (const FileUrl& url : urls) {
            if (!open.contains(url.path())) {
                closed.insert(url);
            }
        }
        return closed;
    }

    std::mutex mutex;
    std::set<std::string> open;
    std::vector<std::vector<FileUrl>> batches;
    std::vector<FileUrl> single;
};

// Related processes: busy for the paths in `busy`; `hook` runs first for every question, so a test
// can change the tree between the checks and the move.
class FakeActivity : public ProcessActivityChecking {
public:
    bool isInactive(const FileRecord& record, const std::stop_token&) override {
        asked.push_back(record.url.path());
        if (hook) {
            hook(record);
        }
        return !busy.contains(record.url.path());
    }

    std::set<std::string> busy;
    std::vector<std::string> asked;
    std::function<void(const FileRecord&)> hook;
};

class FakeApplications : public RunningApplicationsListing {
public:
    std::vector<RunningApplication> runningApplications() override { return applications; }
    std::vector<RunningApplication> applications;
};

// A fixed free-space figure, or a failure; refuses an empty list as the system measurer does.
class FakeSpace : public SpaceMeasuring {
public:
    std::int64_t available(const std::vector<FileUrl>& urls) override {
        asked.push_back(urls);
        if (urls.empty() || !figure) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        return *figure;
    }
    std::optional<std::int64_t> figure = 1'000'000;
    std::vector<std::vector<FileUrl>> asked;
};

// The real Trash move unless `move` replaces it.
class ScriptedMover : public TrashMoving {
public:
    explicit ScriptedMover(platform::Trash trash) : system(std::move(trash)) {}
    FileUrl moveToTrash(const FileUrl& url, const FileRecord& record) override {
        moved.push_back(url.path());
        return move ? move(url, record, system) : system.moveToTrash(url, record);
    }
    SystemTrashMover system;
    std::function<FileUrl(const FileUrl&, const FileRecord&, SystemTrashMover&)> move;
    std::vector<std::string> moved;
};

// The real removal from the Trash; `before` runs first, so a test can change the Trash between the
// purge's checks and the removal.
class ScriptedRemover : public TrashFileRemoving {
public:
    explicit ScriptedRemover(platform::Trash trash) : system(std::move(trash)) {}
    void remove(const FileUrl& url, const FileIdentity& registered) override {
        if (before) {
            before(url);
        }
        system.remove(url, registered);
    }
    SystemTrashFileRemover system;
    std::function<void(const FileUrl&)> before;
};

// Passes through unless `coordinate` replaces it; keeps what it was asked.
class ScriptedCoordinator : public FileCoordinating {
public:
    void coordinateWriting(const FileUrl& url, CoordinatedWriting writing,
                           const Accessor& accessor) override {
        asked.emplace_back(url.path(), writing);
        if (coordinate) {
            coordinate(url, writing, accessor);
        } else {
            accessor(url);
        }
    }
    std::function<void(const FileUrl&, CoordinatedWriting, const Accessor&)> coordinate;
    std::vector<std::pair<std::string, CoordinatedWriting>> asked;
};

// Sets an environment variable for the lifetime of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool exists(const std::string& path) {
    struct ::stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

inline std::string sha256(std::string_view text) {
    return platform::Sha256::hexDigest(text);
}

namespace messages {
inline const std::string changedMessage = BrivaneError::fixedMessage(BrivaneError::Kind::changed);
inline const std::string keepCopyMessage =
    BrivaneError::fixedMessage(BrivaneError::Kind::duplicateMustKeepCopy);
inline const std::string openFileMessage = BrivaneError::fixedMessage(BrivaneError::Kind::openFile);
inline const std::string unavailableMessage = BrivaneError::fixedMessage(BrivaneError::Kind::unavailable);
inline const std::string notAuthorized(CleanupExecutor::notAuthorizedMessage);
inline const std::string notIssued(CleanupExecutor::notIssuedMessage);
} // namespace messages

// Status and message of every result, in order.
inline std::vector<std::pair<OperationStatus, std::string>> outcomes(const CleanupReport& report) {
    std::vector<std::pair<OperationStatus, std::string>> list;
    for (const CleanupResult& result : report.results) {
        list.emplace_back(result.status, result.message);
    }
    return list;
}

// Status and message of every purge attempt, in order.
inline std::vector<std::pair<OperationStatus, std::string>> attemptsOf(const CleanupReport& report) {
    std::vector<std::pair<OperationStatus, std::string>> list;
    for (const PurgeAttempt& attempt : report.purgeAttempts.value_or(std::vector<PurgeAttempt>{})) {
        list.emplace_back(attempt.status, attempt.message);
    }
    return list;
}

// A short name of an event for comparing sequences: "started", "willPerform 0", "item 0", ...
inline std::string eventName(const CleanupEvent& event) {
    return std::visit(
        [](const auto& step) -> std::string {
            using Step = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<Step, CleanupEvent::Started>) {
                return "started";
            } else if constexpr (std::is_same_v<Step, CleanupEvent::WillPerform>) {
                return "willPerform " + std::to_string(step.action.position);
            } else if constexpr (std::is_same_v<Step, CleanupEvent::Item>) {
                return "item " + std::to_string(step.position);
            } else if constexpr (std::is_same_v<Step, CleanupEvent::PurgeStarted>) {
                return "purgeStarted";
            } else if constexpr (std::is_same_v<Step, CleanupEvent::PurgeItem>) {
                return "purgeItem " + std::to_string(step.position) + "/" +
                       std::to_string(step.attemptPosition);
            } else {
                return "finished";
            }
        },
        event.value);
}

inline std::vector<std::string> eventNames(const std::vector<CleanupEvent>& events) {
    std::vector<std::string> names;
    for (const CleanupEvent& event : events) {
        names.push_back(eventName(event));
    }
    return names;
}

// Pauses the control when the named event arrives and cancels it a quarter of a second later, so the
// run is cancelled while it waits at its next checkpoint.
struct PauseThenCancel {
    explicit PauseThenCancel(std::string name) : event(std::move(name)) {}
    std::function<bool(const CleanupEvent&)> answer() {
        return [this](const CleanupEvent& arrived) {
            if (eventName(arrived) == event) {
                control.setPaused(true);
                canceller = std::jthread([this] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    control.cancel();
                });
            }
            return true;
        };
    }
    std::string event;
    ScanControl control;
    std::jthread canceller;
};

// How one cleanup of the fixture runs; every field has a default.
struct CleanupRun {
    std::optional<std::vector<FileRecord>> allFiles;
    std::optional<std::unordered_set<std::string>> authorized;
    std::optional<std::vector<ScanRoot>> roots;
    // Answers each event; true when absent.
    std::function<bool(const CleanupEvent&)> answer;
    CleanupExecutor::UpdateCallback onUpdate;
    ScanControl* control = nullptr;
    std::stop_token stop;
    CleanupExecutor* executor = nullptr;
    bool withoutEvents = false;
};
// What a run returned and everything it sent.
struct RunOutcome {
    CleanupReport report;
    std::vector<CleanupEvent> events;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

// How one purge of the fixture runs.
struct PurgeRun {
    std::optional<std::set<Uuid>> authorized;
    std::function<bool(const CleanupEvent&)> answer;
    ScanControl* control = nullptr;
    CleanupExecutor* executor = nullptr;
};
class CleanupExecutorTest : public ::testing::Test {
protected:
    TempTree tree;
    std::string home = tree.folder("home");
    // The Trash of the fixture home, never the real user's.
    ScopedVariable dataHome{"XDG_DATA_HOME", tree.path("home/.local/share")};
    std::string homeTrash = tree.path("home/.local/share/Trash");
    platform::Trash trash = platform::Trash::forUser(FileUrl::fromPath(home));
    SafetyPolicy policy{FileUrl::fromPath(home)};
    Date now = Date::now();
    // What the executor's clock reads.
    Date clock = now;

    std::shared_ptr<FakeOpenFiles> openFiles = std::make_shared<FakeOpenFiles>();
    std::shared_ptr<ScriptedMover> mover = std::make_shared<ScriptedMover>(trash);
    std::shared_ptr<ScriptedRemover> remover = std::make_shared<ScriptedRemover>(trash);
    std::shared_ptr<FakeSpace> space = std::make_shared<FakeSpace>();
    std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>();
    std::shared_ptr<FakeApplications> applications = std::make_shared<FakeApplications>();
    std::shared_ptr<ScriptedCoordinator> coordinator = std::make_shared<ScriptedCoordinator>();
    std::unique_ptr<CleanupExecutor> executor = makeExecutor(policy);

    std::unique_ptr<CleanupExecutor> makeExecutor(const SafetyPolicy& safety) {
        return std::make_unique<CleanupExecutor>(safety, openFiles, mover, remover, space, activity,
                                                 applications, coordinator, [this] { return clock; });
    }

    // A file below the fixture home with its record as the rules classify it at `at`, authorized by
    // the folder `root` below home.
    FileRecord analysed(const std::string& relative, const std::string& root,
                        std::string_view content = "data", std::optional<Date> at = std::nullopt) {
        const std::string path = tree.file("home/" + relative, content);
        FileRecord record;
        record.url = FileUrl::fromPath(path);
        record.root = FileUrl::fromPath(tree.path("home/" + root));
        record.identity = FileIdentity::read(record.url);
        return CleanupRuleEngine(policy).classify(record, at.value_or(now));
    }
    // A cache file of rule "user-app-cache-review-v2", purge-eligible.
    FileRecord cacheFile(const std::string& relative, std::string_view content = "cache") {
        return analysed(".cache/" + relative, ".cache", content);
    }
    // A member of duplicate group `group` below Documents.
    FileRecord duplicate(const std::string& relative, const std::string& group, std::string_view content) {
        FileRecord record = analysed("Documents/" + relative, "Documents", content);
        record.category = FileCategory::duplicates;
        record.ruleID = CleanupExecutor::duplicateRuleID;
        record.duplicateGroup = group;
        record.contentHash = sha256(content);
        return record;
    }

    static std::unordered_set<std::string> pathsOf(const std::vector<FileRecord>& files) {
        std::unordered_set<std::string> paths;
        for (const FileRecord& file : files) {
            paths.insert(file.url.path());
        }
        return paths;
    }
    static std::vector<ScanRoot> rootsOf(const std::vector<FileRecord>& files) {
        std::vector<ScanRoot> roots;
        for (const FileRecord& file : files) {
            ScanRoot root = ScanRoot::make(file.root);
            if (std::find(roots.begin(), roots.end(), root) == roots.end()) {
                roots.push_back(root);
            }
        }
        return roots;
    }

    RunOutcome cleanup(const std::vector<FileRecord>& files, CleanupMode mode,
                       const CleanupRun& options = {}) {
        RunOutcome outcome;
        ScanControl ownControl;
        const std::vector<FileRecord> all = options.allFiles.value_or(files);
        CleanupExecutor::EventCallback onEvent;
        if (!options.withoutEvents) {
            onEvent = [&](const CleanupEvent& event) {
                outcome.events.push_back(event);
                return options.answer ? options.answer(event) : true;
            };
        }
        CleanupExecutor::Request request;
        request.files = files;
        request.allFiles = all;
        request.roots = options.roots.value_or(rootsOf(all));
        request.authorizedIDs = options.authorized.value_or(pathsOf(files));
        request.mode = mode;
        request.transactionID = Uuid::random();
        request.onUpdate = options.onUpdate;
        request.onEvent = onEvent;
        request.progress = [&](std::int64_t done, std::int64_t total) {
            outcome.progress.emplace_back(done, total);
        };
        outcome.report =
            (options.executor ? options.executor : executor.get())
                ->execute(request, options.control ? *options.control : ownControl, options.stop);
        return outcome;
    }

    RunOutcome purge(const CleanupReport& report, const PurgeRun& options = {}) {
        RunOutcome outcome;
        ScanControl ownControl;
        outcome.report = (options.executor ? options.executor : executor.get())
                             ->purgeTrashed(report, options.authorized.value_or(report.purgeEligibleIDs()),
                                            options.control ? *options.control : ownControl, nullptr,
                                            [&](const CleanupEvent& event) {
                                                outcome.events.push_back(event);
                                                return options.answer ? options.answer(event) : true;
                                            });
        return outcome;
    }

    // The names in the fixture Trash's files/ and info/ folders.
    std::vector<std::string> trashEntries(const std::string& folder) const {
        return test::trashEntries(homeTrash, folder);
    }
};

} // namespace brivane::test
