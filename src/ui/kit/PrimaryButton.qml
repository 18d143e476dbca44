import Keldrun
import QtQuick
import QtQuick.Controls

// The button of primary actions. Disabled, its fill fades to 30 % and its label to 60 %; pressed, it
// darkens to 75 % and shrinks to 98 % (without shrinking or animating when the user asked the desktop
// for less motion).
Button {
    id: control
    font.pixelSize: 13
    font.weight: Font.DemiBold
    leftPadding: 20
    rightPadding: 20
    topPadding: 12
    bottomPadding: 12
    readonly property real fillOpacity: !enabled ? 0.3 : down ? 0.75 : 1.0
    scale: enabled && down && !Colors.reduceMotion ? 0.98 : 1.0
    Behavior on scale {
        enabled: !Colors.reduceMotion
        NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
    }
    contentItem: Text {
        text: control.text
        font: control.font
        color: Qt.rgba(1, 1, 1, control.enabled ? 1.0 : 0.6)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 11
        color: Colors.faded(Colors.deepTeal, control.fillOpacity)
        Behavior on color {
            enabled: !Colors.reduceMotion
            ColorAnimation { duration: 150; easing.type: Easing.OutCubic }
        }
    }
}
