import Keldrun
import QtQuick
import QtQuick.Controls

// The check box of an explicit acknowledgement, its text wrapping beside the box in the callout size.
CheckBox {
    id: box
    font.pixelSize: Typography.callout
    contentItem: Text {
        text: box.text
        font: box.font
        color: Colors.label
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        leftPadding: box.indicator.width + box.spacing
    }
}
