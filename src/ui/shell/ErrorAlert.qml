import Keldrun
import QtQuick
import QtQuick.Layouts

// The window's alert for the model's error text, shown through the text table (a text that is no key
// shows unchanged). OK, Return and Escape all close it.
Sheet {
    id: alert
    property string message
    objectName: "shell.alert"
    sheetWidth: 380
    sheetPadding: 24
    columnSpacing: 14
    hasDefault: true
    onDefaultAction: dismiss()
    Text {
        text: Texts.t("error")
        font.pixelSize: Typography.headline
        font.weight: Font.Bold
        color: Colors.label
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        objectName: "shell.alert.message"
        text: Texts.t(alert.message)
        font.pixelSize: Typography.body
        color: Colors.secondary
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        PrimaryButton {
            objectName: "shell.alert.ok"
            text: Texts.t("ok")
            onClicked: alert.dismiss()
        }
    }
}
