/*
 * Turns one cleanup report into the values a QML result sheet binds to. The free functions each
 * derive one fact from a report. The presenter merges the report it was given with the model's
 * current one in reload(), keeps the outcome in shown_, running_ and rows_, and its getters read
 * that state. Both setters and the subscribed model signals lead to reload(), which ends in
 * changed(). A second list class collects the paths that a purge of the model's current report
 * would remove.
 */
#include "ui/sheets/CleanupResultPresenter.h"

#include "app/AppModel.h"
#include "app/QtText.h"
#include "ui/kit/DesignSystem.h"
#include "ui/sheets/CleanupConfirmationPresenter.h"

#include <QDir>

#include <algorithm>

namespace brivane::ui {

using app::qtText;

namespace {

// Relies on the exact spelling of the key that outcomeKey() returns, so renaming that key without
// changing this line would make the test false for every report.
bool isUnfinished(const CleanupReport& report) {
    return report.outcomeKey() == "outcome.incomplete";
}

} // namespace

// Returns a reference to one of its two arguments, so both must outlive its use; reload() copies
// the result at once.
const CleanupReport& displayedReport(const CleanupReport& given,
                                     const std::optional<CleanupReport>& current) {
    // Matching is by operation id, so the current report wins even where its contents differ from
    // the given copy.
    return current && current->id == given.id ? *current : given;
}

std::string resultSymbol(const CleanupReport& report, bool running) {
    const bool fileProblem =
        std::any_of(report.results.begin(), report.results.end(), [](const CleanupResult& result) {
            // One skipped or failed result among hundreds is enough to lose the checkmark, while
            // an empty result list counts as no problem.
            return result.status == OperationStatus::skipped || result.status == OperationStatus::failed;
        });
    const bool stopped = report.cancelled || report.purgeCancelled.value_or(false);
    const bool leftUnfinished = !running && isUnfinished(report);
    return fileProblem || stopped || leftUnfinished ? "info.circle" : "checkmark";
}

std::string resultTitleKey(const CleanupReport& report, bool running) {
    return running ? "outcome.running" : report.outcomeKey();
}

// The optional is tested, not the number: a measured change of 0 still goes through
// signedByteCount(), and only a missing measurement gives the dash.
QString measuredChangeText(const CleanupReport& report, const QLocale& locale) {
    const std::optional<std::int64_t> change = report.measuredChange();
    return change ? signedByteCount(*change, locale) : QStringLiteral("\u2014");
}

bool showsInterruption(const CleanupReport& report, bool running) {
    const bool stopped = report.cancelled || report.purgeCancelled.value_or(false);
    const bool leftInProgress = report.inProgress.value_or(false) || report.purgeInProgress.value_or(false);
    // A cancellation counts even while the operation is still running, whereas the in-progress
    // flags count only once it is not. With inProgress set and nothing cancelled, running true
    // gives false and running false gives true.
    return stopped || (!running && leftInProgress);
}

std::string outcomeNote(const CleanupReport& report) {
    // The mode is tested first, so a simulation never reaches the Trash test, whatever
    // pendingTrashBytes() would return.
    if (report.mode == CleanupMode::dryRun) {
        return "simulated";
    }
    return report.pendingTrashBytes() >= 1 ? "trash" : "";
}

std::vector<StatusCount> statusCounts(const CleanupReport& report) {
    std::vector<StatusCount> counts;
    // This list fixes both the order and the choice of statuses; one that is not named here is
    // left out of the counts. Results of failed, trashed, trashed come out as trashed 2, then
    // failed 1, and statuses with no result get no entry.
    for (OperationStatus status :
         {OperationStatus::simulated, OperationStatus::trashed, OperationStatus::purged,
          OperationStatus::skipped, OperationStatus::failed}) {
        const auto count =
            std::count_if(report.results.begin(), report.results.end(),
                          [status](const CleanupResult& result) { return result.status == status; });
        if (count > 0) {
            counts.push_back({status, static_cast<std::int64_t>(count)});
        }
    }
    return counts;
}

std::vector<std::string> unpurgedAttemptMessages(const CleanupReport& report) {
    std::vector<std::string> messages;
    // A report without a purgeAttempts list is treated like one whose list is empty.
    if (report.purgeAttempts) {
        for (const PurgeAttempt& attempt : *report.purgeAttempts) {
            if (attempt.status != OperationStatus::purged) {
                messages.push_back(attempt.message);
            }
        }
    }
    return messages;
}

std::vector<CleanupResult> purgeEligibleResults(const CleanupReport& report) {
    std::vector<CleanupResult> eligible;
    for (const CleanupResult& result : report.results) {
        // A result that says nothing about permanent removal counts as not removable, so an item
        // enters a purge list only when it is explicitly marked.
        if (result.status == OperationStatus::trashed && result.canPermanentlyRemove.value_or(false)) {
            eligible.push_back(result);
        }
    }
    return eligible;
}

CleanupResultRow resultRow(const CleanupResult& result) {
    CleanupResultRow row;
    row.id = qtText(result.id.toString());
    row.name = fileName(result.originalURL.path());
    row.message = qtText(result.message);
    // Both conditions are needed: a stored Trash location is ignored when the status is not
    // trashed, and a trashed result without a location leaves trashPath empty.
    if (result.status == OperationStatus::trashed && result.trashURL) {
        row.trashPath = qtText(result.trashURL->path());
    }
    return row;
}

// ---- CleanupResultPresenter ----

CleanupResultPresenter::CleanupResultPresenter(QObject* parent)
    : QObject(parent),
      rowsModel_(std::make_unique<app::RecordList<CleanupResultRow>>(
          &rows_, std::vector<app::RecordList<CleanupResultRow>::Role>{
                      {"resultID", [](const CleanupResultRow& row) { return QVariant(row.id); }},
                      {"name", [](const CleanupResultRow& row) { return QVariant(row.name); }},
                      {"message", [](const CleanupResultRow& row) { return QVariant(row.message); }},
                      {"trashPath", [](const CleanupResultRow& row) { return QVariant(row.trashPath); }},
                  })) {}

QObject* CleanupResultPresenter::model() const {
    return model_.get();
}

// When bind() returns false, nothing is reloaded or announced. Otherwise reload() runs before
// inputChanged(), so a handler of that signal already reads values computed with the new model.
void CleanupResultPresenter::setModel(QObject* model) {
    if (!model_.bind(this, model,
                     {&app::CleanupArea::cleanupReportChanged, &app::CleanupArea::activeCleanupIDChanged,
                      &app::CleanupArea::canPurgeCurrentReportChanged,
                      &app::CleanupArea::receiptSavedURLChanged,
                      &app::CleanupArea::receiptSavedOperationIDChanged, &app::SettingsArea::languageChanged},
                     [this] { reload(); })) {
        return;
    }
    reload();
    emit inputChanged();
}

// The new value is not compared with the old one, so each call recomputes everything and emits
// both changed() and inputChanged(), even for the same report.
void CleanupResultPresenter::setReport(const QVariant& report) {
    report_ = report;
    reload();
    emit inputChanged();
}

// The single place where shown_, running_ and rows_ are set. It builds the new values in locals
// first, replaces the rows only if they differ, and emits changed() on every call.
void CleanupResultPresenter::reload() {
    const app::AppModel* model = model_.get();
    std::optional<CleanupReport> shown;
    // The type must match exactly. An unset QVariant or one of another type leaves shown empty,
    // which makes valid() false and empties the rows.
    if (report_.metaType() == QMetaType::fromType<CleanupReport>()) {
        const CleanupReport given = report_.value<CleanupReport>();
        shown = model ? displayedReport(given, model->cleanup()->cleanupReport()) : given;
    }
    // The tests run from left to right, so the report, the model and the active id are known to
    // exist before they are dereferenced. An active operation with another id does not count as
    // this report running.
    running_ = shown && model && model->cleanup()->activeCleanupID() &&
               *model->cleanup()->activeCleanupID() == shown->id;
    std::vector<CleanupResultRow> rows;
    if (shown) {
        rows.reserve(shown->results.size());
        for (const CleanupResult& result : shown->results) {
            rows.push_back(resultRow(result));
        }
    }
    // The rows are rebuilt only when they changed, so that an open list keeps its place while the
    // figures of the same report update.
    if (rows != rows_) {
        // rowsModel_ was built over the address of rows_, so the vector is replaced in place, and
        // only between the two reset calls that tell attached views to drop what they read before.
        rowsModel_->beginReset();
        rows_ = std::move(rows);
        rowsModel_->endReset();
    }
    // Stored before changed() is emitted, so bindings that the signal re-evaluates read the
    // report, the running flag and the rows of the same pass.
    shown_ = std::move(shown);
    emit changed();
}

QVariant CleanupResultPresenter::displayed() const {
    return shown_ ? QVariant::fromValue(*shown_) : QVariant();
}

QString CleanupResultPresenter::reportID() const {
    return shown_ ? qtText(shown_->id.toString()) : QString();
}

QString CleanupResultPresenter::symbol() const {
    return shown_ ? qtText(resultSymbol(*shown_, running_)) : QStringLiteral("checkmark");
}

QString CleanupResultPresenter::titleKey() const {
    return shown_ ? qtText(resultTitleKey(*shown_, running_)) : QString();
}

QStringList CleanupResultPresenter::pendingPaths() const {
    QStringList paths;
    if (shown_ && shown_->pendingActions) {
        for (const CleanupPendingAction& action : *shown_->pendingActions) {
            paths.push_back(qtText(action.originalURL.path()));
        }
    }
    return paths;
}

qint64 CleanupResultPresenter::pendingTrashBytes() const {
    return shown_ ? shown_->pendingTrashBytes() : 0;
}

QString CleanupResultPresenter::measuredText() const {
    // QLocale() is the application's default locale at the moment of the call. A language change
    // reaches reload() through the subscription, and the resulting changed() makes bindings ask
    // for this text again.
    return shown_ ? measuredChangeText(*shown_, QLocale()) : QStringLiteral("\u2014");
}

bool CleanupResultPresenter::interrupted() const {
    return shown_ && showsInterruption(*shown_, running_);
}

QString CleanupResultPresenter::outcomeNoteProperty() const {
    return shown_ ? qtText(outcomeNote(*shown_)) : QString();
}

QString CleanupResultPresenter::measurementError() const {
    return shown_ && shown_->measurementError ? qtText(*shown_->measurementError) : QString();
}

QVariantList CleanupResultPresenter::statusCountsProperty() const {
    QVariantList counts;
    if (shown_) {
        for (const StatusCount& count : statusCounts(*shown_)) {
            counts.push_back(QVariantMap{{"status", qtText(std::string(toString(count.status)))},
                                         {"count", static_cast<qint64>(count.count)}});
        }
    }
    return counts;
}

// canPurgeCurrentReport() speaks of the model's current report, hence the id comparison: if the
// sheet shows report A while the model holds B, the answer is false even when B can be purged.
bool CleanupResultPresenter::offersPurge() const {
    const app::AppModel* model = model_.get();
    return shown_ && model && model->cleanup()->cleanupReport() &&
           model->cleanup()->cleanupReport()->id == shown_->id && model->cleanup()->canPurgeCurrentReport();
}

QStringList CleanupResultPresenter::purgeMessages() const {
    QStringList messages;
    if (shown_) {
        for (const std::string& message : unpurgedAttemptMessages(*shown_)) {
            messages.push_back(qtText(message));
        }
    }
    return messages;
}

// The model remembers a receipt's operation id and its URL separately. Both must be there and the
// id must be that of the shown report, so a receipt saved for another cleanup does not count here.
bool CleanupResultPresenter::receiptSaved() const {
    const app::AppModel* model = model_.get();
    return shown_ && model && model->cleanup()->receiptSavedOperationID() &&
           *model->cleanup()->receiptSavedOperationID() == shown_->id &&
           model->cleanup()->receiptSavedURL().has_value();
}

// ---- PurgeItems ----

PurgeItems::PurgeItems(QObject* parent)
    : OperationItems({&app::CleanupArea::cleanupReportChanged, &app::CleanupArea::purgeEligibleBytesChanged,
                      &app::SettingsArea::languageChanged},
                     parent),
      itemsModel_(std::make_unique<app::RecordList<QString>>(
          &paths_, std::vector<app::RecordList<QString>::Role>{
                       {"path", [](const QString& path) { return QVariant(path); }},
                   })) {}

// Works from the model's current report, not from one handed in. The rows come from
// purgeEligibleResults(), while the byte figure is the model's own estimate and is not summed from
// those rows; without a model it is 0.
void PurgeItems::reload() {
    app::AppModel* model = appModel();
    std::vector<QString> paths;
    if (model && model->cleanup()->cleanupReport()) {
        for (const CleanupResult& result : purgeEligibleResults(*model->cleanup()->cleanupReport())) {
            paths.push_back(qtText(result.originalURL.path()));
        }
    }
    show(paths_, std::move(paths), *itemsModel_, model ? model->cleanup()->purgeEligibleBytes() : 0);
}

} // namespace brivane::ui
