import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row of mutually exclusive segments. `options` is a list of {value, text}; the segment whose value
// equals `currentValue` shows as chosen. Choosing a segment only emits `activated` with its value: the
// owner stores it, and `currentValue` (bound to the owner's state) follows, so that any later change of
// that state, a reset among them, shows here too.
Rectangle {
    id: picker
    property var options: []
    property var currentValue
    signal activated(var value)
    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    radius: 7
    color: Colors.quaternaryFill
    border.color: Colors.separator
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 2
        Repeater {
            model: picker.options
            delegate: AbstractButton {
                id: segment
                required property var modelData
                required property int index
                // The picker: the parent of the row the segment sits in.
                readonly property SegmentedPicker owner: parent.parent as SegmentedPicker
                objectName: owner.objectName.length > 0 ? owner.objectName + "." + index : ""
                readonly property bool selected: modelData.value === owner.currentValue
                checkable: false
                Accessible.role: Accessible.RadioButton
                Accessible.checked: selected
                Accessible.name: modelData.text
                onClicked: owner.activated(modelData.value)
                padding: 5
                leftPadding: 12
                rightPadding: 12
                contentItem: Text {
                    text: segment.modelData.text
                    font.pixelSize: 12
                    font.weight: segment.selected ? Font.DemiBold : Font.Normal
                    color: segment.enabled ? Colors.label : Colors.tertiary
                    horizontalAlignment: Text.AlignHCenter
                }
                background: Rectangle {
                    radius: 5
                    color: segment.selected ? Colors.surface : "transparent"
                    border.color: segment.selected ? Colors.separator : "transparent"
                }
            }
        }
    }
}
