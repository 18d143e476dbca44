/*
 * Prepares what a confirmation sheet shows before files are handed to an operation: the rows,
 * their count, a summary line and the consequence keys. OperationItems binds the model and calls
 * the derived class's reload on each of the chosen signals; reload reads the items and passes them
 * to `show`, which updates the list and announces the change. CleanupSelection does this for the
 * files selected in the results.
 */
#include "ui/sheets/CleanupConfirmationPresenter.h"

#include "app/AppModel.h"
#include "app/QtText.h"
#include "ui/kit/DesignSystem.h"

#include <algorithm>

namespace brivane::ui {

QString fileCountSummary(std::int64_t count, std::int64_t bytes, const QLocale& locale,
                         const KeyTextLookup& text) {
    return countText(count, "files", locale, text) + QStringLiteral(" \u00B7 ") + byteCount(bytes, locale);
}

std::vector<std::string> consequenceKeys(const std::vector<FileRecord>& records) {
    // One record in need of review is enough to list the keys of all records, including those of
    // lower risk.
    const bool needsReview = std::any_of(records.begin(), records.end(), [](const FileRecord& record) {
        return record.risk == RiskLevel::review;
    });
    if (!needsReview) {
        return {};
    }
    std::vector<std::string> keys;
    keys.reserve(records.size());
    for (const FileRecord& record : records) {
        keys.push_back(record.explanationKey);
    }
    // Sorting has to come first, because std::unique removes only neighbouring duplicates: b, a, b
    // becomes a, b, b and then a, b.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

QString modelText(const app::AppModel* model, std::string_view key) {
    return model ? QString::fromStdString(model->text(key)) : app::qtText(key);
}

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
QString fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Nothing is read here, since reload is still pure virtual while the base is constructed. The
// count stays 0 and the summary empty until a model is bound.
OperationItems::OperationItems(std::vector<ModelSubscription::Signal> changes, QObject* parent)
    : QObject(parent), changes_(std::move(changes)) {}

QObject* OperationItems::model() const {
    return model_.get();
}

void OperationItems::setModel(QObject* model) {
    // When bind returns false, nothing is reloaded or announced. Otherwise the items are read
    // before modelChanged, so its handlers already see those of the new model.
    if (!model_.bind(this, model, changes_, [this] { reload(); })) {
        return;
    }
    reload();
    emit modelChanged();
}

void OperationItems::summarize(std::int64_t count, std::int64_t bytes) {
    app::AppModel* model = model_.get();
    summary_ = fileCountSummary(count, bytes, QLocale(),
                                [model](std::string_view key) { return modelText(model, key); });
}

// The list is given the address of `records_`, which is declared before `files_` and so is built
// earlier and destroyed later. The language signal is included because the summary holds
// translated text.
CleanupSelection::CleanupSelection(QObject* parent)
    : OperationItems({&app::ResultsArea::selectedChanged, &app::ResultsArea::selectedRecordsChanged,
                      &app::ResultsArea::selectedBytesChanged, &app::SettingsArea::languageChanged},
                     parent),
      files_(std::make_unique<app::RecordList<FileRecord>>(
          &records_,
          std::vector<app::RecordList<FileRecord>::Role>{
              {"name", [](const FileRecord& record) { return QVariant(fileName(record.url.path())); }},
              {"path",
               [](const FileRecord& record) { return QVariant(QString::fromStdString(record.url.path())); }},
          })) {}

void CleanupSelection::reload() {
    app::AppModel* model = appModel();
    std::vector<FileRecord> records = model ? model->results()->selectedFiles() : std::vector<FileRecord>{};
    QStringList consequences;
    for (const std::string& key : consequenceKeys(records)) {
        consequences.push_back(QString::fromStdString(key));
    }
    // Has to be set before `show`, which emits the `changed` signal that the consequences property
    // also relies on. The keys are likewise taken before `records` is moved away.
    consequences_ = std::move(consequences);
    show(records_, std::move(records), *files_, model ? model->results()->selectedBytes() : 0);
}

} // namespace brivane::ui
