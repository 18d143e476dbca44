import Keldrun
import QtQuick
import QtQuick.Layouts

// One finding of the security audit: its verdict, the evidence it rests on (selectable, so that it
// can be copied), the advice, and the link to where the setting is reviewed when the system has one.
Surface {
    id: card
    // A row of SecurityAuditPresenter.findings.
    property var finding
    signal review(string url)
    padding: 18
    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Icon {
                objectName: card.objectName + ".symbol"
                symbol: card.finding.symbol
                size: Typography.title3
                color: card.finding.tint === "teal" ? Colors.teal : Colors.amber
            }
            Text {
                text: Texts.t(card.finding.titleKey)
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                objectName: card.objectName + ".state"
                text: Texts.t(card.finding.stateKey)
                font.pixelSize: Typography.caption
                color: Colors.secondary
            }
        }
        TextEdit {
            objectName: card.objectName + ".evidence"
            visible: card.finding.evidence.length > 0
            text: card.finding.evidence
            readOnly: true
            selectByMouse: true
            font.family: Typography.monospaceFamily
            font.pixelSize: Typography.caption
            color: Colors.secondary
            wrapMode: TextEdit.Wrap
            Layout.fillWidth: true
        }
        Text {
            objectName: card.objectName + ".reason"
            // What was missing for a verdict: given with every unverified check.
            visible: card.finding.reasonKey.length > 0
            text: visible ? Texts.t(card.finding.reasonKey) : ""
            font.pixelSize: Typography.callout
            color: Colors.label
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            text: Texts.t(card.finding.actionKey)
            font.pixelSize: Typography.callout
            color: Colors.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        SecondaryButton {
            objectName: card.objectName + ".review"
            // Linux has no settings pane for these checks; a button that opens nothing is left out.
            visible: card.finding.settingsURL.length > 0
            text: Texts.t("security.review")
            onClicked: card.review(card.finding.settingsURL)
        }
    }
}
