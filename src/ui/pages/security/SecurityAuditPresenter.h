#pragma once

#include "core/insight/SystemDiagnostics.h"
#include "core/insight/VulnerabilityAudit.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <string_view>
#include <vector>

namespace brivane::ui {

using TextLookup = std::function<QString(const QString&)>;

// The page of one OSV advisory, for an identifier as the dependency audit accepted it. The
// identifier is percent-encoded, so that no character of it can leave the path of the page.
inline constexpr std::string_view advisoryPagePrefix = "https://osv.dev/vulnerability/";
// The distribution's page of its security advisories.
inline constexpr std::string_view securityAdvisoriesPage = "https://www.debian.org/security/";
QString advisoryPage(const QString& advisoryID);

// One finding card: its symbol and tint ("teal" only for a passed check, "amber" for every other
// state), the key of its state text, and whether it has an evidence line and a review link.
struct FindingRow {
    QString id;
    QString titleKey;
    QString stateKey;
    QString symbol;
    QString tint;
    QString evidence;
    QString actionKey;
    QString settingsURL;
    // The key of what was missing for an unknown verdict; empty otherwise.
    QString reasonKey;
    bool operator==(const FindingRow&) const = default;
};
FindingRow findingRow(const SecurityFinding& finding);

// One row of the signature list: the bundle's path, its last component and the key of the verdict.
struct SignatureRow {
    QString path;
    QString name;
    QString stateKey;
    bool operator==(const SignatureRow&) const = default;
};
// The verdicts by bundle path, sorted by the paths' bytes; a verdict that is not a known state
// reads as unknown.
std::vector<SignatureRow> signatureRows(const QVariantMap& verdicts);

// What the dependency card shows of a report.
struct DependencySummary {
    // "<manifests> manifests read · <packages> packages queried", plain digits.
    QString countLine;
    // Empty when no package was omitted.
    QString omittedLine;
    bool partial = false;
    // The key of the text shown instead of matches, empty when there are matches.
    QString emptyKey;
    bool operator==(const DependencySummary&) const = default;
};
DependencySummary dependencySummary(const DependencyAuditReport& report, const TextLookup& text);

// The dependency query runs only with consent and while no query runs; the consent itself can be
// changed only while no query runs.
constexpr bool dependencyQueryEnabled(bool consent, bool auditing) noexcept {
    return consent && !auditing;
}

// The same for QML.
class SecurityAuditPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString advisoriesPage READ advisoriesPage CONSTANT)
public:
    explicit SecurityAuditPresenter(QObject* parent = nullptr) : QObject(parent) {}

    QString advisoriesPage() const;
    Q_INVOKABLE bool hasReport(const QVariant& report) const;
    Q_INVOKABLE bool cancelled(const QVariant& report) const;
    Q_INVOKABLE QString reportDate(const QVariant& report) const;
    // Rows of {id, titleKey, stateKey, symbol, tint, evidence, actionKey, settingsURL, reasonKey}.
    Q_INVOKABLE QVariantList findings(const QVariant& report) const;
    // Rows of {path, name, stateKey}.
    Q_INVOKABLE QVariantList signatures(const QVariantMap& verdicts) const;
    Q_INVOKABLE QString signatureCount(const QVariantMap& verdicts) const;
    // {countLine, omittedLine, partial, emptyKey}; an empty map without a report.
    Q_INVOKABLE QVariantMap dependencies(const QVariant& report) const;
    // Rows of {id, title, advisories: [{id, url}]}, in the report's order.
    Q_INVOKABLE QVariantList matches(const QVariant& report) const;
    Q_INVOKABLE bool queryEnabled(bool consent, bool auditing) const {
        return dependencyQueryEnabled(consent, auditing);
    }
};

} // namespace brivane::ui
