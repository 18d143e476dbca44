#pragma once

#include "core/cleanup/CleanupExecutor.h"
#include "core/records/ModelsCleanup.h"
#include "platform/BuildInfo.h"
#include "platform/FileUrl.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::app {

class AppModel;
// The tests' stager of the fields that only the operations write.
struct Stager;
template <class T> struct WorkOutcome;

// The cleanup road of the model: the confirmed cleanup of the selection, the purge of what that
// cleanup moved to the Trash, and the export of a receipt, with their flags, progress and reports. A
// cleanup or purge is on record before it touches anything, and every event of the executor is
// committed to the journal before the executor goes on. Flags, counters and texts notify when they
// change; the cleanup report on every assignment.
class CleanupArea : public QObject {
    Q_OBJECT

    Q_PROPERTY(bool cleaning READ cleaning NOTIFY cleaningChanged)
    Q_PROPERTY(bool finishingCleanup READ finishingCleanup NOTIFY finishingCleanupChanged)
    Q_PROPERTY(bool cancellingCleanup READ cancellingCleanup NOTIFY cancellingCleanupChanged)
    // The step a running cleanup is in: "cleanup.step.record", "cleanup.step.read", "cleanup.step.check",
    // or empty when none runs.
    Q_PROPERTY(QString cleanupStep READ cleanupStep NOTIFY cleanupStepChanged)
    Q_PROPERTY(double cleanupProgress READ cleanupProgressProperty NOTIFY cleanupProgressChanged)
    Q_PROPERTY(double cleanupTotal READ cleanupTotalProperty NOTIFY cleanupTotalChanged)
    Q_PROPERTY(QString activeCleanupID READ activeCleanupIDProperty NOTIFY activeCleanupIDChanged)
    Q_PROPERTY(QVariant cleanupReport READ cleanupReportProperty NOTIFY cleanupReportChanged)
    Q_PROPERTY(bool showCleanupResult READ showCleanupResult WRITE setShowCleanupResult NOTIFY
                   showCleanupResultChanged)
    Q_PROPERTY(bool purging READ purging NOTIFY purgingChanged)
    Q_PROPERTY(double purgeProgress READ purgeProgressProperty NOTIFY purgeProgressChanged)
    Q_PROPERTY(double purgeTotal READ purgeTotalProperty NOTIFY purgeTotalChanged)
    Q_PROPERTY(QString lastOutcomeExplanation READ lastOutcomeExplanationProperty NOTIFY
                   lastOutcomeExplanationChanged)
    Q_PROPERTY(bool exportingReceipt READ exportingReceipt NOTIFY exportingReceiptChanged)
    Q_PROPERTY(QString receiptSavedURL READ receiptSavedURLProperty NOTIFY receiptSavedURLChanged)
    Q_PROPERTY(QString receiptSavedOperationID READ receiptSavedOperationIDProperty NOTIFY
                   receiptSavedOperationIDChanged)
    Q_PROPERTY(bool canPurgeCurrentReport READ canPurgeCurrentReport NOTIFY canPurgeCurrentReportChanged)
    Q_PROPERTY(double purgeEligibleBytes READ purgeEligibleBytesProperty NOTIFY purgeEligibleBytesChanged)

public:
    // `model` holds the scan report, the selection, the history, the services and the error that the
    // runs read and write.
    explicit CleanupArea(AppModel& model);
    ~CleanupArea() override;

    // ---- Fields ----
    bool cleaning() const noexcept { return cleaning_; }
    bool finishingCleanup() const noexcept { return finishingCleanup_; }
    bool cancellingCleanup() const noexcept { return cancellingCleanup_; }
    QString cleanupStep() const { return cleanupStep_; }
    std::int64_t cleanupProgress() const noexcept { return cleanupProgress_; }
    std::int64_t cleanupTotal() const noexcept { return cleanupTotal_; }
    const std::optional<Uuid>& activeCleanupID() const noexcept { return activeCleanupID_; }
    const std::optional<CleanupReport>& cleanupReport() const noexcept { return cleanupReport_; }
    // The result sheet is up.
    bool showCleanupResult() const noexcept { return showCleanupResult_; }
    bool purging() const noexcept { return purging_; }
    std::int64_t purgeProgress() const noexcept { return purgeProgress_; }
    std::int64_t purgeTotal() const noexcept { return purgeTotal_; }
    const std::optional<std::string>& lastOutcomeExplanation() const noexcept {
        return lastOutcomeExplanation_;
    }
    bool exportingReceipt() const noexcept { return exportingReceipt_; }
    const std::optional<FileUrl>& receiptSavedURL() const noexcept { return receiptSavedURL_; }
    const std::optional<Uuid>& receiptSavedOperationID() const noexcept { return receiptSavedOperationID_; }
    const std::shared_ptr<CleanupControl>& cleanupControl() const noexcept { return cleanupControl_; }

    // ---- Derived members ----
    bool canPurgeCurrentReport() const;
    // Bytes still in the Trash of the report's results that may be removed for good, each storage
    // key once; 0 without a report.
    std::int64_t purgeEligibleBytes() const;

    // Property forms for the views. Counters and byte figures are numbers of QML, which are doubles
    // and exact for every count below 2^53.
    double cleanupProgressProperty() const { return static_cast<double>(cleanupProgress_); }
    double cleanupTotalProperty() const { return static_cast<double>(cleanupTotal_); }
    QString activeCleanupIDProperty() const;
    QVariant cleanupReportProperty() const;
    double purgeProgressProperty() const { return static_cast<double>(purgeProgress_); }
    double purgeTotalProperty() const { return static_cast<double>(purgeTotal_); }
    double purgeEligibleBytesProperty() const { return static_cast<double>(purgeEligibleBytes()); }
    QString lastOutcomeExplanationProperty() const;
    QString receiptSavedURLProperty() const;
    QString receiptSavedOperationIDProperty() const;

    // ---- Operations ----

    // Runs the confirmed cleanup of the selection (to the Trash, or simulated when dryRun is set).
    // Returns at once; ignored while busy, without a scan report or without a selection.
    Q_INVOKABLE void executeCleanup();
    // Stops the running cleanup or purge; nothing else.
    Q_INVOKABLE void cancelCleanup();
    // Removes for good the eligible files that the last cleanup of this run moved to the Trash.
    Q_INVOKABLE void purgeCurrentCaches();

    // Asks the view for a destination (receiptPanelRequested) and exports the report's receipt
    // there. Ignored while busy.
    void exportReceipt(const CleanupReport& report, bool includePaths);
    Q_INVOKABLE void exportReceipt(const QVariant& report, bool includePaths);
    // The save panel's answer: accepted with the chosen file, or dismissed. An answer without an open
    // panel is ignored.
    Q_INVOKABLE void answerReceiptPanel(bool accepted, const QUrl& file);
    // The save panel while it is up: what it suggests and says, and what it will export.
    struct ReceiptPanel {
        QString suggestedName;
        QString message;
        CleanupReport report;
        bool includePaths = false;
    };
    const std::optional<ReceiptPanel>& receiptPanel() const noexcept { return receiptPanel_; }
    // "Keldrun-" and the first 8 characters of the upper-case id, ".json".
    static QString receiptFileName(const Uuid& id);
    // The build's version, or "development" when the build names none.
    static std::string receiptApplicationVersion(std::string_view buildVersion = platform::shortVersion);

signals:
    void cleaningChanged();
    void finishingCleanupChanged();
    void cancellingCleanupChanged();
    void cleanupStepChanged();
    void cleanupProgressChanged();
    void cleanupTotalChanged();
    void activeCleanupIDChanged();
    void cleanupReportChanged();
    void showCleanupResultChanged();
    void purgingChanged();
    void purgeProgressChanged();
    void purgeTotalChanged();
    void lastOutcomeExplanationChanged();
    void exportingReceiptChanged();
    void receiptSavedURLChanged();
    void receiptSavedOperationIDChanged();
    void canPurgeCurrentReportChanged();
    void purgeEligibleBytesChanged();
    // Asks the view to open a save panel for a JSON file (folders may be created) with this
    // suggested name and message; the view answers with answerReceiptPanel.
    void receiptPanelRequested(const QString& suggestedName, const QString& message);

private:
    // The model sets the outcome text at start-up and stops the runs when it goes away.
    friend class AppModel;
    friend struct Stager;
    // The views dismiss the result sheet through the property.
    void setShowCleanupResult(bool value);

    void setCleaning(bool value);
    void setFinishingCleanup(bool value);
    void setCancellingCleanup(bool value);
    void setCleanupStep(const QString& value);
    void setCleanupProgress(std::int64_t value);
    void setCleanupTotal(std::int64_t value);
    void setActiveCleanupID(std::optional<Uuid> value);
    void setCleanupReport(std::optional<CleanupReport> value);
    void setPurging(bool value);
    void setPurgeProgress(std::int64_t value);
    void setPurgeTotal(std::int64_t value);
    void setLastOutcomeExplanation(std::optional<std::string> value);
    void setExportingReceipt(bool value);
    void setReceiptSavedURL(std::optional<FileUrl> value);
    void setReceiptSavedOperationID(std::optional<Uuid> value);
    void setCleanupControl(std::shared_ptr<CleanupControl> control) { cleanupControl_ = std::move(control); }

    using Signal = void (CleanupArea::*)();
    template <class T> void assignChanged(T& field, T value, Signal changed);
    template <class T> void assignAlways(T& field, T value, Signal changed);

    struct CleanupBridge;
    // Stops a running cleanup or purge and lets its worker's callbacks find the model gone.
    void detach();
    std::shared_ptr<CleanupBridge> cleanupBridge();
    QCoro::Task<> runCleanup(CleanupReport inProgress, ScanReport scan, std::vector<FileRecord> files,
                             std::set<std::string> authorized, std::shared_ptr<CleanupControl> control,
                             std::stop_token stop);
    QCoro::Task<> runPurge(CleanupReport report, std::set<Uuid> eligible,
                           std::shared_ptr<CleanupControl> control, std::stop_token stop);
    // A cleanup or purge that ends before its after-steps: nothing running, no active id.
    void endCleanupRun();
    // Records the run's opening report; when that fails the in-memory history is put back and the
    // run ends. True when the run may go on.
    QCoro::Task<bool> recordRunStart(CleanupReport marked);
    // Stores the report the executor's worker returned as the cleanup report; when the worker failed
    // instead, shows the error and ends the run. True when there is a report.
    bool takeRunReport(const WorkOutcome<CleanupReport>& ran);
    // The last steps of both runs: the metrics are read again, the returned report completes the
    // run's history entry, and then the text about the newest outcome is set.
    QCoro::Task<> concludeRun(CleanupReport returned);
    QCoro::Task<> runReceiptExport(CleanupReport report, FileUrl destination, bool includePaths);
    QCoro::Task<bool> recordCleanupUpdate(CleanupReport report);
    QCoro::Task<bool> recordCleanupEvent(CleanupEvent event);
    // Journals one event that the executor's worker waits for, and hands it the answer.
    QCoro::Task<> forwardCleanupEvent(CleanupEvent event, std::shared_ptr<std::promise<bool>> answer);
    // The executor's event callback for a run: journals each event through the GUI thread and waits
    // for the answer on the executor's worker.
    CleanupExecutor::EventCallback journalEvents();
    CleanupExecutor::ProgressCallback cleanupProgressCallback();

    AppModel& model_;

    bool cleaning_{false};
    bool finishingCleanup_{false};
    bool cancellingCleanup_{false};
    QString cleanupStep_;
    std::int64_t cleanupProgress_{0};
    std::int64_t cleanupTotal_{0};
    std::optional<Uuid> activeCleanupID_{};
    std::optional<CleanupReport> cleanupReport_{};
    bool showCleanupResult_{false};
    bool purging_{false};
    std::int64_t purgeProgress_{0};
    std::int64_t purgeTotal_{0};
    std::optional<std::string> lastOutcomeExplanation_{};
    bool exportingReceipt_{false};
    std::optional<FileUrl> receiptSavedURL_{};
    std::optional<Uuid> receiptSavedOperationID_{};

    std::shared_ptr<CleanupControl> cleanupControl_ = std::make_shared<CleanupControl>();
    // The running cleanup or purge.
    std::optional<std::stop_source> cleanupTask_;
    // A journal write of the current cleanup or purge failed: its error is what the user sees, and the
    // refusals of the history writes that follow it in the same run do not replace it.
    bool journalFailedInRun_ = false;
    std::optional<ReceiptPanel> receiptPanel_;
    std::shared_ptr<CleanupBridge> cleanupBridge_;
};

} // namespace brivane::app

Q_DECLARE_METATYPE(brivane::CleanupReport)
