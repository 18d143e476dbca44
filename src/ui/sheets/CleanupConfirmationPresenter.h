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
QString fileCountSummary(std::int64_t count, std::int64_t bytes, const QLocale& locale, const KeyTextLookup& text);

// The text of a key through the model, or the key itself without one.
QString modelText(const app::AppModel* model, std::string_view key);

// The last component of a path, as the rows name a file.
QString fileName(const std::string& path);

// What the confirmation lists as the consequences of a selection: nothing unless some record needs
// review; then the explanation keys of every record (whatever its risk), each once, ordered by the key
// itself rather than by its translation.
std::vector<std::string> consequenceKeys(const std::vector<FileRecord>& records);

// The selection as the cleanup confirmation shows it, read from the model each time the selection or
// the language changes: the records that will be handed to the cleanup (largest first, protected ones
// left out), their summary line and the consequence keys. The rows (name, path) are a list model so
// that a long selection is built only as it scrolls into view.
class CleanupSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QStringList consequences READ consequences NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* files READ files CONSTANT)

public:
    explicit CleanupSelection(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    int count() const { return static_cast<int>(records_.size()); }
    QString summary() const { return summary_; }
    QStringList consequences() const { return consequences_; }
    QAbstractListModel* files() const { return files_.get(); }

signals:
    void modelChanged();
    void changed();

private:
    void reload();

    ModelSubscription model_;
    std::vector<FileRecord> records_;
    QString summary_;
    QStringList consequences_;
    std::unique_ptr<app::RecordListModel> files_;
};

} // namespace brivane::ui
