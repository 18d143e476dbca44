// The security page: its presenter's rows and texts, and the page driven with real clicks.
#include "support/AppStager.h"
#include "ui/kit/DesignSystem.h"
#include "ui/pages/security/SecurityAuditPresenter.h"

#include "ui/ToolPagesSupport.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

using testing::ToolPage;

// Each row builds one finding that differs from the others in state alone. The check mark and teal
// belong to passed; review, unknown and information share the half-filled shield and amber, so
// their state text is what tells them apart.
TEST(SecurityAuditPresenterTest, FindingCardsAreTealOnlyWhenPassed) {
    struct Case {
        SecurityFindingState state;
        const char* symbol;
        const char* tint;
        const char* stateKey;
    };
    const Case cases[] = {
        {SecurityFindingState::passed, "checkmark.shield", "teal", "security.state.passed"},
        {SecurityFindingState::review, "shield.lefthalf.filled", "amber", "security.state.review"},
        {SecurityFindingState::unknown, "shield.lefthalf.filled", "amber", "security.state.unknown"},
        {SecurityFindingState::information, "shield.lefthalf.filled", "amber", "security.state.information"},
    };
    for (const auto& c : cases) {
        // The empty fourth value is the evidence. The row has to hand it on empty, because the
        // page decides from that whether to draw an evidence line.
        const FindingRow row =
            findingRow({"firewall", "security.firewall", c.state, "", "security.firewall.action", ""});
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.tint, c.tint);
        EXPECT_EQ(row.stateKey, c.stateKey);
        EXPECT_TRUE(row.evidence.isEmpty());
    }
}

// The map reaches signatureRows already sorted by Qt, so a plain walk over it would look right for
// the two ASCII paths. The two non-ASCII paths are there to tell the orders apart.
TEST(SecurityAuditPresenterTest, SignaturesSortByPathBytesAndShowTheLastComponent) {
    // QVariantMap keeps its keys in UTF-16 order, where U+FF21 sorts after U+1F600's surrogates; the
    // model's own order, by bytes, puts it first.
    const QVariantMap verdicts{{"/b/Tool", "unknown"},
                               {"/a/Tool", "passed"},
                               {QString::fromUtf8("/\xF0\x9F\x98\x80/App"), "review"},
                               {QString::fromUtf8("/\xEF\xBC\xA1/App"), "no such state"}};
    // After the shared slash, bytes compare EF with F0, which puts U+FF21 first. UTF-16 compares
    // FF21 with D83D, which puts it last. Rows 2 and 3 would change places if the map's order were
    // kept.
    const auto rows = signatureRows(verdicts);
    // An assertion, not an expectation, because the lines below index up to row 3.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].path, "/a/Tool");
    EXPECT_EQ(rows[1].path, "/b/Tool");
    EXPECT_EQ(rows[0].name, rows[1].name); // two rows can read the same
    EXPECT_EQ(rows[2].path, QString::fromUtf8("/\xEF\xBC\xA1/App"));
    // Verdicts arrive as text. One that names no state keeps its row and reads as unknown, so it
    // cannot pass for a verified application.
    EXPECT_EQ(rows[2].stateKey, "security.state.unknown");
    // The review verdict was given to the U+1F600 path alone, so this state also proves which path
    // came last.
    EXPECT_EQ(rows[3].stateKey, "security.state.review");
    EXPECT_EQ(rows[0].stateKey, "security.state.passed");
}

TEST(SecurityAuditPresenterTest, DependencySummaryTexts) {
    // The lookup returns the key in angle brackets, so the expected lines show which key was asked
    // for and do not depend on a language's wording.
    const TextLookup texts = [](const QString& key) { return "<" + key + ">"; };
    struct Case {
        int packages;
        int omitted;
        bool withMatch;
        const char* emptyKey;
        const char* omittedLine;
    };
    // Nothing to query and nothing found have different empty texts: 0 packages gives noPackages,
    // 1200 without a match gives noMatches, and a match leaves the key empty. One omitted package
    // takes the singular key and 0 omitted gives no line.
    const Case cases[] = {
        {0, 0, false, "security.dependencies.noPackages", ""},
        {1200, 0, false, "security.dependencies.noMatches", ""},
        {1200, 1, true, "", "1 <security.dependencies.omitted.one>"},
    };
    for (const auto& c : cases) {
        DependencyAuditReport report;
        report.manifestCount = 3;
        report.packageCount = c.packages;
        report.omittedPackages = c.omitted;
        report.partial = c.withMatch;
        if (c.withMatch) {
            // A package with its version, then the identifiers of its advisories. One match is
            // enough to clear the empty text.
            report.matches.push_back({{"minimist", "1.2.5"}, {"GHSA-1"}});
        }
        const auto summary = dependencySummary(report, texts);
        EXPECT_EQ(summary.emptyKey, c.emptyKey);
        EXPECT_EQ(summary.omittedLine, c.omittedLine);
        EXPECT_EQ(summary.partial, c.withMatch);
        // Figures in the window's number format.
        EXPECT_EQ(summary.countLine, "3 <security.dependencies.manifests> \u00B7 " +
                                         integerText(c.packages, QLocale()) +
                                         " <security.dependencies.packages>");
    }
}

TEST(SecurityAuditPresenterTest, AdvisoryPagesKeepTheIdentifierInsideThePath) {
    EXPECT_EQ(advisoryPage("GHSA-xvch-5gv4-984h"), "https://osv.dev/vulnerability/GHSA-xvch-5gv4-984h");
    // A slash becomes %2F, a question mark %3F and a hash %23. Left as they are, they would start
    // a new path segment, a query or a fragment, and the address would lead to another page.
    EXPECT_EQ(advisoryPage("../x?y#z"), "https://osv.dev/vulnerability/..%2Fx%3Fy%23z");
    EXPECT_EQ(SecurityAuditPresenter().advisoriesPage(), "https://www.debian.org/security/");
}

TEST(SecurityAuditViewTest, TheDependencyQueryWaitsForConsent) {
    ToolPage page("security");
    auto& shell = page.shell;
    auto& model = page.model();

    // Without consent the button refuses the click and nothing is started or reported.
    EXPECT_FALSE(shell.item("security.dependencies.run")->isEnabled());
    // The fixture's click asks no more than that the item exists, so the refusal checked next
    // comes from the page.
    shell.click("security.dependencies.run");
    EXPECT_FALSE(model.insight()->auditingDependencies());
    EXPECT_TRUE(model.insight()->dependencyErrorProperty().isEmpty());

    // With consent the query is asked for; without a scan index the model says to scan first.
    shell.click("security.consent");
    // If the button were still disabled, the click would do nothing and the wait below would run
    // out its two seconds without saying why.
    ASSERT_TRUE(shell.item("security.dependencies.run")->isEnabled());
    shell.click("security.dependencies.run");
    ASSERT_TRUE(shell.waitFor([&] { return !model.insight()->dependencyErrorProperty().isEmpty(); }));
    EXPECT_EQ(model.insight()->dependencyErrorProperty(), model.t("security.dependencies.scanFirst"));
    EXPECT_TRUE(shell.shown("security.dependencies.error"));

    // While a query runs, neither the consent nor the button can be used.
    app::Stager::setAuditingDependencies(model, true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.item("security.consent")->isEnabled());
    EXPECT_FALSE(shell.item("security.dependencies.run")->isEnabled());
    EXPECT_TRUE(shell.shown("security.dependencies.cancel"));
    app::Stager::setAuditingDependencies(model, false);

    // The consent lives as long as the page: another page and back start without it.
    QPointer<QObject> before = shell.find("security.page");
    app::Stager::setPageProperty(model, "history");
    ASSERT_TRUE(shell.waitFor([&] { return before.isNull(); }));
    app::Stager::setPageProperty(model, "security");
    ASSERT_TRUE(shell.waitFor([&] { return shell.item("security.dependencies.run") != nullptr; }));
    EXPECT_FALSE(shell.item("security.dependencies.run")->isEnabled());
    EXPECT_FALSE(shell.find("security.consent")->property("checked").toBool());
}

TEST(SecurityAuditViewTest, ReportsFindingsAndAdvisoryLinks) {
    ToolPage page("security");
    auto& shell = page.shell;
    auto& model = page.model();
    EXPECT_FALSE(shell.shown("security.date"));
    EXPECT_EQ(shell.find("security.finding.0"), nullptr);

    SecurityAuditReport report;
    // A cancelled report keeps the findings it has; the page shows them together with its partial
    // notice.
    report.cancelled = true;
    // The three findings cover a row without evidence, a row with evidence and a row with a
    // reason. The reason is the seventh value, a text key that the first two leave out.
    report.findings = {{"gatekeeper", "security.gatekeeper", SecurityFindingState::information, "",
                        "security.gatekeeper.action", ""},
                       {"/etc/xdg/autostart", "security.permissions", SecurityFindingState::passed,
                        "/etc/xdg/autostart 755", "security.permissions.action", ""},
                       {"firewall", "security.firewall", SecurityFindingState::unknown, "",
                        "security.firewall.action", "", "security.firewall.none"}};
    app::Stager::setSecurityReport(model, report);
    DependencyAuditReport dependencies;
    dependencies.manifestCount = 2;
    dependencies.packageCount = 40;
    // One match with three identifiers gives the links advisory.0 to advisory.2 under match 0.
    dependencies.matches = {{{"semver", "7.3.7"}, {"CVE-2022-25883", "GHSA-a", "GHSA-b"}}};
    app::Stager::setDependencyReport(model, dependencies);
    QCoreApplication::processEvents();

    EXPECT_TRUE(shell.shown("security.date"));
    EXPECT_TRUE(shell.shown("security.partial"));
    EXPECT_FALSE(shell.shown("security.finding.0.evidence")); // empty evidence, no line
    EXPECT_TRUE(shell.shown("security.finding.1.evidence"));
    EXPECT_EQ(shell.text("security.finding.0.state"), "Information");
    EXPECT_EQ(shell.find("security.finding.0.symbol")->property("symbol").toString(),
              "shield.lefthalf.filled");
    EXPECT_FALSE(shell.shown("security.finding.0.review")); // no settings place on Linux
    // An unverified check says what was missing; a decided one has no reason line.
    EXPECT_EQ(shell.text("security.finding.2.state"), "Not verified");
    EXPECT_TRUE(shell.shown("security.finding.2.reason"));
    EXPECT_EQ(shell.text("security.finding.2.reason"),
              "Neither ufw nor firewalld is installed, so there is no firewall state to read.");
    EXPECT_FALSE(shell.shown("security.finding.1.reason"));
    // Linux cannot verify application signatures: no button offers to, under the text that says so.
    EXPECT_TRUE(shell.shown("security.signatures"));
    EXPECT_EQ(shell.find("security.signatures.run"), nullptr);
    EXPECT_EQ(shell.text("security.dependencies.count"),
              QString::fromUtf8("2 manifests read · 40 packages queried"));
    // The report has a match and sets no omitted packages, so neither the omitted line nor the
    // empty text has anything to say.
    EXPECT_FALSE(shell.shown("security.dependencies.omitted"));
    EXPECT_FALSE(shell.shown("security.dependencies.empty"));

    for (int i = 0; i < 3; ++i) {
        shell.click(QString("security.match.0.advisory.%1").arg(i));
    }
    shell.click("security.advisories");
    // The workspace records the addresses in click order: three advisories, then the general page.
    // The count is asserted first because the lines below index up to 3.
    ASSERT_EQ(page.workspace->urls.size(), 4u);
    EXPECT_EQ(page.workspace->urls[0].toString(), "https://osv.dev/vulnerability/CVE-2022-25883");
    EXPECT_EQ(page.workspace->urls[2].toString(), "https://osv.dev/vulnerability/GHSA-b");
    EXPECT_EQ(page.workspace->urls[3].toString(), "https://www.debian.org/security/");
}

} // namespace
} // namespace brivane::ui
