#pragma once

#include "core/insight/PermissionManager.h"
#include "core/io/ScanControl.h"
#include "core/records/Models.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brivane::app {

class AppModel;
// The tests' stager of the fields that only the operations write.
struct Stager;

// The home volume's figures as the views receive them: one value the presenters read in its typed
// form, absent before the first good refresh.
class VolumeMetrics {
    Q_GADGET
    Q_PROPERTY(bool present READ present CONSTANT)

public:
    VolumeMetrics() = default;
    explicit VolumeMetrics(std::optional<StorageMetrics> metrics) : metrics_(std::move(metrics)) {}
    bool present() const noexcept { return metrics_.has_value(); }
    const std::optional<StorageMetrics>& metrics() const noexcept { return metrics_; }

private:
    std::optional<StorageMetrics> metrics_;
};

// The scan road of the model: what the next scan covers, the running scan with its control, pause,
// cancel and progress, and the measurements around it (the access probe, the home volume's figures,
// the size of the scan-index catalog and its clearing). Flags, counters, texts, dates, scopes, modes
// and roots notify when they change; the progress, the figures and the access report on every
// assignment.
class ScanArea : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString scanScope READ scanScopeProperty WRITE setScanScopeProperty NOTIFY scanScopeChanged)
    Q_PROPERTY(QString mode READ modeProperty NOTIFY modeChanged)
    Q_PROPERTY(QStringList roots READ rootsProperty NOTIFY rootsChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(bool cancellingScan READ cancellingScan NOTIFY cancellingScanChanged)
    Q_PROPERTY(bool scanCannotStop READ scanCannotStop NOTIFY scanCannotStopChanged)
    Q_PROPERTY(bool finishingScan READ finishingScan NOTIFY finishingScanChanged)
    Q_PROPERTY(QDateTime scanStartedAt READ scanStartedAtProperty NOTIFY scanStartedAtChanged)
    Q_PROPERTY(QVariantMap progress READ progressProperty NOTIFY progressChanged)
    Q_PROPERTY(
        bool showAccessGuide READ showAccessGuide WRITE setShowAccessGuide NOTIFY showAccessGuideChanged)
    Q_PROPERTY(QVariant accessReport READ accessReportProperty NOTIFY accessReportChanged)
    Q_PROPERTY(bool checkingAccess READ checkingAccess NOTIFY checkingAccessChanged)
    Q_PROPERTY(brivane::app::VolumeMetrics metrics READ metricsValue NOTIFY metricsChanged)
    Q_PROPERTY(bool loadingMetrics READ loadingMetrics NOTIFY loadingMetricsChanged)
    Q_PROPERTY(QString metricsError READ metricsErrorProperty NOTIFY metricsErrorChanged)
    Q_PROPERTY(double cacheBytes READ cacheBytesProperty NOTIFY cacheBytesChanged)
    Q_PROPERTY(bool loadingCacheSize READ loadingCacheSize NOTIFY loadingCacheSizeChanged)
    Q_PROPERTY(bool clearingCache READ clearingCache NOTIFY clearingCacheChanged)
    Q_PROPERTY(bool choosingFolders READ choosingFolders NOTIFY choosingFoldersChanged)

public:
    // `model` holds the report, the result page, the selection, the history, the services and the
    // error that a scan replaces or reads. `validation`: a validation build starts on the chosen
    // folders instead of the startup disk.
    ScanArea(AppModel& model, bool validation);
    ~ScanArea() override;

    // ---- Fields ----
    ScanScope scanScope() const noexcept { return scanScope_; }
    ScanMode mode() const noexcept { return mode_; }
    const std::vector<ScanRoot>& roots() const noexcept { return roots_; }
    bool scanning() const noexcept { return scanning_; }
    bool paused() const noexcept { return paused_; }
    bool cancellingScan() const noexcept { return cancellingScan_; }
    // A cancel came after the scanner had begun finishing its index: it goes on to a complete report.
    bool scanCannotStop() const noexcept { return scanCannotStop_; }
    bool finishingScan() const noexcept { return finishingScan_; }
    const std::optional<Date>& scanStartedAt() const noexcept { return scanStartedAt_; }
    const ScanProgress& progress() const noexcept { return progress_; }
    // The guide, the access card and the settings page show and dismiss it.
    bool showAccessGuide() const noexcept { return showAccessGuide_; }
    const std::optional<DiskAccessReport>& accessReport() const noexcept { return accessReport_; }
    bool checkingAccess() const noexcept { return checkingAccess_; }
    const std::optional<StorageMetrics>& metrics() const noexcept { return metrics_; }
    bool loadingMetrics() const noexcept { return loadingMetrics_; }
    const std::optional<std::string>& metricsError() const noexcept { return metricsError_; }
    std::int64_t cacheBytes() const noexcept { return cacheBytes_; }
    bool loadingCacheSize() const noexcept { return loadingCacheSize_; }
    bool clearingCache() const noexcept { return clearingCache_; }
    // The control of the scan that runs or ran last.
    const std::shared_ptr<ScanControl>& scanControl() const noexcept { return scanControl_; }

    // ---- Operations ----
    // A service left out of the model's services (a view test's model) makes its operation do nothing.

    // The scan command: ignored while the model is busy.
    Q_INVOKABLE void startScan();
    // The access guide's continue action: remembers that the guide was seen, then begins the scan.
    Q_INVOKABLE void continueDiskScan();
    // Drops the current analysis and starts a scan of the scope's roots; with the chosen-folders scope
    // and no folder chosen yet, opens the folder panel instead. Ignored while busy.
    Q_INVOKABLE void beginScan();
    Q_INVOKABLE void togglePause();
    // Stops the running scan; does nothing unless a scan is running.
    Q_INVOKABLE void cancelScan();
    // Probes whether the protected folders of the home folder can be read; ignored while one runs.
    Q_INVOKABLE void checkAccess();
    // Reads the figures of the home folder's volume; a request while one runs asks for exactly one
    // more afterwards.
    Q_INVOKABLE void refreshMetrics();
    // Measures the catalog folder; a call while a measurement runs returns at once and asks for
    // exactly one more measurement afterwards.
    QCoro::Task<> updateCacheSize();
    // The same for the views, which cannot await it.
    Q_INVOKABLE void requestCacheSize();
    // Drops the analysis and deletes every scan index of the program's own. Ignored while busy.
    Q_INVOKABLE void clearAnalysisCache();

    // ---- Folder choice and bookmarks ----

    // Asks the view for a folder dialog (folderPanelRequested); the chosen folders become scan roots,
    // or exclusions when `excluding`, and a root choice with `thenScan` starts a scan. Ignored while
    // busy, which includes a panel already up.
    Q_INVOKABLE void chooseFolders(bool thenScan, bool excluding);
    // The folder dialog's answer: accepted with the chosen folders, or dismissed. An answer without a
    // panel up is ignored.
    Q_INVOKABLE void answerFolderPanel(bool accepted, const QList<QUrl>& folders);
    void answerFolderPanel(bool accepted, const std::vector<FileUrl>& folders);
    // Dismisses the panel that is up (and asks the view to close its dialog).
    Q_INVOKABLE void cancelFolderChoice();
    // Each drops the current analysis and is ignored while busy.
    Q_INVOKABLE void removeExclusion(const QString& path);
    void removeExclusion(const std::string& path);
    Q_INVOKABLE void removeRoot(const QString& path);
    void removeRoot(const ScanRoot& root);

    // The folder panel while it is up: what it says and where it starts, and what the choice is for.
    struct FolderPanel {
        QString message;
        QString prompt;
        std::optional<FileUrl> startFolder;
        bool thenScan = false;
        bool excluding = false;
    };
    const std::optional<FolderPanel>& folderPanel() const noexcept { return folderPanel_; }
    bool choosingFolders() const noexcept { return choosingFolders_; }
    // The folders whose access the area holds, as the panel or the bookmarks gave them.
    const std::vector<FileUrl>& scopedURLs() const noexcept { return scopedURLs_; }

    // Property forms for the views.
    QString scanScopeProperty() const;
    QString modeProperty() const;
    QStringList rootsProperty() const;
    QDateTime scanStartedAtProperty() const;
    QVariantMap progressProperty() const;
    QVariant accessReportProperty() const;
    VolumeMetrics metricsValue() const { return VolumeMetrics(metrics_); }
    QString metricsErrorProperty() const;
    // A number of QML, a double: exact for every size below 8 PiB.
    double cacheBytesProperty() const { return static_cast<double>(cacheBytes_); }

signals:
    void scanScopeChanged();
    void modeChanged();
    void rootsChanged();
    void scanningChanged();
    void pausedChanged();
    void cancellingScanChanged();
    void scanCannotStopChanged();
    void finishingScanChanged();
    void scanStartedAtChanged();
    void progressChanged();
    void showAccessGuideChanged();
    void accessReportChanged();
    void checkingAccessChanged();
    void metricsChanged();
    void loadingMetricsChanged();
    void metricsErrorChanged();
    void cacheBytesChanged();
    void loadingCacheSizeChanged();
    void clearingCacheChanged();
    void choosingFoldersChanged();
    // Asks the view to open a folder dialog (folders only, several at once where it can, hidden files
    // shown) with this message and prompt, starting in `startFolder` when that is not empty; the view
    // answers with answerFolderPanel.
    void folderPanelRequested(const QString& message, const QString& prompt, const QString& startFolder);
    // The panel was dismissed by the area: the view closes its dialog without answering.
    void folderPanelDismissed();

private:
    // The model's start-up and shutdown set what they change here.
    friend class AppModel;
    friend struct Stager;
    // Written by the views through the properties: the home page's two scan buttons choose the
    // scope; the guide, the access card and the settings page show and dismiss the guide.
    void setScanScope(ScanScope value);
    void setScanScopeProperty(const QString& value);
    void setShowAccessGuide(bool value);
    void setMode(ScanMode value);
    void setRoots(std::vector<ScanRoot> value);
    void setScanning(bool value);
    void setPaused(bool value);
    void setCancellingScan(bool value);
    void setScanCannotStop(bool value);
    void setFinishingScan(bool value);
    void setScanStartedAt(std::optional<Date> value);
    void setProgress(ScanProgress value);
    void setAccessReport(std::optional<DiskAccessReport> value);
    void setCheckingAccess(bool value);
    void setMetrics(std::optional<StorageMetrics> value);
    void setLoadingMetrics(bool value);
    void setMetricsError(std::optional<std::string> value);
    void setCacheBytes(std::int64_t value);
    void setLoadingCacheSize(bool value);
    void setClearingCache(bool value);
    void setChoosingFolders(bool value);
    // Rebuilds the roots from the stored bookmarks, once at start-up; bookmarks that fail are dropped
    // from storage when at least one root was restored.
    QCoro::Task<> restoreBookmarks();
    void saveBookmarks();
    void setScanControl(std::shared_ptr<ScanControl> control) { scanControl_ = std::move(control); }
    bool metricsRefreshRequested() const noexcept { return metricsRefreshRequested_; }
    void setMetricsRefreshRequested(bool value) noexcept { metricsRefreshRequested_ = value; }
    // Stops the running scan's task and drops the progress still on its way, for a model going away.
    void detach();

    QCoro::Task<> runScan(std::vector<ScanRoot> roots, ScanMode mode, std::shared_ptr<ScanControl> control,
                          ScanScope scope, std::stop_token stop, std::uint64_t generation);
    QCoro::Task<> runAccessCheck();
    QCoro::Task<> runMetricsRefresh();
    QCoro::Task<> runCatalogClear();
    FileUrl catalogFolder() const;

    using Signal = void (ScanArea::*)();
    template <class T> void assignChanged(T& field, T value, Signal changed);
    template <class T> void assignAlways(T& field, T value, Signal changed);

    // Progress of the scan worker, posted to this thread while the area exists.
    struct ProgressSink {
        std::mutex mutex;
        ScanArea* area = nullptr;
    };

    AppModel& model_;

    ScanScope scanScope_{ScanScope::startupDisk};
    ScanMode mode_{ScanMode::quick};
    std::vector<ScanRoot> roots_{};
    bool scanning_{false};
    bool paused_{false};
    bool cancellingScan_{false};
    bool scanCannotStop_{false};
    bool finishingScan_{false};
    std::optional<Date> scanStartedAt_{};
    ScanProgress progress_{};
    bool showAccessGuide_{false};
    std::optional<DiskAccessReport> accessReport_{};
    bool checkingAccess_{false};
    std::optional<StorageMetrics> metrics_{};
    bool loadingMetrics_{false};
    std::optional<std::string> metricsError_{};
    std::int64_t cacheBytes_{0};
    bool loadingCacheSize_{false};
    bool clearingCache_{false};
    bool choosingFolders_{false};
    std::optional<FolderPanel> folderPanel_;
    std::vector<FileUrl> scopedURLs_;

    std::shared_ptr<ScanControl> scanControl_ = std::make_shared<ScanControl>();
    bool metricsRefreshRequested_ = false;
    bool cacheSizeRequested_ = false;
    std::optional<std::stop_source> scanStop_;
    std::uint64_t scanGeneration_ = 0;
    std::shared_ptr<ProgressSink> progressSink_;
};

} // namespace brivane::app

Q_DECLARE_METATYPE(brivane::DiskAccessReport)
Q_DECLARE_METATYPE(brivane::app::VolumeMetrics)
