/*
 * Answers for the rows of the results area. Roles below Source::firstViewRole pass through the
 * identity proxy to the source model, and the others are worked out from the row's FileRecord.
 * Each lookup goes through rows(), which asks the application model at that moment, so no record
 * is held between calls. Selection travels the other way: a toggle hands the source row to the
 * area and then tells views to read the selected role again. The calls that take a path turn it
 * into a row and share the row code.
 */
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

// The day is that of the local time zone: 0 reads 1 Jan 1970 in UTC but 31 Dec 1969 west of it.
// The pattern fixes the order of the parts, and the locale supplies the month name.
QString rowDateText(std::int64_t modifiedSeconds, const QLocale& locale) {
    const QDateTime time = QDateTime::fromSecsSinceEpoch(modifiedSeconds).toLocalTime();
    return locale.toString(time.date(), QStringLiteral("d MMM yyyy"));
}

QString detailDateText(double unixSeconds, const QLocale& locale) {
    // Going through milliseconds keeps the fraction of a second; the cast then cuts toward zero,
    // so 1.2345 becomes 1234 ms.
    const QDateTime time =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unixSeconds * 1000.0)).toLocalTime();
    return locale.toString(time.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ") +
           locale.toString(time.time(), QLocale::ShortFormat);
}

} // namespace results

QAbstractItemModel* ResultsViewRows::rowsOf(app::AppModel& model) const {
    return model.results()->resultRows();
}

const ResultsViewRows::Source* ResultsViewRows::rows() const {
    // Null while there is no application model, which is why the lookups below test the source
    // before using it.
    return appModel() ? appModel()->results()->resultRows() : nullptr;
}

const FileRecord* ResultsViewRows::record(int row) const {
    const Source* source = rows();
    return source ? source->record(row) : nullptr;
}

int ResultsViewRows::sourceRow(int row) const {
    const Source* source = rows();
    return source ? source->sourceRow(row) : -1;
}

QVariant ResultsViewRows::data(const QModelIndex& index, int role) const {
    // This test comes before the record lookup, so that the source answers for its own fields and
    // for the selection.
    if (role < Source::firstViewRole) {
        return QIdentityProxyModel::data(index, role);
    }
    // A record is reached through appModel(), so past the null check the cases below can use
    // appModel() without a test of their own.
    const FileRecord* r = index.isValid() ? record(index.row()) : nullptr;
    if (r == nullptr) {
        return {};
    }
    switch (role) {
    case locationRole:
        return results::rowLocation(r->url.path(),
                                    QString::fromStdString(appModel()->environment().home.path()));
    case allocatedTextRole:
        return byteCount(r->identity.allocated, QLocale());
    case dateTextRole:
        return results::rowDateText(r->identity.modifiedSeconds, QLocale());
    case symbolRole:
        // Protection wins over the category here and in the colour below; the two cases must test
        // the same condition, or a lock would appear in a category's colour.
        return r->risk == RiskLevel::protected_ ? QStringLiteral("lock.doc")
                                                : qtText(categorySymbol(r->category));
    case symbolColorRole:
        return r->risk == RiskLevel::protected_ ? QStringLiteral("secondary")
                                                : qtText(results::categoryColor(r->category));
    case protectedRole:
        return r->risk == RiskLevel::protected_;
    case mayShareRole:
        // A record with no answer yet counts as not sharing.
        return r->mayShareContent.value_or(false);
    default:
        return {};
    }
}

QHash<int, QByteArray> ResultsViewRows::roleNames() const {
    // Delegates bind to these names, so a renamed entry breaks the views that read it.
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
    const Source* source = rows();
    // The string view points into this array, which therefore has to live until the lookup
    // returns.
    const QByteArray wanted = path.toUtf8();
    return source ? source->rowOfPath(
                        std::string_view(wanted.constData(), static_cast<std::size_t>(wanted.size())))
                  : -1;
}

void ResultsViewRows::toggleFile(const QString& path) {
    toggle(rowOfPath(path));
}

QVariantMap ResultsViewRows::detailOfFile(const QString& path) const {
    return detail(rowOfPath(path));
}

void ResultsViewRows::toggle(int row) {
    // A row here can differ from the page row when copies are grouped, and the area selects by
    // page row. A negative result also covers a missing application model, so it must be tested
    // before the call below.
    const int source = sourceRow(row);
    if (source < 0) {
        return;
    }
    appModel()->results()->toggleSelection(source);
    // Whatever the model decided, the row shows the model's selection again (a refused box unticks).
    const QModelIndex changed = index(row, 0);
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
    auto text = [this](std::string_view key) { return QString::fromStdString(appModel()->text(key)); };
    // The map is a snapshot and does not follow later changes to the record. A file without an
    // access time gets a translated sentence in place of the date.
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
