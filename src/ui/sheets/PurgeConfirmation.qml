import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Confirms the permanent removal from the Trash of the regenerable items that the current cleanup moved
// there and marked removable: it lists them by the place they came from, counts them with their
// estimated bytes and warns that the step cannot be undone. The confirm button waits for the
// acknowledgement and answers no key; Escape or Cancel closes the sheet and changes nothing.
Sheet {
    id: sheet
    required property AppModel model
    property alias acknowledged: ackBox.checked
    objectName: "purge.sheet"
    sheetWidth: 610
    sheetPadding: 28
    columnSpacing: 0
    hasCancel: true
    onCancelAction: dismiss()

    PurgeItems {
        id: items
        model: sheet.model
    }

    RowLayout {
        spacing: 14
        Layout.fillWidth: true
        SymbolTile {
            symbol: "trash"
            tint: Colors.amber
            size: 48
        }
        Text {
            text: Texts.t("purge.title")
            font.pixelSize: Typography.title2
            font.weight: Font.DemiBold
            color: Colors.label
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    Flickable {
        id: middle
        objectName: "purge.middle"
        clip: true
        contentHeight: middleColumn.implicitHeight + 44
        boundsBehavior: Flickable.StopAtBounds
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(140, Math.min(340, contentHeight))
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        ColumnLayout {
            id: middleColumn
            y: 22
            width: middle.width - 14
            spacing: 18
            Text {
                text: Texts.t("purge.warning")
                font.pixelSize: Typography.body
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                objectName: "purge.summary"
                text: items.summary
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
                Layout.fillWidth: true
            }
            ListView {
                id: list
                objectName: "purge.items"
                model: items.items
                clip: true
                spacing: 10
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 200)
                delegate: TextEdit {
                    required property string path
                    required property int index
                    objectName: "purge.item." + index
                    width: ListView.view.width
                    text: Format.path(path)
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    font.pixelSize: Typography.caption
                    color: Colors.label
                    selectionColor: Colors.faded(Colors.teal, 0.3)
                }
            }
            Notice {
                text: Texts.t("purge.scope")
                symbol: "info.circle"
                Layout.fillWidth: true
            }
        }
    }

    Rectangle {
        height: 1
        color: Colors.separator
        Layout.fillWidth: true
    }

    ColumnLayout {
        spacing: 18
        Layout.topMargin: 20
        Layout.fillWidth: true
        AcknowledgementBox {
            id: ackBox
            objectName: "purge.ack"
            text: Texts.t("purge.ack")
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            SecondaryButton {
                objectName: "purge.cancel"
                text: Texts.t("cancel")
                onClicked: sheet.dismiss()
            }
            Item { Layout.fillWidth: true }
            PrimaryButton {
                objectName: "purge.confirm"
                text: Texts.t("purge.confirm")
                enabled: sheet.acknowledged
                onClicked: {
                    const model = sheet.model
                    sheet.dismiss()
                    model.cleanup.purgeCurrentCaches()
                }
            }
        }
    }
}
