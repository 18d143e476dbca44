import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The security page: the local protection audit, the application signature check and the dependency
// query, each started and cancelled from its own button. The dependency query is sent only after the
// user ticks the consent, which lives as long as this page.
UtilityPage {
    id: view
    required property AppModel model
    property bool osvConsent: false
    objectName: "security.page"
    pagePadding: 28
    columnSpacing: 22
    maximumWidth: 1120

    readonly property bool hasReport: SecurityAuditPresenter.hasReport(model.insight.securityReport)
    readonly property var signatureRows: SecurityAuditPresenter.signatures(model.insight.signatureResults)
    readonly property var dependencySummary: SecurityAuditPresenter.dependencies(model.insight.dependencyReport)
    readonly property bool hasDependencyReport: dependencySummary.countLine !== undefined

    PageHeading {
        title: Texts.t("security.title")
        subtitle: Texts.t("security.detail")
        Layout.fillWidth: true
    }

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        PrimaryButton {
            objectName: "security.run"
            text: Texts.t("security.run")
            enabled: !view.model.insight.auditingSecurity
            onClicked: view.model.insight.auditSecurity()
        }
        BusyIndicator {
            visible: view.model.insight.auditingSecurity
            running: visible
            implicitWidth: 18
            implicitHeight: 18
        }
        SecondaryButton {
            objectName: "security.cancel"
            visible: view.model.insight.auditingSecurity
            text: Texts.t("cancel")
            onClicked: view.model.insight.cancelSecurityAudit()
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "security.date"
            visible: view.hasReport
            text: SecurityAuditPresenter.reportDate(view.model.insight.securityReport)
            font.pixelSize: Typography.caption
            color: Colors.secondary
        }
    }

    Notice {
        objectName: "security.partial"
        visible: view.hasReport && SecurityAuditPresenter.cancelled(view.model.insight.securityReport)
        text: Texts.t("partial.detail")
        symbol: "exclamationmark.circle"
        Layout.fillWidth: true
    }

    Repeater {
        model: SecurityAuditPresenter.findings(view.model.insight.securityReport)
        delegate: SecurityFindingCard {
            required property var modelData
            required property int index
            objectName: "security.finding." + index
            finding: modelData
            onReview: (url) => view.model.openURL(url)
            Layout.fillWidth: true
        }
    }

    // Application signatures.
    Surface {
        objectName: "security.signatures"
        padding: 24
        Layout.fillWidth: true
        contentItem: ModelColumnLayout {
            model: view.model
            spacing: 15
            Text {
                text: Texts.t("security.signatures")
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
            }
            Text {
                text: Texts.t("security.signatures.detail")
                font.pixelSize: Typography.callout
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            // Linux has no platform code-signature check: every verdict would be "not verified", as
            // the text above says, so no button offers to run one.
            Repeater {
                model: view.signatureRows
                delegate: SignatureRow {}
            }
        }
    }

    // Known vulnerabilities of the npm dependencies of the last scan.
    Surface {
        objectName: "security.dependencies"
        padding: 24
        Layout.fillWidth: true
        contentItem: ModelColumnLayout {
            model: view.model
            spacing: 16
            Text {
                text: Texts.t("security.dependencies.title")
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
            }
            Text {
                text: Texts.t("security.dependencies.detail")
                font.pixelSize: Typography.callout
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ConsentCheckBox {
                objectName: "security.consent"
                checked: view.osvConsent
                enabled: !view.model.insight.auditingDependencies
                onToggled: view.osvConsent = checked
                Layout.fillWidth: true
                text: Texts.t("security.dependencies.consent")
            }
            RowLayout {
                spacing: 10
                SecondaryButton {
                    objectName: "security.dependencies.run"
                    text: Texts.t("security.dependencies.run")
                    enabled: SecurityAuditPresenter.queryEnabled(view.osvConsent, view.model.insight.auditingDependencies)
                    onClicked: view.model.insight.auditDependencies(view.osvConsent)
                }
                BusyIndicator {
                    visible: view.model.insight.auditingDependencies
                    running: visible
                    implicitWidth: 18
                    implicitHeight: 18
                }
                SecondaryButton {
                    objectName: "security.dependencies.cancel"
                    visible: view.model.insight.auditingDependencies
                    text: Texts.t("cancel")
                    onClicked: view.model.insight.cancelDependencyAudit()
                }
            }
            Notice {
                objectName: "security.dependencies.error"
                visible: view.model.insight.dependencyError.length > 0
                text: Texts.t(view.model.insight.dependencyError)
                symbol: "exclamationmark.circle"
                Layout.fillWidth: true
            }
            Text {
                objectName: "security.dependencies.count"
                visible: view.hasDependencyReport
                text: view.dependencySummary.countLine || ""
                font.pixelSize: Typography.caption
                color: Colors.label
            }
            Text {
                objectName: "security.dependencies.omitted"
                visible: view.hasDependencyReport && text.length > 0
                text: view.dependencySummary.omittedLine || ""
                font.pixelSize: Typography.caption
                color: Colors.secondary
            }
            Notice {
                objectName: "security.dependencies.partial"
                visible: view.hasDependencyReport && view.dependencySummary.partial === true
                text: Texts.t("partial.detail")
                symbol: "exclamationmark.circle"
                Layout.fillWidth: true
            }
            Text {
                objectName: "security.dependencies.empty"
                visible: view.hasDependencyReport && text.length > 0
                text: view.dependencySummary.emptyKey ? Texts.t(view.dependencySummary.emptyKey) : ""
                font.pixelSize: Typography.callout
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Repeater {
                model: SecurityAuditPresenter.matches(view.model.insight.dependencyReport)
                delegate: DependencyMatch {}
            }
            Text {
                text: Texts.t("security.dependencies.scope")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Notice {
        text: Texts.t("security.scope")
        symbol: "info.circle"
        Layout.fillWidth: true
    }
    SecondaryButton {
        objectName: "security.advisories"
        text: Texts.t("security.advisories")
        onClicked: view.model.openURL(SecurityAuditPresenter.advisoriesPage)
    }
}
