#pragma once

#include "app/RecordListModel.h"
#include "core/records/ModelsCleanup.h"
#include "ui/sheets/CleanupConfirmationPresenter.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivane::app {
class AppModel;
}

namespace brivane::ui {

// ---- What the cleanup result shows of one report ----

// The report to show: the model's current report when it is the same operation (so the sheet follows
// the run, its end and a purge), otherwise the given one (a history entry of an earlier cleanup).
const CleanupReport& displayedReport(const CleanupReport& given, const std::optional<CleanupReport>& current);

// The header symbol: "info.circle" when a file was skipped or failed, when the run or its purge was
// cancelled, or when the report was left unfinished (in progress with no run active, or with actions
// announced and never recorded); "checkmark" otherwise. A running operation's own in-progress flags
// are not an interruption.
std::string resultSymbol(const CleanupReport& report, bool running);

// "outcome.running" while the operation runs, else the report's outcome key.
std::string resultTitleKey(const CleanupReport& report, bool running);

// The measured change of free space: an em dash when there is none, "+" and the bytes for zero or more,
// the minus sign U+2212 and the magnitude's bytes for less.
QString measuredChangeText(const CleanupReport& report, const QLocale& locale);

// The report was cancelled or left in progress, in its cleanup or its purge. The in-progress flags of
// the operation that is running now are its live state, not an interruption.
bool showsInterruption(const CleanupReport& report, bool running);

// The note under the figures: "simulated" for a simulation, "trash" for a Trash cleanup that still
// holds at least one byte there, "" otherwise.
std::string outcomeNote(const CleanupReport& report);

// The results of each status that has any, in the fixed order simulated, trashed, purged, skipped,
// failed (a restored result is never counted).
struct StatusCount {
    OperationStatus status;
    std::int64_t count;
    bool operator==(const StatusCount&) const = default;
};
std::vector<StatusCount> statusCounts(const CleanupReport& report);

// The messages of the purge attempts that did not remove their item, in stored order.
std::vector<std::string> unpurgedAttemptMessages(const CleanupReport& report);

// The results a purge would remove (trashed and marked removable), in the report's order.
std::vector<CleanupResult> purgeEligibleResults(const CleanupReport& report);

// One row of the per-file details: the file name, the message, and the Trash location that the row's
// "Show in Trash" button reveals (empty when the file is not in the Trash or its location is unknown).
struct CleanupResultRow {
    QString id;
    QString name;
    QString message;
    QString trashPath;
    bool operator==(const CleanupResultRow&) const = default;
};
CleanupResultRow resultRow(const CleanupResult& result);

// ---- For QML ----

// The cleanup result of one report over the model: everything the sheet shows, recomputed whenever the
// model's report, its run state, its purge or its receipt changes. `report` is the report the sheet was
// opened for (a QVariant holding a CleanupReport).
class CleanupResultPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY inputChanged)
    Q_PROPERTY(QVariant report READ report WRITE setReport NOTIFY inputChanged)

    Q_PROPERTY(bool valid READ valid NOTIFY changed)
    Q_PROPERTY(QVariant displayed READ displayed NOTIFY changed)
    Q_PROPERTY(QString reportID READ reportID NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString titleKey READ titleKey NOTIFY changed)
    Q_PROPERTY(QStringList pendingPaths READ pendingPaths NOTIFY changed)
    Q_PROPERTY(qint64 pendingTrashBytes READ pendingTrashBytes NOTIFY changed)
    Q_PROPERTY(QString measuredText READ measuredText NOTIFY changed)
    Q_PROPERTY(bool interrupted READ interrupted NOTIFY changed)
    Q_PROPERTY(QString outcomeNote READ outcomeNoteProperty NOTIFY changed)
    Q_PROPERTY(QString measurementError READ measurementError NOTIFY changed)
    // {status, count} for each status shown, in order.
    Q_PROPERTY(QVariantList statusCounts READ statusCountsProperty NOTIFY changed)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* results READ results CONSTANT)
    Q_PROPERTY(bool offersPurge READ offersPurge NOTIFY changed)
    Q_PROPERTY(QStringList purgeMessages READ purgeMessages NOTIFY changed)
    Q_PROPERTY(bool receiptSaved READ receiptSaved NOTIFY changed)

public:
    explicit CleanupResultPresenter(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    QVariant report() const { return report_; }
    void setReport(const QVariant& report);

    bool valid() const { return shown_.has_value(); }
    QVariant displayed() const;
    QString reportID() const;
    bool running() const { return running_; }
    QString symbol() const;
    QString titleKey() const;
    QStringList pendingPaths() const;
    qint64 pendingTrashBytes() const;
    QString measuredText() const;
    bool interrupted() const;
    QString outcomeNoteProperty() const;
    QString measurementError() const;
    QVariantList statusCountsProperty() const;
    int resultCount() const { return static_cast<int>(rows_.size()); }
    QAbstractListModel* results() const { return rowsModel_.get(); }
    bool offersPurge() const;
    QStringList purgeMessages() const;
    bool receiptSaved() const;

signals:
    void inputChanged();
    void changed();

private:
    void reload();

    ModelSubscription model_;
    QVariant report_;
    std::optional<CleanupReport> shown_;
    bool running_ = false;
    std::vector<CleanupResultRow> rows_;
    std::unique_ptr<app::RecordListModel> rowsModel_;
};

// The items of the model's current report that a purge would remove, for the purge confirmation: one
// row (the path where the item was before it went to the Trash) per item, their count and the summary
// line with the model's estimate of their bytes. Empty without a report.
class PurgeItems : public brivane::ui::OperationItems {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractListModel* items READ items CONSTANT)

public:
    explicit PurgeItems(QObject* parent = nullptr);

    QAbstractListModel* items() const { return itemsModel_.get(); }

private:
    void reload() override;

    std::vector<QString> paths_;
    std::unique_ptr<app::RecordListModel> itemsModel_;
};

} // namespace brivane::ui
