/*
 * Backs a view that walks the scanned folders level by level and loads each level's usage rows in
 * a coroutine. A new folder, a change of the model's report and the end of QML construction all
 * lead to reload(), which starts a load only when the pair of folder and report differs from the
 * last one. load() works on copies of its inputs and publishes only while its generation is still
 * the newest, so a slow older load cannot overwrite a later level. The free functions hold the
 * parts that need no object: the step upwards, the row contents and the jump to a folder's files.
 */
#include "ui/pages/home/FolderExplorerState.h"

#include "app/AppModel.h"
#include "app/FolderUsageQuery.h"
#include "app/QtText.h"
#include "app/ResultsArea.h"
#include "core/records/BrivaneError.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/Cancellation.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QLocale>

#include <exception>
#include <utility>

namespace brivane::ui {

std::optional<platform::FileUrl> folderAbove(const platform::FileUrl& folder,
                                             const std::vector<ScanRoot>& roots) {
    const platform::FileUrl parent = folder.deletingLastPathComponent();
    for (const ScanRoot& root : roots) {
        // With the root "/data", "/data/a/b" leads to "/data/a", while "/data" itself leads to
        // "/", which lies outside the root and ends at the top level.
        if (SafetyPolicy::contains(parent, root.url)) {
            // The parent of "/" is "/" again, so without this test a scan of the whole disk would
            // have no way back to the top level.
            if (parent.standardized().path() == folder.standardized().path()) {
                return std::nullopt;
            }
            return parent;
        }
    }
    return std::nullopt;
}

QVariantMap folderRow(const FolderUsage& usage, const std::function<QString(std::string_view)>& text,
                      const QLocale& locale) {
    const QString path = QString::fromStdString(usage.url.path());
    const bool hidden = usage.url.lastPathComponent().starts_with('.');
    return {{"path", path},
            {"symbol", hidden ? QStringLiteral("folder.badge.questionmark") : QStringLiteral("folder.fill")},
            {"files", countText(usage.files, "files", locale, text)},
            {"size", byteCount(usage.logicalBytes, locale)}};
}

void showFolderFiles(app::AppModel& model, const std::string& folderPath) {
    ResultFilter filter;
    filter.location = folderPath;
    // The explorer writes the model's filter and page as every view does, through their properties.
    model.results()->setProperty("resultFilter",
                                 QVariant::fromValue(app::ResultFilterValue(std::move(filter))));
    // The filter is already in place when the page changes, so whoever reacts to the page finds
    // the folder's location there.
    if (model.page() != app::AppPage::smart) {
        model.setProperty("page", app::qtText(toString(app::AppPage::smart)));
    }
}

FolderExplorerState::FolderExplorerState(QObject* parent) : QObject(parent) {}

FolderExplorerState::~FolderExplorerState() {
    // A load still running holds a token of this source and learns here that its rows are no
    // longer wanted.
    stop_.request_stop();
}

QObject* FolderExplorerState::model() const {
    return model_.get();
}

// The model announces its report on every assignment; reload() loads again only for another report.
void FolderExplorerState::setModel(QObject* model) {
    if (!model_.bind(this, model, {&app::ResultsArea::reportChanged}, [this] { reload(); })) {
        return;
    }
    emit modelChanged();
    reload();
}

const ScanReport* FolderExplorerState::report() const {
    if (!model_) {
        return nullptr;
    }
    const std::optional<ScanReport>& report = model_->results()->report();
    // Points into the model's own report, so it holds only until the next assignment; reload()
    // passes copies on to the coroutine.
    return report ? &*report : nullptr;
}

QString FolderExplorerState::folder() const {
    return folder_ ? QString::fromStdString(folder_->path()) : QString();
}

void FolderExplorerState::setFolder(const QString& folder) {
    std::optional<platform::FileUrl> value;
    if (!folder.isEmpty()) {
        // Standardizing first lets two spellings of one path compare equal below, which spares a
        // second load of the same level.
        value = platform::FileUrl::fromPath(folder.toStdString(), true).standardized();
    }
    if (value == folder_) {
        return;
    }
    folder_ = std::move(value);
    emit folderChanged();
    reload();
}

void FolderExplorerState::up() {
    if (!folder_) {
        return;
    }
    const ScanReport* report = this->report();
    // Without a report there are no roots, so folderAbove() finds nothing and the step leads to
    // the top level.
    const std::optional<platform::FileUrl> above =
        folderAbove(*folder_, report ? report->roots : std::vector<ScanRoot>{});
    setFolder(above ? QString::fromStdString(above->path()) : QString());
}

void FolderExplorerState::showFiles() {
    if (model_ && folder_) {
        showFolderFiles(*model_, folder_->path());
    }
}

void FolderExplorerState::reveal(const QString& path) {
    if (model_) {
        model_->reveal(path);
    }
}

void FolderExplorerState::componentComplete() {
    // QML sets the properties one by one before this call; reload() does nothing until then, so
    // the first load sees them all.
    complete_ = true;
    reload();
}

void FolderExplorerState::reload() {
    if (!complete_) {
        return;
    }
    const ScanReport* report = this->report();
    // The key is the folder's path, a line break and the report's id; the top level without a
    // report gives just the line break.
    const std::string key =
        (folder_ ? folder_->path() : std::string()) + '\n' + (report ? report->id.toString() : std::string());
    if (loaded_ && key == key_) {
        return;
    }
    loaded_ = true;
    key_ = key;
    stop_.request_stop();
    // A stop source cannot be reset once it has been asked to stop, so each load needs a new one.
    stop_ = std::stop_source();
    // Raised even when nothing is loaded below, so that an earlier load which still finishes finds
    // itself outdated.
    const std::uint64_t generation = ++generation_;
    // A load that has nothing to read still owns the spinner: the one before may have left it on.
    if (report == nullptr || !report->indexURL) {
        setLoading(false);
        return;
    }
    setLoading(true);
    setError({});
    load(generation, *report->indexURL, folder_, report->roots, stop_.get_token());
}

QCoro::Task<> FolderExplorerState::load(std::uint64_t generation, platform::FileUrl index,
                                        std::optional<platform::FileUrl> under, std::vector<ScanRoot> roots,
                                        std::stop_token stop) {
    // The object may be destroyed while the query runs, and the coroutine then resumes without it.
    QPointer<FolderExplorerState> self(this);
    auto query = app::folderUsage(std::move(index), std::move(under), std::move(roots), stop);
    const auto outcome = co_await query;
    // The pointer is tested first because generation_ is a member. An outdated load leaves the
    // spinner alone: it belongs to the load that replaced it.
    if (!self || generation != generation_ || stop.stop_requested()) {
        co_return;
    }
    if (!outcome.error) {
        const QLocale locale;
        const Texts texts;
        const auto text = [&texts](std::string_view key) { return texts.t(app::qtText(key)); };
        QVariantList rows;
        rows.reserve(static_cast<qsizetype>(outcome.value->size()));
        for (const FolderUsage& usage : *outcome.value) {
            rows.append(folderRow(usage, text, locale));
        }
        folders_ = std::move(rows);
        emit foldersChanged();
    } else {
        // The error arrives as a stored exception; throwing it again is the way to tell its types
        // apart.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const platform::CancellationError&) {
            co_return;
        } catch (const std::exception& failure) {
            setError(QString::fromStdString(localizedDescription(failure)));
        } catch (...) {
            setError(Texts().t(QStringLiteral("error")));
        }
    }
    setLoading(false);
}

void FolderExplorerState::setLoading(bool value) {
    if (loading_ != value) {
        loading_ = value;
        emit loadingChanged();
    }
}

void FolderExplorerState::setError(const QString& value) {
    if (error_ != value) {
        error_ = value;
        emit errorChanged();
    }
}

} // namespace brivane::ui
