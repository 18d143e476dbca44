import Keldrun
import QtQuick
import QtQuick.Layouts

// One process of the list: its name, shortened in the middle, then its processor and memory shares.
RowLayout {
    id: process
    required property int index
    required property string name
    required property string cpu
    required property string memory
    objectName: "performance.process." + index
    Text {
        objectName: process.objectName + ".name"
        text: process.name
        elide: Text.ElideMiddle
        maximumLineCount: 1
        font.pixelSize: Typography.caption
        color: Colors.label
        Layout.fillWidth: true
    }
    Text {
        objectName: process.objectName + ".cpu"
        text: process.cpu
        font.pixelSize: Typography.caption
        color: Colors.label
        horizontalAlignment: Text.AlignRight
        Layout.preferredWidth: 105
    }
    Text {
        objectName: process.objectName + ".memory"
        text: process.memory
        font.pixelSize: Typography.caption
        color: Colors.label
        horizontalAlignment: Text.AlignRight
        Layout.preferredWidth: 105
    }
}
