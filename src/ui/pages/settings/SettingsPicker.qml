import Keldrun
import QtQuick
import QtQuick.Layouts

// A labelled pop-up picker of the settings page; `options` is a list of {value, text}.
RowLayout {
    id: row
    property string label
    property alias options: picker.options
    property alias currentChoice: picker.currentChoice
    signal chosen(var value)
    spacing: 12
    Text {
        text: row.label
        font.pixelSize: Typography.body
        color: Colors.label
        Layout.fillWidth: true
    }
    PopupPicker {
        id: picker
        objectName: row.objectName + ".picker"
        Accessible.name: row.label
        onChosen: (value) => row.chosen(value)
        Layout.preferredWidth: 180
    }
}
