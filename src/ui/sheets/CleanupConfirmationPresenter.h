#pragma once

#include "app/RecordListModel.h"
#include "core/records/Models.h"
#include "ui/kit/ModelSubscription.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::app {
class AppModel;
}

namespace brivane::ui {

using KeyTextLookup = std::function<QString(std::string_view key)>;

// "3 files · 1.2 MB": the count with the locale's grouping, the word for one file only when the count
// is exactly 1, a middle dot, and the byte estimate in the file style.
QString fileCountSummary(std::int64_t count, std::int64_t bytes, const QLocale& locale,
                         const KeyTextLookup& text);

// The text of a key through the model, or the key itself without one.
QString modelText(const app::AppModel* model, std::string_view key);

// The last component of a path, as the rows name a file.
QString fileName(const std::string& path);

// What the confirmation lists as the consequences of a selection: nothing unless some record needs
// review; then the explanation keys of every record (whatever its risk), each once, ordered by the key
// itself rather than by its translation.
std::vector<std::string> consequenceKeys(const std::vector<FileRecord>& records);

// What the cleanup and the purge confirmations share: the items an operation will take, read from the
// model whenever one of the chosen model signals fires, their count and the summary line with the
// operation's byte estimate. A QML type deriving from it names it in full (brivane::ui::OperationItems):
// Qt 6.4's type registrar drops a base class named without its namespace, and the properties below
// would then be missing from the derived type.
class OperationItems : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)

public:
    QObject* model() const;
    void setModel(QObject* model);
    int count() const { return count_; }
    QString summary() const { return summary_; }

signals:
    void modelChanged();
    void changed();

protected:
    OperationItems(std::vector<ModelSubscription::Signal> changes, QObject* parent);
    app::AppModel* appModel() const { return model_.get(); }
    // Reads the items from the bound model (or none) and hands them to `show`.
    virtual void reload() = 0;
    // Puts `next` in the place of `rows` (inside a reset of `list`, and only when they differ), takes
    // the summary of their count and `bytes`, and says that all of it changed.
    template <class Row>
    void show(std::vector<Row>& rows, std::vector<Row> next, app::RecordListModel& list, std::int64_t bytes) {
        count_ = static_cast<int>(next.size());
        summarize(static_cast<std::int64_t>(next.size()), bytes);
        if (next != rows) {
            list.beginReset();
            rows = std::move(next);
            list.endReset();
        }
        emit changed();
    }

private:
    void summarize(std::int64_t count, std::int64_t bytes);

    std::vector<ModelSubscription::Signal> changes_;
    ModelSubscription model_;
    int count_ = 0;
    QString summary_;
};

// The selection as the cleanup confirmation shows it, read from the model each time the selection or
// the language changes: the records that will be handed to the cleanup (largest first, protected ones
// left out), their summary line and the consequence keys. The rows (name, path) are a list model so
// that a long selection is built only as it scrolls into view.
class CleanupSelection : public brivane::ui::OperationItems {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList consequences READ consequences NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* files READ files CONSTANT)

public:
    explicit CleanupSelection(QObject* parent = nullptr);

    QStringList consequences() const { return consequences_; }
    QAbstractListModel* files() const { return files_.get(); }

private:
    void reload() override;

    std::vector<FileRecord> records_;
    QStringList consequences_;
    std::unique_ptr<app::RecordListModel> files_;
};

} // namespace brivane::ui
