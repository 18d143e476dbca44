#pragma once

#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace brivane::ui {

// The issues of a scan report, or a list of issues, as rows for QML: {id, path, message}, in the given
// order. Anything else gives no rows.
class ScanIssuesPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ScanIssuesPresenter(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QVariantList rows(const QVariant& reportOrIssues) const;
};

} // namespace brivane::ui
