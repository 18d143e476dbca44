import Keldrun
import QtQuick
import QtQuick.Controls

// The kit's switch: on, its track takes the accent colour and the knob sits at the end; off, a grey
// track that stands out from the card in both appearances, the knob at the start. Disabled, the whole
// switch fades, so that "on" is never mistaken for "unavailable".
Switch {
    id: control
    padding: 0
    spacing: 0
    // The kit draws no label beside the track (the row around it does), so the switch is as wide as
    // its track.
    implicitWidth: implicitIndicatorWidth + leftPadding + rightPadding
    implicitHeight: implicitIndicatorHeight + topPadding + bottomPadding
    indicator: Rectangle {
        objectName: control.objectName.length > 0 ? control.objectName + ".track" : ""
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Colors.teal : Colors.switchTrackOff
        opacity: control.enabled ? 1.0 : 0.45
        border.color: control.visualFocus ? Colors.label : "transparent"
        border.width: control.visualFocus ? 2 : 0
        Behavior on color {
            enabled: !Colors.reduceMotion
            ColorAnimation { duration: 120 }
        }
        Rectangle {
            objectName: control.objectName.length > 0 ? control.objectName + ".knob" : ""
            width: 18
            height: 18
            radius: 9
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: control.checked ? Colors.switchKnobOn : "white"
            Behavior on x {
                enabled: !Colors.reduceMotion
                NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
            }
        }
    }
    contentItem: Item {}
}
