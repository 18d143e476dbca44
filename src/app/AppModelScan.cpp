// The model's start-up load, result pages and opportunities, and folder choice with its bookmarks.
//
// Every operation runs on the GUI thread as a coroutine: the blocking core call goes to a worker
// thread and the coroutine resumes here with its outcome, so fields only ever change on this thread.
// After each suspension a coroutine first makes sure the model still exists.
#include "app/AppModel.h"

#include "app/AppModelWork.h"
#include "app/AppStoragePaths.h"
#include "core/records/BrivaneError.h"
#include "core/rules/AnalysisPolicy.h"
#include "core/rules/OperationLimits.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/Bookmarks.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

namespace brivane::app {

namespace {

constexpr std::chrono::milliseconds resultDebounce{180};

std::optional<std::string> validationFailure(const AnalysisPolicy& policy, const FileUrl& url) {
    try {
        policy.validateRoot(url);
        return std::nullopt;
    } catch (const std::exception& error) {
        return localizedDescription(error);
    }
}

bool containsIgnoringAsciiCase(std::string_view text, std::string_view part) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The scan index's filter clauses, for a report that has no index: the same predicates on the
// report's own files and the same order.
std::vector<FileRecord> filteredReportFiles(const std::vector<FileRecord>& files,
                                            const ResultFilter& filter) {
    const double cutoff =
        platform::Date::now().unixSeconds() - static_cast<double>(filter.unusedDays) * 86'400.0;
    const auto matches = [&](const FileRecord& file) {
        const std::string& path = file.url.path();
        const std::int64_t size = filter.sortByAllocated ? file.identity.allocated : file.identity.size;
        if (size < filter.minimumSize || (filter.risk && file.risk != *filter.risk) ||
            (filter.category && file.category != *filter.category) ||
            (filter.kind && classifyFileKind(file.url) != *filter.kind) ||
            (!filter.query.empty() && !containsIgnoringAsciiCase(path, filter.query))) {
            return false;
        }
        if (filter.location) {
            const std::string& location = *filter.location;
            const std::string prefix = location == "/" ? "/" : location + "/";
            if (path != location && !path.starts_with(prefix)) {
                return false;
            }
        }
        if (filter.duplicatesOnly && file.duplicateGroup.value_or("").empty()) {
            return false;
        }
        if (filter.opportunityID) {
            const auto descriptor = OpportunityEngine::descriptor(file);
            if (!descriptor || descriptor->id.empty() || descriptor->id != *filter.opportunityID) {
                return false;
            }
        }
        if (filter.unusedDays > 0) {
            const double accessed = file.lastAccessed ? file.lastAccessed->unixSeconds() : 0;
            if (accessed <= 0 || accessed > cutoff ||
                static_cast<double>(file.identity.modifiedSeconds) > cutoff) {
                return false;
            }
        }
        return !(filter.hideHidden && path.find("/.") != std::string::npos);
    };
    std::vector<FileRecord> kept;
    std::copy_if(files.begin(), files.end(), std::back_inserter(kept), matches);
    if (filter.sortByAllocated) {
        std::stable_sort(kept.begin(), kept.end(), [](const FileRecord& a, const FileRecord& b) {
            return a.identity.allocated > b.identity.allocated;
        });
    } else {
        std::stable_sort(kept.begin(), kept.end(), [](const FileRecord& a, const FileRecord& b) {
            if (a.identity.size != b.identity.size) {
                return a.identity.size > b.identity.size;
            }
            return a.url.path() < b.url.path();
        });
    }
    return kept;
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

// ---- Stop handles ----

std::stop_token AppModel::StopHandle::start() {
    stop();
    source.emplace();
    return source->get_token();
}

void AppModel::StopHandle::stop() {
    if (source) {
        source->request_stop();
        source.reset();
    }
}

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
            setHistory(std::move(*loaded.value));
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

    const auto newestCleanup = std::find_if(history_.begin(), history_.end(), [](const HistoryEntry& entry) {
        return entry.cleanup.has_value();
    });
    if (newestCleanup != history_.end()) {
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

// ---- History ----

QCoro::Task<bool> AppModel::persistHistory() {
    QPointer<AppModel> self(this);
    setHistory(OperationLimits::retainedHistory(history_));
    auto repository = services_.historyRepository;
    if (!repository) {
        co_return false;
    }
    auto savedWork = onWorker([repository, entries = history_] { repository->save(entries); });
    auto saved = co_await savedWork;
    if (!self) {
        co_return false;
    }
    if (!saved.value) {
        setError(describeFailure(saved.error, *this));
        co_return false;
    }
    co_return true;
}

// ---- Result pages and opportunities ----

void AppModel::refreshResults(std::int64_t offset, std::optional<ResultFilter> filter, bool debounce) {
    resultsStop_.stop();
    if (filter) {
        setResultFilter(std::move(*filter));
    }
    if (report_ && report_->indexURL) {
        setLoadingResults(true);
        setResultLoadError(std::nullopt);
        runResultsLoad(*report_->indexURL, resultFilter_, offset, debounce, resultsStop_.start());
        return;
    }
    std::vector<FileRecord> files =
        report_ ? filteredReportFiles(report_->files, resultFilter_) : std::vector<FileRecord>{};
    const auto total = static_cast<std::int64_t>(files.size());
    setResultFiles(std::move(files));
    setResultTotal(total);
    setResultOffset(0);
    setLoadingResults(false);
}

void AppModel::refreshResults(qint64 offset, const QVariant& filter, bool debounce) {
    std::optional<ResultFilter> given;
    if (filter.canConvert<ResultFilter>()) {
        given = filter.value<ResultFilter>();
    }
    refreshResults(static_cast<std::int64_t>(offset), std::move(given), debounce);
}

QCoro::Task<> AppModel::runResultsLoad(FileUrl index, ResultFilter filter, std::int64_t offset, bool debounce,
                                       std::stop_token stop) {
    QPointer<AppModel> self(this);
    if (debounce) {
        QTimer wait;
        wait.setSingleShot(true);
        wait.setTimerType(Qt::PreciseTimer);
        wait.start(resultDebounce);
        co_await wait;
    }
    // A load superseded or cancelled meanwhile ends without touching anything: the newer load or
    // the cancel settles the flags.
    if (!self || stop.stop_requested()) {
        co_return;
    }
    auto repository = services_.indexRepository;
    if (!repository) {
        setLoadingResults(false);
        co_return;
    }
    auto pageWork = onWorker(
        [=] { return repository->page(index, filter, offset, OperationLimits::resultPageSize, stop); });
    auto page = co_await pageWork;
    if (!self || stop.stop_requested()) {
        co_return;
    }
    if (!page.value) {
        if (isCancellation(page.error)) {
            co_return;
        }
        setResultLoadError(describeFailure(page.error, *this));
        setLoadingResults(false);
        co_return;
    }
    setResultFiles(std::move(page.value->files));
    setResultOffset(offset);
    setResultTotal(page.value->total);
    setLoadingResults(false);
}

void AppModel::cancelResultsLoading() {
    resultsStop_.stop();
    setLoadingResults(false);
}

QCoro::Task<> AppModel::updateOpportunities() {
    QPointer<AppModel> self(this);
    setLoadingOpportunities(true);
    if (report_ && report_->indexURL && services_.indexRepository) {
        auto repository = services_.indexRepository;
        auto readWork =
            onWorker([repository, index = *report_->indexURL] { return repository->opportunities(index); });
        auto read = co_await readWork;
        if (!self) {
            co_return;
        }
        if (read.value) {
            setOpportunities(std::move(*read.value));
        } else {
            setError(describeFailure(read.error, *this));
        }
    } else {
        setOpportunities({});
    }
    setLoadingOpportunities(false);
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
        dropAnalysis();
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
    dropAnalysis();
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
    dropAnalysis();
    saveBookmarks();
}

void AppModel::dropAnalysis() {
    cancelResultsLoading();
    clearSelection();
    setReport(std::nullopt);
    setResultFiles({});
    setResultTotal(0);
    setResultOffset(0);
    setOpportunities({});
}

} // namespace brivane::app
