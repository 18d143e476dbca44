import Keldrun
import QtQuick
import QtQuick.Layouts

// A labelled switch of the settings page: the label on the leading side, the switch at the end. It
// always shows `checked`; a click asks for the other state through `toggled`, and the owner decides.
RowLayout {
    id: row
    property string text
    property bool checked
    signal toggled(bool wanted)
    spacing: 12
    Layout.fillWidth: true
    Text {
        objectName: row.objectName.length > 0 ? row.objectName + ".label" : ""
        text: row.text
        font.pixelSize: Typography.body
        color: row.enabled ? Colors.label : Colors.tertiary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    ToggleSwitch {
        id: control
        objectName: row.objectName + ".switch"
        checked: row.checked
        Accessible.name: row.text
        onToggled: {
            const wanted = checked
            checked = Qt.binding(() => row.checked)
            row.toggled(wanted)
        }
    }
}
