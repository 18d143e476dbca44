import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The question before the analysis catalog is deleted: only the destructive button deletes it.
Sheet {
    id: confirm
    property AppModel model
    objectName: "settings.clear.confirm"
    sheetWidth: 420
    hasCancel: true
    onCancelAction: dismiss()
    Text {
        text: Texts.t("cache.index.clear")
        font.pixelSize: Typography.title3
        font.weight: Font.DemiBold
        color: Colors.label
        Layout.fillWidth: true
    }
    Text {
        text: Texts.t("cache.index.confirm")
        font.pixelSize: Typography.callout
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        SecondaryButton {
            objectName: "settings.clear.cancel"
            text: Texts.t("cancel")
            onClicked: confirm.dismiss()
        }
        Button {
            id: deleteButton
            objectName: "settings.clear.confirm.delete"
            text: Texts.t("cache.index.clear")
            font.pixelSize: 12
            contentItem: Text {
                text: deleteButton.text
                font: deleteButton.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 7
                // A deep red that white text reads on (coral is too light for it).
                color: deleteButton.down ? Qt.darker(Colors.destructive, 1.15) : Colors.destructive
            }
            onClicked: {
                confirm.model.scan.clearAnalysisCache()
                confirm.dismiss()
            }
        }
    }
}
