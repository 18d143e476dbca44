import Keldrun
import QtQuick
import QtQuick.Controls

// The consent to the dependency query: its text wraps beside the box in the callout size, dimmed
// while the box is disabled.
CheckBox {
    id: box
    contentItem: Text {
        leftPadding: box.indicator.width + box.spacing
        text: box.text
        font.pixelSize: Typography.callout
        color: box.enabled ? Colors.label : Colors.tertiary
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
