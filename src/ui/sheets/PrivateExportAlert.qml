import Keldrun
import QtQuick
import QtQuick.Layouts

// Asks before a receipt that includes file paths is exported: the paths may name people and projects.
// Cancel (or Escape) closes it; continuing closes it and asks for the save location.
Sheet {
    id: alert
    signal continued()
    objectName: "privateExport.alert"
    sheetWidth: 420
    sheetPadding: 24
    columnSpacing: 14
    hasCancel: true
    onCancelAction: dismiss()
    Text {
        text: Texts.t("receipt.withPaths")
        font.pixelSize: Typography.headline
        font.weight: Font.Bold
        color: Colors.label
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        objectName: "privateExport.message"
        text: Texts.t("receipt.private.warning")
        font.pixelSize: Typography.body
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        SecondaryButton {
            objectName: "privateExport.cancel"
            text: Texts.t("cancel")
            onClicked: alert.dismiss()
        }
        PrimaryButton {
            objectName: "privateExport.continue"
            text: Texts.t("receipt.continue")
            // The export is asked for first: closing the alert ends the presenter that hears it.
            onClicked: {
                alert.continued()
                alert.dismiss()
            }
        }
    }
}
