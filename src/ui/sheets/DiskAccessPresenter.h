#pragma once

#include "core/insight/PermissionManager.h"
#include "core/records/Models.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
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
// refused).
struct CoverageFigures {
    std::int64_t examined = 0;
    std::int64_t denied = 0;
    std::int64_t skipped = 0;
    bool showsManage = false;
    bool operator==(const CoverageFigures&) const = default;
};
CoverageFigures coverageFigures(const ScanReport& report);

// The same for QML, over the model's opaque report values.
class DiskAccessPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The program file the user runs, shown by the guide and shown in the file manager on request.
    Q_PROPERTY(QString applicationPath READ applicationPath CONSTANT)
public:
    explicit DiskAccessPresenter(QObject* parent = nullptr) : QObject(parent) {}
    QString applicationPath() const;
    // {examined, denied, skipped, showsManage}; all 0 and false for anything but a scan report.
    Q_INVOKABLE QVariantMap figures(const QVariant& report) const;
    // The status key, or "" before the first probe.
    Q_INVOKABLE QString statusKey(const QVariant& accessReport) const;
};

} // namespace brivane::ui
