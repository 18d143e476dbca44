#pragma once

#include "core/records/Models.h"
#include "ui/kit/ModelSubscription.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <QLocale>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::app {
class AppModel;
}

namespace brivane::ui {

// Where "up" leads from `folder`: its parent while that still lies inside the first scan root that
// holds it, nothing (the top level) from a root itself, from "/" and when no root holds the parent.
std::optional<platform::FileUrl> folderAbove(const platform::FileUrl& folder,
                                             const std::vector<ScanRoot>& roots);

// One row of the explorer as QML shows it.
QVariantMap folderRow(const FolderUsage& usage, const std::function<QString(std::string_view)>& text,
                      const QLocale& locale);

// The results of one folder: an empty filter with only the location set, on the smart page, which is
// entered directly (navigating would reset the filter).
void showFolderFiles(app::AppModel& model, const std::string& folderPath);

// The view state of the folder explorer over the results area's report: the folder being browsed
// (absent at the top level), the rows of its level, whether a load runs and the text of the last
// failed one.
//
// Every change of the folder or of the report starts a new load and cancels the one before; a
// cancelled load changes nothing, so only the latest folder's rows are ever shown. Each load sets
// `loading` itself: a report without an index has nothing to load, and the spinner stops. The rows
// come from the application layer's folder usage query, which reads the index off the GUI thread.
class FolderExplorerState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QVariantList folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit FolderExplorerState(QObject* parent = nullptr);
    ~FolderExplorerState() override;

    QObject* model() const;
    void setModel(QObject* model);
    QString folder() const;
    // An empty text is the top level.
    void setFolder(const QString& folder);
    QVariantList folders() const { return folders_; }
    bool loading() const { return loading_; }
    QString error() const { return error_; }

    Q_INVOKABLE void up();
    Q_INVOKABLE void all() { setFolder({}); }
    Q_INVOKABLE void showFiles();
    Q_INVOKABLE void reveal(const QString& path);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void modelChanged();
    void folderChanged();
    void foldersChanged();
    void loadingChanged();
    void errorChanged();

private:
    void reload();
    QCoro::Task<> load(std::uint64_t generation, platform::FileUrl index,
                       std::optional<platform::FileUrl> under, std::vector<ScanRoot> roots,
                       std::stop_token stop);
    void setLoading(bool value);
    void setError(const QString& value);

    // The report of the model's results area, when there is one.
    const ScanReport* report() const;

    ModelSubscription model_;
    std::optional<platform::FileUrl> folder_;
    QVariantList folders_;
    bool loading_ = false;
    QString error_;
    bool complete_ = false;
    std::string key_;
    bool loaded_ = false;
    std::uint64_t generation_ = 0;
    std::stop_source stop_;
};

} // namespace brivane::ui
