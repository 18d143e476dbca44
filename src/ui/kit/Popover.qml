import Keldrun
import QtQuick
import QtQuick.Controls

// A small floating panel next to the control that opened it; a click outside or Escape closes it.
Popup {
    id: popover
    padding: 16
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    focus: true
    background: Rectangle {
        color: Colors.surface
        radius: 10
        border.color: Colors.separator
    }
}
