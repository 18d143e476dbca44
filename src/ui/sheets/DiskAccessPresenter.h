#pragma once

#include "app/ResultsValues.h"
#include "core/insight/PermissionManager.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>
#include <string>

namespace brivane::ui {

// The key of the guide's status line: "access.status." and the observation of the last probe;
// nothing before the first probe.
std::optional<std::string> accessStatusKey(const std::optional<DiskAccessReport>& report);

// What the coverage block of a finished scan shows: files examined (the indexed count when the
// report has one, else the files it holds), locations refused and links or scopes skipped (an absent
// count is 0), and whether the row that offers to configure access is shown (some location was
// refused). QML reads the counts as its numbers, which are exact below 2^53.
struct CoverageFigures {
    Q_GADGET
    QML_VALUE_TYPE(coverageFigures)
    QML_UNCREATABLE("The access presenter computes the figures.")
    Q_PROPERTY(double examined READ examinedNumber CONSTANT)
    Q_PROPERTY(double denied READ deniedNumber CONSTANT)
    Q_PROPERTY(double skipped READ skippedNumber CONSTANT)
    Q_PROPERTY(bool showsManage READ showsManageRow CONSTANT)

public:
    std::int64_t examined = 0;
    std::int64_t denied = 0;
    std::int64_t skipped = 0;
    bool showsManage = false;
    bool operator==(const CoverageFigures&) const = default;

    double examinedNumber() const noexcept { return static_cast<double>(examined); }
    double deniedNumber() const noexcept { return static_cast<double>(denied); }
    double skippedNumber() const noexcept { return static_cast<double>(skipped); }
    bool showsManageRow() const noexcept { return showsManage; }
};
// From the results area's summary of its report; all 0 and false without a report.
CoverageFigures coverageFigures(const app::ReportSummary& report);

// The same for QML.
class DiskAccessPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The program file the user runs, shown by the guide and shown in the file manager on request.
    Q_PROPERTY(QString applicationPath READ applicationPath CONSTANT)
public:
    explicit DiskAccessPresenter(QObject* parent = nullptr) : QObject(parent) {}
    QString applicationPath() const;
    Q_INVOKABLE brivane::ui::CoverageFigures figures(const brivane::app::ReportSummary& report) const;
    // The status key, or "" before the first probe.
    Q_INVOKABLE QString statusKey(const QVariant& accessReport) const;
};

} // namespace brivane::ui
