#pragma once

#include "app/ResultsArea.h"

#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace brivane::ui {

// Issues as rows for QML: {id, path, message}, in the given order.
class ScanIssuesPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ScanIssuesPresenter(QObject* parent = nullptr) : QObject(parent) {}
    // The issues of the results area's report; none without a report (or without an area).
    Q_INVOKABLE QVariantList reportRows(brivane::app::ResultsArea* results) const;
    // A list of issues as the model hands it out, or rows already made; anything else gives none.
    Q_INVOKABLE QVariantList rows(const QVariant& issues) const;
};

} // namespace brivane::ui
