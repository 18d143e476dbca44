#pragma once

// A model over real core services on a temporary tree: a fixture home with its own freedesktop.org
// Trash, a scan index written from real classified files, the real history repository and journal,
// the real executor and receipt exporter. Only the guards' answers, the running applications and the
// free-space figures are fakes.

#include "app/AppDefaults.h"
#include "app/AppModel.h"
#include "core/cleanup/CleanupExecutorTestSupport.h"
#include "core/index/ScanIndexTestSupport.h"
#include "core/rules/Intelligence.h"
#include "support/AppStager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace brivane::test {

using app::AppModel;
using app::Stager;
using platform::FileUrl;

// Runs the event loop until `done` holds or 20 seconds have passed; true when it holds.
inline bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20'000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct CleanupModelFixture {
    TempTree tree;
    // The fixture's folder: the temporary tree, or the one a parent process hands to its child.
    std::string base;
    std::string home = folder("home");
    ScopedVariable dataHome{"XDG_DATA_HOME", base + "/home/.local/share"};
    platform::Trash trash = platform::Trash::forUser(FileUrl::fromPath(home));
    SafetyPolicy policy{FileUrl::fromPath(home)};
    FileUrl historyURL = FileUrl::fromPath(folder("data/Brivane") + "/history.json");
    FileUrl catalog = FileUrl::fromPath(folder("catalog"));

    std::shared_ptr<FakeOpenFiles> openFiles = std::make_shared<FakeOpenFiles>();
    std::shared_ptr<ScriptedMover> mover = std::make_shared<ScriptedMover>(trash);
    std::shared_ptr<FakeSpace> space = std::make_shared<FakeSpace>();
    std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>();
    std::shared_ptr<FakeApplications> applications = std::make_shared<FakeApplications>();

    explicit CleanupModelFixture(const char* root = nullptr) : base(root != nullptr ? root : tree.root()) {}

    std::string folder(const std::string& relative) {
        if (base.empty()) {
            base = tree.root();
        }
        std::filesystem::create_directories(base + "/" + relative);
        return base + "/" + relative;
    }
    std::string file(const std::string& relative, std::string_view content) {
        std::filesystem::create_directories(std::filesystem::path(base + "/" + relative).parent_path());
        std::ofstream(base + "/" + relative, std::ios::binary | std::ios::trunc) << content;
        return base + "/" + relative;
    }

    // The names in the fixture Trash's files/ (or info/) folder, sorted.
    std::vector<std::string> trashEntries(const std::string& part = "files") const {
        return test::trashEntries(trash.homeTrash().path(), part);
    }

    app::AppServices services() {
        app::AppServices made;
        made.metricsRepository = std::make_shared<StorageMetricsRepository>();
        made.indexRepository = std::make_shared<ScanIndexRepository>();
        made.permissions = std::make_shared<PermissionManager>();
        made.executor = std::make_shared<CleanupExecutor>(policy, openFiles, mover,
                                                          std::make_shared<SystemTrashFileRemover>(trash),
                                                          space, activity, applications);
        made.historyRepository = std::make_shared<ScanHistoryRepository>(historyURL);
        made.receiptExporter = std::make_shared<CleanupReceiptExporter>();
        return made;
    }

    // A new model in English, past its start-up unless `starting`.
    std::unique_ptr<AppModel> model(bool starting = false) {
        app::AppEnvironment environment;
        environment.home = FileUrl::fromPath(home, true);
        environment.environment = [](std::string_view) { return std::nullopt; };
        environment.defaults = app::openUserDefaults(FileUrl::fromPath(folder("config") + "/defaults.json"));
        environment.preferredLanguages = std::vector<std::string>{"en"};
        environment.loginItemStatus = [] { return platform::LoginItem::Status::notRegistered; };
        environment.makeServices = [this](const app::AppEnvironment&) { return services(); };
        auto made = std::make_unique<AppModel>(std::move(environment));
        Stager::setInitializing(*made, starting);
        return made;
    }

    // A real file below ~/.cache/app, classified as the rules see it now (an application cache that
    // a purge may remove).
    FileRecord cacheFile(const std::string& name, std::string_view content = "cache") {
        return analysed(file("home/.cache/app/" + name, content));
    }
    // The record of an existing file below ~/.cache.
    FileRecord analysed(const std::string& path) {
        FileRecord record;
        record.url = FileUrl::fromPath(path);
        record.root = FileUrl::fromPath(base + "/home/.cache");
        record.identity = FileIdentity::read(record.url);
        return CleanupRuleEngine(policy).classify(record, Date::now());
    }

    // A scan report over `files`; its index holding them is written unless it exists already.
    ScanReport scanOf(const std::vector<FileRecord>& files, const std::string& indexName = "") {
        ScanReport report;
        report.id = Uuid::random();
        report.date = Date::now();
        report.roots = {ScanRoot::make(FileUrl::fromPath(base + "/home/.cache"))};
        report.files = files;
        const FileUrl index =
            catalog.appending((indexName.empty() ? Uuid::random().toString() : indexName) + ".sqlite3");
        report.indexURL = exists(index.path()) ? index : writeIndex(index, files);
        return report;
    }

    // Selects every file through the model, as the user would.
    static void selectAll(AppModel& model, const std::vector<FileRecord>& files) {
        for (const FileRecord& file : files) {
            model.results()->toggleSelection(file);
        }
    }
};

} // namespace brivane::test
