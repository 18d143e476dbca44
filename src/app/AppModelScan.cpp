// The model's start-up load, and folder choice with its bookmarks.
//
// Every operation runs on the GUI thread as a coroutine: the blocking core call goes to a worker
// thread and the coroutine resumes here with its outcome, so fields only ever change on this thread.
// After each suspension a coroutine first makes sure the model still exists.
#include "app/AppModel.h"

#include "app/AppModelWork.h"
#include "app/AppStoragePaths.h"
#include "core/records/BrivaneError.h"
#include "core/rules/AnalysisPolicy.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/Bookmarks.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

namespace brivane::app {

namespace {

std::optional<std::string> validationFailure(const AnalysisPolicy& policy, const FileUrl& url) {
    try {
        policy.validateRoot(url);
        return std::nullopt;
    } catch (const std::exception& error) {
        return localizedDescription(error);
    }
}

FileUrl localFolder(const QUrl& url) {
    if (!url.isLocalFile()) {
        return {};
    }
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    if (path.isEmpty() || path.front() != '/') {
        return {};
    }
    return FileUrl::fromPath(std::string_view(path.constData(), static_cast<std::size_t>(path.size())), true);
}

} // namespace

// ---- Start-up ----

void AppModel::load() {
    startUp();
}

QCoro::Task<> AppModel::startUp() {
    if (didLoad()) {
        co_return;
    }
    setDidLoad(true);
    QPointer<AppModel> self(this);

    refreshMetrics();
    refreshRuntimeInventory();

    auto restoreBookmarksTask = restoreBookmarks();
    co_await restoreBookmarksTask;
    if (!self) {
        co_return;
    }

    if (auto history = services_.historyRepository) {
        auto loadedWork = onWorker([history] { return history->load(); });
        auto loaded = co_await loadedWork;
        if (!self) {
            co_return;
        }
        if (loaded.value) {
            results_->setHistory(std::move(*loaded.value));
        } else {
            // The repository now refuses every write, so no cleanup can start in this run.
            setError(describeFailure(loaded.error, *this));
        }
    }

    // Settings that could not be read were reset to their defaults (simulation off, no exclusions):
    // the user is told once, with the place of the damaged copy. The damaged file is no longer in
    // the settings place, so the next start says nothing.
    if (defaults_->damagedAtStart()) {
        std::string notice;
        if (const auto& kept = defaults_->damagedFileKeptAt()) {
            notice = text("settings.reset");
            if (const auto at = notice.find("%@"); at != std::string::npos) {
                notice.replace(at, 2, kept->path());
            }
        } else {
            notice = text("settings.reset.lost");
        }
        // A history failure found above is shown with it, in the same language.
        setError(error_ ? notice + "\n\n" + text(*error_) : notice);
    }

    const auto newestCleanup =
        std::find_if(results_->history().begin(), results_->history().end(),
                     [](const HistoryEntry& entry) { return entry.cleanup.has_value(); });
    if (newestCleanup != results_->history().end()) {
        const CleanupReport& cleanup = *newestCleanup->cleanup;
        if (cleanup.mode == CleanupMode::dryRun) {
            setLastOutcomeExplanation("last.simulation");
        } else if (cleanup.pendingTrashBytes() >= 1) {
            setLastOutcomeExplanation("last.trash");
        } else {
            setLastOutcomeExplanation(std::nullopt);
        }
    }

    auto updateCacheSizeTask = updateCacheSize();
    co_await updateCacheSizeTask;
    if (!self) {
        co_return;
    }
    setInitializing(false);
}

// ---- Folder choice and bookmarks ----

void AppModel::chooseFolders(bool thenScan, bool excluding) {
    if (busy()) {
        return;
    }
    FolderPanel panel;
    panel.message = t(QStringLiteral("choose.folders.detail"));
    panel.prompt = t(QStringLiteral("choose"));
    const FileUrl downloads = environment_.home.appending("Downloads", true);
    struct stat info {};
    if (::stat(downloads.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        panel.startFolder = downloads;
    }
    panel.thenScan = thenScan;
    panel.excluding = excluding;
    setChoosingFolders(true);
    folderPanel_ = panel;
    emit folderPanelRequested(panel.message, panel.prompt,
                              panel.startFolder ? QFile::decodeName(panel.startFolder->path().c_str())
                                                : QString());
}

void AppModel::answerFolderPanel(bool accepted, const QList<QUrl>& folders) {
    std::vector<FileUrl> urls;
    for (const QUrl& url : folders) {
        urls.push_back(localFolder(url));
    }
    answerFolderPanel(accepted, urls);
}

void AppModel::answerFolderPanel(bool accepted, const std::vector<FileUrl>& folders) {
    if (!folderPanel_) {
        return;
    }
    const FolderPanel panel = *folderPanel_;
    folderPanel_.reset();
    setChoosingFolders(false);
    if (!accepted) {
        return;
    }

    if (panel.excluding) {
        const std::vector<std::string>& excluded = settings_->excludedFolderPaths();
        std::set<std::string> paths(excluded.begin(), excluded.end());
        for (const FileUrl& url : folders) {
            if (!url.empty()) {
                paths.insert(url.standardized().path());
            }
        }
        settings_->storeExcludedFolderPaths(std::vector<std::string>(paths.begin(), paths.end()));
        results_->dropAnalysis();
        return;
    }

    const AnalysisPolicy policy(SafetyPolicy(environment_.home), {});
    std::vector<ScanRoot> roots = scan_->roots();
    std::vector<FileUrl> scoped = scopedURLs();
    for (const FileUrl& url : folders) {
        if (const auto failure = validationFailure(policy, url)) {
            setError(*failure);
            continue;
        }
        const ScanRoot root = ScanRoot::make(url);
        if (std::any_of(roots.begin(), roots.end(),
                        [&](const ScanRoot& r) { return r.url.path() == root.url.path(); })) {
            continue;
        }
        if (platform::startAccessingSecurityScopedResource(url)) {
            scoped.push_back(url);
        }
        roots.push_back(root);
    }
    setScopedURLs(std::move(scoped));
    setRoots(std::move(roots));
    saveBookmarks();
    if (panel.thenScan && !scan_->roots().empty()) {
        beginScan();
    }
}

void AppModel::cancelFolderChoice() {
    if (!folderPanel_) {
        return;
    }
    emit folderPanelDismissed();
    answerFolderPanel(false, std::vector<FileUrl>{});
}

void AppModel::saveBookmarks() {
    std::vector<platform::UserDefaults::Data> bookmarks;
    for (const ScanRoot& root : scan_->roots()) {
        try {
            bookmarks.push_back(platform::createBookmark(root.url));
        } catch (const std::exception& error) {
            setError(localizedDescription(error));
            return;
        }
    }
    storeSetting("folderBookmarks", std::move(bookmarks));
}

QCoro::Task<> AppModel::restoreBookmarks() {
    if (!scan_->roots().empty()) {
        co_return;
    }
    const auto stored = defaults_->dataArray("folderBookmarks");
    if (!stored || stored->empty()) {
        co_return;
    }
    QPointer<AppModel> self(this);

    // Resolving and validating touch the disk, so they run on a worker; the outcomes are applied
    // here in the stored order.
    struct Restored {
        std::optional<FileUrl> url;
        std::optional<std::string> failure;
    };
    auto resolvedWork = onWorker([bookmarks = *stored, home = environment_.home] {
        const AnalysisPolicy policy(SafetyPolicy(home), {});
        std::vector<Restored> outcomes;
        for (const auto& bookmark : bookmarks) {
            Restored outcome;
            try {
                // Whether the bookmark is stale does not matter: the folder at its path is validated
                // like a chosen one, and the bookmarks are written afresh below.
                outcome.url = platform::resolveBookmark(bookmark).url;
                outcome.failure = validationFailure(policy, *outcome.url);
            } catch (const std::exception& error) {
                outcome.failure = localizedDescription(error);
            }
            outcomes.push_back(std::move(outcome));
        }
        return outcomes;
    });
    auto resolved = co_await resolvedWork;
    if (!self || !resolved.value) {
        co_return;
    }

    std::vector<ScanRoot> roots = scan_->roots();
    std::vector<FileUrl> scoped = scopedURLs();
    for (const Restored& outcome : *resolved.value) {
        if (!outcome.url) {
            setError(*outcome.failure);
            continue;
        }
        if (platform::startAccessingSecurityScopedResource(*outcome.url)) {
            scoped.push_back(*outcome.url);
        }
        if (outcome.failure) {
            setError(*outcome.failure);
            continue;
        }
        const ScanRoot root = ScanRoot::make(*outcome.url);
        // The same folder stored twice becomes one root.
        if (std::any_of(roots.begin(), roots.end(),
                        [&](const ScanRoot& r) { return r.url.path() == root.url.path(); })) {
            continue;
        }
        roots.push_back(root);
    }
    setScopedURLs(std::move(scoped));
    setRoots(std::move(roots));
    if (!scan_->roots().empty()) {
        saveBookmarks();
    }
}

void AppModel::removeExclusion(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    removeExclusion(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void AppModel::removeExclusion(const std::string& path) {
    if (busy()) {
        return;
    }
    std::vector<std::string> paths = settings_->excludedFolderPaths();
    std::erase(paths, path);
    settings_->storeExcludedFolderPaths(std::move(paths));
    results_->dropAnalysis();
}

void AppModel::removeRoot(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    removeRoot(ScanRoot::make(FileUrl::fromPath(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), true)));
}

void AppModel::removeRoot(const ScanRoot& root) {
    if (busy()) {
        return;
    }
    std::vector<ScanRoot> roots = scan_->roots();
    std::erase_if(roots, [&](const ScanRoot& r) { return r.url.path() == root.url.path(); });
    setRoots(std::move(roots));
    std::vector<FileUrl> scoped = scopedURLs();
    if (const auto found = std::find(scoped.begin(), scoped.end(), root.url); found != scoped.end()) {
        platform::stopAccessingSecurityScopedResource(*found);
        std::erase(scoped, root.url);
        setScopedURLs(std::move(scoped));
    }
    results_->dropAnalysis();
    saveBookmarks();
}

} // namespace brivane::app
