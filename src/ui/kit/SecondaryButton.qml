import Keldrun
import QtQuick
import QtQuick.Controls

// The ordinary bordered button of the kit (cancel, done, retry and the like).
Button {
    id: control
    property real size: 12
    font.pixelSize: size
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? Colors.label : Colors.tertiary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 7
        color: control.down ? Colors.separator : Colors.surface
        border.color: control.visualFocus ? Colors.teal : Colors.separator
        border.width: 1
        opacity: control.enabled ? 1.0 : 0.6
    }
}
