// The model's start-up load.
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

    scan_->refreshMetrics();
    insight_->refreshRuntimeInventory();

    auto restoreBookmarksTask = scan_->restoreBookmarks();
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
            cleanup_->setLastOutcomeExplanation("last.simulation");
        } else if (cleanup.pendingTrashBytes() >= 1) {
            cleanup_->setLastOutcomeExplanation("last.trash");
        } else {
            cleanup_->setLastOutcomeExplanation(std::nullopt);
        }
    }

    auto updateCacheSizeTask = scan_->updateCacheSize();
    co_await updateCacheSizeTask;
    if (!self) {
        co_return;
    }
    setInitializing(false);
}

} // namespace brivane::app
