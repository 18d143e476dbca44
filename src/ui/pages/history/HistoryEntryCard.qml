import Keldrun
import QtQuick
import QtQuick.Layouts

// One entry of the history: a scan with its size and file count, or a cleanup with its outcome,
// what it left in the Trash and the button that opens its details.
Surface {
    id: card
    // The roles of one row of the model's history list.
    property string entryID
    property var date
    property var files
    property var logicalBytes
    property var incomplete
    property var cleanupMode
    property var outcomeKey
    property var pendingTrashBytes
    property var cleanup
    property string activeCleanupID
    readonly property bool isScan: logicalBytes !== undefined && logicalBytes !== null
    readonly property bool isCleanup: cleanupMode !== undefined && cleanupMode !== null
    signal details(var report)
    padding: 20
    contentItem: RowLayout {
        spacing: 14
        SymbolTile {
            symbol: card.isScan ? "sparkles" : "trash"
            tint: card.isScan ? Colors.teal : Colors.blue
            size: 42
        }
        ColumnLayout {
            spacing: 5
            Layout.fillWidth: true
            Text {
                objectName: card.objectName + ".title"
                text: Texts.t(HistoryPresenter.titleKey(card.activeCleanupID, card.entryID, card.outcomeKey))
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                text: HistoryPresenter.entryDate(card.date)
                font.pixelSize: Typography.caption
                color: Colors.secondary
            }
        }
        ColumnLayout {
            visible: card.isScan
            spacing: 4
            Text {
                text: card.isScan ? Format.bytes(card.logicalBytes) : ""
                font.pixelSize: Typography.callout
                color: Colors.label
                Layout.alignment: Qt.AlignRight
            }
            Text {
                objectName: card.objectName + ".files"
                text: card.isScan ? HistoryPresenter.scanFigures(card.files, card.incomplete) : ""
                font.pixelSize: Typography.caption
                color: Colors.secondary
                Layout.alignment: Qt.AlignRight
            }
        }
        ColumnLayout {
            visible: card.isCleanup
            spacing: 4
            Text {
                objectName: card.objectName + ".figure"
                text: card.isCleanup ? HistoryPresenter.cleanupFigure(card.cleanupMode, card.pendingTrashBytes) : ""
                font.pixelSize: Typography.callout
                color: Colors.label
                Layout.alignment: Qt.AlignRight
            }
            Text {
                objectName: card.objectName + ".pending"
                visible: card.cleanupMode === "trash"
                text: Texts.t("ui.history.pending")
                font.pixelSize: Typography.caption2
                color: Colors.secondary
                Layout.alignment: Qt.AlignRight
            }
        }
        SecondaryButton {
            objectName: card.objectName + ".details"
            visible: card.isCleanup
            text: Texts.t("details")
            onClicked: card.details(card.cleanup)
        }
    }
}
