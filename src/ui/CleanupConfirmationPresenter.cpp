/*
 * Prepares what a cleanup confirmation shows about the files selected in the app model: a summary
 * line, the distinct explanation keys and a list of names and paths. setModel() moves the signal
 * connections to the new model, and each of those signals runs reload(), which rebuilds the
 * results and emits changed(). The list reads records_ through a pointer, so that vector may be
 * replaced only between beginReset() and endReset().
 */
#include "ui/CleanupConfirmationPresenter.h"

#include "app/AppModel.h"
#include "ui/DesignSystem.h"

#include <algorithm>

namespace brivane::ui {

QString fileCountSummary(std::int64_t count, std::int64_t bytes, const QLocale& locale, const TextLookup& text) {
    // Exactly 1 takes the singular key; 0 uses the plural one.
    return integerText(count, locale) + QLatin1Char(' ') + text(count == 1 ? "ui.file.one" : "files") +
           QStringLiteral(" \u00B7 ") + byteCount(bytes, locale);
}

std::vector<std::string> consequenceKeys(const std::vector<FileRecord>& records) {
    // Without a file at review level there is nothing to explain. With one, the keys of all
    // records are listed, not just those at that level.
    const bool needsReview = std::any_of(records.begin(), records.end(),
                                         [](const FileRecord& record) { return record.risk == RiskLevel::review; });
    if (!needsReview) {
        return {};
    }
    std::vector<std::string> keys;
    keys.reserve(records.size());
    for (const FileRecord& record : records) {
        keys.push_back(record.explanationKey);
    }
    // unique() removes only neighbouring duplicates, so sorting comes first: b, a, b becomes a, b.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

namespace {

QString lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace

CleanupSelection::CleanupSelection(QObject* parent)
    : QObject(parent),
      files_(std::make_unique<app::RecordList<FileRecord>>(
          &records_,
          std::vector<app::RecordList<FileRecord>::Role>{
              {"name", [](const FileRecord& record) { return QVariant(lastComponent(record.url.path())); }},
              {"path", [](const FileRecord& record) { return QVariant(QString::fromStdString(record.url.path())); }},
          })) {}

CleanupSelection::~CleanupSelection() {
    for (const auto& connection : connections_) {
        disconnect(connection);
    }
}

QObject* CleanupSelection::model() const { return model_.data(); }

void CleanupSelection::setModel(QObject* model) {
    // An object of another type casts to null and therefore clears the selection, as null does.
    auto* appModel = qobject_cast<app::AppModel*>(model);
    if (appModel == model_.data()) {
        return;
    }
    for (const auto& connection : connections_) {
        disconnect(connection);
    }
    connections_.clear();
    model_ = appModel;
    if (appModel != nullptr) {
        // The language is included because the summary holds translated words.
        for (auto signal : {&app::AppModel::selectedChanged, &app::AppModel::selectedRecordsChanged,
                            &app::AppModel::selectedBytesChanged, &app::AppModel::languageChanged}) {
            connections_.push_back(connect(appModel, signal, this, &CleanupSelection::reload));
        }
    }
    // Reloads before announcing the model, so listeners find matching data.
    reload();
    emit modelChanged();
}

void CleanupSelection::reload() {
    std::vector<FileRecord> records = model_ ? model_->selectedFiles() : std::vector<FileRecord>{};
    const std::int64_t bytes = model_ ? model_->selectedBytes() : 0;
    QString summary = fileCountSummary(static_cast<std::int64_t>(records.size()), bytes, QLocale(),
                                       [this](std::string_view key) {
                                           // Without a model the key itself stands in for the
                                           // text.
                                           return model_ ? QString::fromStdString(model_->text(key))
                                                         : QString::fromUtf8(key.data(), static_cast<int>(key.size()));
                                       });
    QStringList consequences;
    for (const std::string& key : consequenceKeys(records)) {
        consequences.push_back(QString::fromStdString(key));
    }
    // An unchanged selection, as after a language switch, skips the reset and spares views a
    // rebuild. The summary and keys are computed above because records is moved from here.
    if (records != records_) {
        files_->beginReset();
        records_ = std::move(records);
        files_->endReset();
    }
    summary_ = std::move(summary);
    consequences_ = std::move(consequences);
    emit changed();
}

} // namespace brivane::ui
