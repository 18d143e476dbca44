/*
 * Turns the results of the security audit, the signature verdicts and the dependency audit into
 * the rows and texts the security page shows. The free functions map the core's types to plain
 * structs. The presenter's methods take the variant that QML holds, check that it carries the
 * expected report, and copy the structs into maps whose keys QML reads by name. Nothing is kept
 * between calls, so each call works from the value it is given and uses the current locale and
 * texts. A variant without the expected report gives an empty result or false instead of an error.
 */
#include "ui/pages/security/SecurityAuditPresenter.h"

#include "app/AppModel.h"
#include "app/QtText.h"
#include "core/records/Enum.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QLocale>
#include <QUrl>

#include <algorithm>

namespace brivane::ui {

using app::qtText;
namespace {

// The key is built from the state's own text form, so changing that text also changes which
// translation is looked up.
QString stateKey(SecurityFindingState state) {
    return QStringLiteral("security.state.") + qtText(toString(state));
}

// Trailing slashes are dropped before the last one is searched for: "/apps/Tool/" gives "Tool",
// and a path without a slash comes back whole.
QString lastComponent(const QString& path) {
    QString trimmed = path;
    // The size check keeps the root path "/" from being chopped down to an empty name.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    const auto slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

// The lookup creates its own Texts for each key and captures nothing, so it stays valid after this
// function returns.
TextLookup viewTexts() {
    return [](const QString& key) { return Texts().t(key); };
}

} // namespace

// Percent-encoding yields ASCII only, so the Latin-1 conversion loses nothing. An identifier
// "a/b?c" would become "a%2Fb%3Fc" and stay one path segment.
QString advisoryPage(const QString& advisoryID) {
    return qtText(advisoryPagePrefix) + QString::fromLatin1(QUrl::toPercentEncoding(advisoryID));
}

FindingRow findingRow(const SecurityFinding& finding) {
    const bool passed = finding.state == SecurityFindingState::passed;
    // The values are matched to the fields of FindingRow by position. All of them are strings, so
    // a swapped pair would still compile and show up under the wrong name.
    return {qtText(finding.id),
            qtText(finding.titleKey),
            stateKey(finding.state),
            passed ? QStringLiteral("checkmark.shield") : QStringLiteral("shield.lefthalf.filled"),
            passed ? QStringLiteral("teal") : QStringLiteral("amber"),
            qtText(finding.evidence),
            qtText(finding.actionKey),
            qtText(finding.settingsURL),
            qtText(finding.reasonKey)};
}

std::vector<SignatureRow> signatureRows(const QVariantMap& verdicts) {
    // Each row travels with the UTF-8 form of its path, converted once instead of in every
    // comparison. The two orders differ beyond the basic plane: U+FF5E comes before U+1F600 in
    // UTF-8 (EF before F0) but after it in UTF-16 (FF5E after the surrogate D83D).
    std::vector<std::pair<QByteArray, SignatureRow>> keyed;
    keyed.reserve(static_cast<std::size_t>(verdicts.size()));
    for (auto it = verdicts.cbegin(); it != verdicts.cend(); ++it) {
        const auto state = parse<SecurityFindingState>(it.value().toString().toStdString())
                               .value_or(SecurityFindingState::unknown);
        keyed.push_back({it.key().toUtf8(), {it.key(), lastComponent(it.key()), stateKey(state)}});
    }
    // Paths compare by their bytes, as the model keeps them; the map's own order is by UTF-16 units.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SignatureRow> rows;
    rows.reserve(keyed.size());
    for (auto& entry : keyed) {
        rows.push_back(std::move(entry.second));
    }
    return rows;
}

DependencySummary dependencySummary(const DependencyAuditReport& report, const TextLookup& text) {
    DependencySummary summary;
    const QLocale locale;
    // Adapts the QString lookup to the string_view keys countText passes. It holds `text` by
    // reference, which is enough because it is used only inside this function.
    const auto lookup = [&text](std::string_view key) { return text(qtText(key)); };
    summary.countLine = countText(report.manifestCount, "security.dependencies.manifests", locale, lookup) +
                        QStringLiteral(" \u00B7 ") +
                        countText(report.packageCount, "security.dependencies.packages", locale, lookup);
    // A count of zero leaves the line empty, which is how the card knows there is nothing to say
    // about omissions.
    if (report.omittedPackages >= 1) {
        summary.omittedLine =
            countText(report.omittedPackages, "security.dependencies.omitted", locale, lookup);
    }
    summary.partial = report.partial;
    // Without matches the text depends on whether there was anything to query: 3 manifests with 0
    // packages give "noPackages", 3 manifests with 40 packages give "noMatches". A partial report
    // gets the same key, so `partial` has to be shown beside it.
    if (report.matches.empty()) {
        summary.emptyKey = report.packageCount == 0 ? QStringLiteral("security.dependencies.noPackages")
                                                    : QStringLiteral("security.dependencies.noMatches");
    }
    return summary;
}

// ---- QML ----

QString SecurityAuditPresenter::advisoriesPage() const {
    return qtText(securityAdvisoriesPage);
}

bool SecurityAuditPresenter::hasReport(const QVariant& report) const {
    return report.canConvert<SecurityAuditReport>();
}

// False also stands for a variant without a report; hasReport tells the two cases apart.
bool SecurityAuditPresenter::cancelled(const QVariant& report) const {
    return report.canConvert<SecurityAuditReport>() && report.value<SecurityAuditReport>().cancelled;
}

QString SecurityAuditPresenter::reportDate(const QVariant& report) const {
    if (!report.canConvert<SecurityAuditReport>()) {
        return {};
    }
    return dateText(report.value<SecurityAuditReport>().date, QLocale());
}

QVariantList SecurityAuditPresenter::findings(const QVariant& report) const {
    QVariantList rows;
    if (!report.canConvert<SecurityAuditReport>()) {
        return rows;
    }
    // The report is a temporary, and looping directly over its data member keeps the whole report
    // alive until the loop ends. Reaching the list through a function that returns a reference
    // would not give that guarantee before C++23.
    for (const auto& finding : report.value<SecurityAuditReport>().findings) {
        const FindingRow row = findingRow(finding);
        rows.append(QVariantMap{{"id", row.id},
                                {"titleKey", row.titleKey},
                                {"stateKey", row.stateKey},
                                {"symbol", row.symbol},
                                {"tint", row.tint},
                                {"evidence", row.evidence},
                                {"actionKey", row.actionKey},
                                {"settingsURL", row.settingsURL},
                                {"reasonKey", row.reasonKey}});
    }
    return rows;
}

QVariantList SecurityAuditPresenter::signatures(const QVariantMap& verdicts) const {
    QVariantList rows;
    for (const auto& row : signatureRows(verdicts)) {
        rows.append(QVariantMap{{"path", row.path}, {"name", row.name}, {"stateKey", row.stateKey}});
    }
    return rows;
}

// signatureRows makes one row per map entry and drops none, so the map's size is the row count and
// no rows need to be built.
QString SecurityAuditPresenter::signatureCount(const QVariantMap& verdicts) const {
    return integerText(verdicts.size(), QLocale());
}

// Without a report the map has no keys at all, so QML reads each field as undefined rather than as
// an empty string.
QVariantMap SecurityAuditPresenter::dependencies(const QVariant& report) const {
    if (!report.canConvert<DependencyAuditReport>()) {
        return {};
    }
    const auto summary = dependencySummary(report.value<DependencyAuditReport>(), viewTexts());
    return {{"countLine", summary.countLine},
            {"omittedLine", summary.omittedLine},
            {"partial", summary.partial},
            {"emptyKey", summary.emptyKey}};
}

QVariantList SecurityAuditPresenter::matches(const QVariant& report) const {
    QVariantList rows;
    if (!report.canConvert<DependencyAuditReport>()) {
        return rows;
    }
    for (const auto& match : report.value<DependencyAuditReport>().matches) {
        // Each match carries its own nested list of advisories, which stays empty when the match
        // names none.
        QVariantList advisories;
        for (const auto& id : match.advisoryIDs) {
            advisories.append(QVariantMap{{"id", qtText(id)}, {"url", advisoryPage(qtText(id))}});
        }
        rows.append(QVariantMap{{"id", qtText(match.id())},
                                {"title", qtText(match.package.name) + QStringLiteral(" \u00B7 ") +
                                              qtText(match.package.version)},
                                {"advisories", advisories}});
    }
    return rows;
}

} // namespace brivane::ui
