#include "ui/pages/results/ResultsViewRows.h"

#include "app/AppModel.h"
#include "app/QtText.h"
#include "ui/kit/DesignSystem.h"
#include "ui/pages/results/ResultsBrowserState.h"

#include <QDateTime>
#include <QLocale>

namespace brivane::ui {

using app::qtText;

namespace results {

QString rowDateText(std::int64_t modifiedSeconds, const QLocale& locale) {
    const QDateTime time = QDateTime::fromSecsSinceEpoch(modifiedSeconds).toLocalTime();
    return locale.toString(time.date(), QStringLiteral("d MMM yyyy"));
}

QString detailDateText(double unixSeconds, const QLocale& locale) {
    const QDateTime time =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unixSeconds * 1000.0)).toLocalTime();
    return locale.toString(time.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ") +
           locale.toString(time.time(), QLocale::ShortFormat);
}

} // namespace results

namespace {} // namespace

ResultsViewRows::ResultsViewRows(QObject* parent) : QAbstractListModel(parent) {}

QObject* ResultsViewRows::model() const {
    return model_.get();
}

void ResultsViewRows::setModel(QObject* object) {
    if (!model_.bind(object)) {
        return;
    }
    if (app::AppModel* model = model_.get()) {
        // The rows follow the model's page inside the very reset that replaces it, so that no view
        // ever reads a row of the new page through the positions of the old one: a page that
        // arrives replaces every row at once.
        QAbstractItemModel* page = model->results()->resultFilesModel();
        model_.connect(page, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            beginResetModel();
            resetting_ = true;
        });
        model_.connect(page, &QAbstractItemModel::modelReset, this, [this] {
            fill();
            resetting_ = false;
            endResetModel();
            emit countChanged();
        });
        model_.connect(model, &app::AppModel::pageChanged, this, [this] {
            if ((model_->page() == app::AppPage::duplicates) != grouped_) {
                rebuild();
            }
        });
        model_.connect(model->results(), &app::ResultsArea::selectedChanged, this,
                       [this] { refreshSelection(); });
    }
    rebuild();
    emit modelChanged();
}

void ResultsViewRows::rebuild() {
    beginResetModel();
    fill();
    endResetModel();
    emit countChanged();
}

void ResultsViewRows::fill() {
    rows_.clear();
    grouped_ = model_ && model_->page() == app::AppPage::duplicates;
    if (model_) {
        const auto& files = model_->results()->resultFiles();
        const auto& selected = model_->results()->selected();
        if (grouped_) {
            for (const auto& group : results::duplicateGroups(files)) {
                bool first = true;
                for (const std::size_t source : group.rows) {
                    rows_.push_back({source, first, static_cast<int>(group.rows.size()),
                                     selected.count(files[source].url.path()) != 0});
                    first = false;
                }
            }
        } else {
            rows_.reserve(files.size());
            for (std::size_t source = 0; source < files.size(); ++source) {
                rows_.push_back({source, false, 1, selected.count(files[source].url.path()) != 0});
            }
        }
    }
}

// Only the rows whose selection changed are told so; the page holds at most 500 rows, so looking
// each one up in the model's set is cheap.
void ResultsViewRows::refreshSelection() {
    if (!model_ || resetting_) {
        return;
    }
    const auto& files = model_->results()->resultFiles();
    const auto& selected = model_->results()->selected();
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        Row& entry = rows_[row];
        if (entry.source >= files.size()) {
            continue;
        }
        const bool now = selected.count(files[entry.source].url.path()) != 0;
        if (now != entry.selected) {
            entry.selected = now;
            const QModelIndex changed = index(static_cast<int>(row));
            emit dataChanged(changed, changed, {selectedRole});
        }
    }
}

int ResultsViewRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const FileRecord* ResultsViewRows::record(int row) const {
    if (!model_ || resetting_ || row < 0 || static_cast<std::size_t>(row) >= rows_.size()) {
        return nullptr;
    }
    const auto& files = model_->results()->resultFiles();
    const std::size_t source = rows_[static_cast<std::size_t>(row)].source;
    return source < files.size() ? &files[source] : nullptr;
}

int ResultsViewRows::sourceRow(int row) const {
    return record(row) ? static_cast<int>(rows_[static_cast<std::size_t>(row)].source) : -1;
}

QVariant ResultsViewRows::data(const QModelIndex& index, int role) const {
    const FileRecord* r = index.isValid() ? record(index.row()) : nullptr;
    if (r == nullptr) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const QString home = QString::fromStdString(model_->environment().home.path());
    switch (role) {
    case pathRole:
        return QString::fromStdString(r->url.path());
    case nameRole:
        return QString::fromStdString(r->url.lastPathComponent());
    case locationRole:
        return results::rowLocation(r->url.path(), home);
    case allocatedTextRole:
        return byteCount(r->identity.allocated, QLocale());
    case dateTextRole:
        return results::rowDateText(r->identity.modifiedSeconds, QLocale());
    case riskRole:
        return qtText(toString(r->risk));
    case categoryRole:
        return qtText(toString(r->category));
    case symbolRole:
        return r->risk == RiskLevel::protected_ ? QStringLiteral("lock.doc")
                                                : qtText(categorySymbol(r->category));
    case symbolColorRole:
        return r->risk == RiskLevel::protected_ ? QStringLiteral("secondary")
                                                : qtText(results::categoryColor(r->category));
    case protectedRole:
        return r->risk == RiskLevel::protected_;
    case selectedRole:
        return row.selected;
    case mayShareRole:
        return r->mayShareContent.value_or(false);
    case sourceRowRole:
        return static_cast<int>(row.source);
    case groupFirstRole:
        return row.groupFirst;
    case groupCountRole:
        return row.groupCount;
    case groupKeyRole:
        return QString::fromStdString(r->duplicateGroup.value_or(r->url.path()));
    default:
        return {};
    }
}

QHash<int, QByteArray> ResultsViewRows::roleNames() const {
    return {{pathRole, "path"},
            {nameRole, "name"},
            {locationRole, "location"},
            {allocatedTextRole, "allocatedText"},
            {dateTextRole, "dateText"},
            {riskRole, "risk"},
            {categoryRole, "category"},
            {symbolRole, "symbol"},
            {symbolColorRole, "symbolColor"},
            {protectedRole, "isProtected"},
            {selectedRole, "selected"},
            {mayShareRole, "mayShare"},
            {sourceRowRole, "sourceRow"},
            {groupFirstRole, "groupFirst"},
            {groupCountRole, "groupCount"},
            {groupKeyRole, "groupKey"}};
}

int ResultsViewRows::rowOfPath(const QString& path) const {
    const QByteArray wanted = path.toUtf8();
    const std::string_view key(wanted.constData(), static_cast<std::size_t>(wanted.size()));
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        const FileRecord* r = record(static_cast<int>(row));
        if (r != nullptr && r->url.path() == key) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

void ResultsViewRows::toggleFile(const QString& path) {
    toggle(rowOfPath(path));
}

QVariantMap ResultsViewRows::detailOfFile(const QString& path) const {
    return detail(rowOfPath(path));
}

void ResultsViewRows::toggle(int row) {
    const int source = sourceRow(row);
    if (source < 0) {
        return;
    }
    model_->results()->toggleSelection(source);
    // Whatever the model decided, the row shows the model's selection again.
    refreshSelection();
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {selectedRole});
}

QString ResultsViewRows::path(int row) const {
    const FileRecord* r = record(row);
    return r ? QString::fromStdString(r->url.path()) : QString();
}

QVariantMap ResultsViewRows::detail(int row) const {
    const FileRecord* r = record(row);
    if (r == nullptr) {
        return {};
    }
    const QLocale locale;
    auto text = [this](std::string_view key) { return QString::fromStdString(model_->text(key)); };
    return {
        {QStringLiteral("name"), QString::fromStdString(r->url.lastPathComponent())},
        {QStringLiteral("path"), QString::fromStdString(r->url.path())},
        {QStringLiteral("risk"), qtText(toString(r->risk))},
        {QStringLiteral("symbol"), qtText(categorySymbol(r->category))},
        {QStringLiteral("symbolColor"), qtText(results::categoryColor(r->category))},
        {QStringLiteral("explanation"), text(r->explanationKey)},
        {QStringLiteral("dependencyNote"), results::showsDependencyNote(*r)},
        {QStringLiteral("logical"), byteCount(r->identity.size, locale)},
        {QStringLiteral("allocated"), byteCount(r->identity.allocated, locale)},
        {QStringLiteral("confidence"), text(toString(r->confidence))},
        {QStringLiteral("lastAccess"), r->lastAccessed
                                           ? results::detailDateText(r->lastAccessed->unixSeconds(), locale)
                                           : text("ui.file.noAccessDate")},
        {QStringLiteral("modified"),
         results::detailDateText(static_cast<double>(r->identity.modifiedSeconds), locale)},
    };
}

} // namespace brivane::ui
