import Keldrun
import QtQuick
import QtQuick.Layouts

// One application of the signatures card: its name, the state of its signature and the button that
// shows it in the file manager. A row of the column that holds the signatures, from which it reads
// the model.
RowLayout {
    id: signature
    required property var modelData
    required property int index
    readonly property ModelColumnLayout host: parent as ModelColumnLayout
    objectName: "security.signature." + index
    spacing: 10
    Layout.fillWidth: true
    Text {
        objectName: "security.signature." + signature.index + ".name"
        text: signature.modelData.name
        font.pixelSize: Typography.caption
        color: Colors.label
        elide: Text.ElideMiddle
        maximumLineCount: 1
        Layout.fillWidth: true
    }
    Text {
        text: Texts.t(signature.modelData.stateKey)
        font.pixelSize: Typography.caption
        color: Colors.secondary
    }
    SecondaryButton {
        text: Texts.t("reveal")
        size: Typography.caption
        onClicked: signature.host.model.reveal(signature.modelData.path)
    }
}
