#pragma once

#include "core/index/ScanIndex.h"
#include "core/records/Models.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace brivane::app {

// The filter of the result pages as a value the views hold and hand back: the results browser
// computes one and the results area loads with it, with no conversion on the way. Its members read
// as the views show them: a level, category or kind by its name and an absent one as "", an absent
// location or opportunity as "".
class ResultFilterValue {
    Q_GADGET
    Q_PROPERTY(QString query READ query CONSTANT)
    Q_PROPERTY(bool sortByAllocated READ sortByAllocated CONSTANT)
    Q_PROPERTY(QString risk READ risk CONSTANT)
    Q_PROPERTY(QString category READ category CONSTANT)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(qint64 minimumSize READ minimumSize CONSTANT)
    Q_PROPERTY(QString location READ location CONSTANT)
    Q_PROPERTY(bool duplicatesOnly READ duplicatesOnly CONSTANT)
    Q_PROPERTY(QString opportunityID READ opportunityID CONSTANT)
    Q_PROPERTY(qint64 unusedDays READ unusedDays CONSTANT)
    Q_PROPERTY(bool hideHidden READ hideHidden CONSTANT)

public:
    ResultFilterValue() = default;
    explicit ResultFilterValue(ResultFilter filter) : filter_(std::move(filter)) {}

    const ResultFilter& filter() const noexcept { return filter_; }

    QString query() const;
    bool sortByAllocated() const noexcept { return filter_.sortByAllocated; }
    QString risk() const;
    QString category() const;
    QString kind() const;
    qint64 minimumSize() const noexcept { return filter_.minimumSize; }
    QString location() const;
    bool duplicatesOnly() const noexcept { return filter_.duplicatesOnly; }
    QString opportunityID() const;
    qint64 unusedDays() const noexcept { return filter_.unusedDays; }
    bool hideHidden() const noexcept { return filter_.hideHidden; }

    bool operator==(const ResultFilterValue&) const = default;

private:
    ResultFilter filter_;
};

// What a page that only sums up the last scan reads of its report, without its file list: whether
// there is one, its identifier, file count and date, whether it stopped early, how many locations it
// could not read and how many links or scopes it skipped (an absent count is 0).
class ReportSummary {
    Q_GADGET
    Q_PROPERTY(bool present READ present CONSTANT)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(qint64 fileCount READ fileCount CONSTANT)
    Q_PROPERTY(QDateTime date READ date CONSTANT)
    Q_PROPERTY(bool partial READ partial CONSTANT)
    Q_PROPERTY(qint64 accessDeniedCount READ accessDeniedCount CONSTANT)
    Q_PROPERTY(qint64 excludedCount READ excludedCount CONSTANT)

public:
    ReportSummary() = default;
    explicit ReportSummary(const ScanReport& report);

    bool present() const noexcept { return present_; }
    QString id() const { return id_; }
    qint64 fileCount() const noexcept { return fileCount_; }
    QDateTime date() const { return date_; }
    // Cancelled or limited.
    bool partial() const noexcept { return partial_; }
    qint64 accessDeniedCount() const noexcept { return accessDeniedCount_; }
    qint64 excludedCount() const noexcept { return excludedCount_; }

    bool operator==(const ReportSummary&) const = default;

private:
    bool present_ = false;
    QString id_;
    qint64 fileCount_ = 0;
    QDateTime date_;
    bool partial_ = false;
    qint64 accessDeniedCount_ = 0;
    qint64 excludedCount_ = 0;
};

} // namespace brivane::app

Q_DECLARE_METATYPE(brivane::app::ResultFilterValue)
Q_DECLARE_METATYPE(brivane::app::ReportSummary)
