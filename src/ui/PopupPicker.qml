import Keldrun
import QtQuick
import QtQuick.Controls

// A pop-up menu of choices. `options` is a list of {value, text}; `currentValue` shows the chosen one.
ComboBox {
    id: picker
    property var options: []
    property var currentChoice
    signal chosen(var value)
    model: options
    textRole: "text"
    valueRole: "value"
    font.pixelSize: 12
    Component.onCompleted: currentIndex = indexOfValue(currentChoice)
    onCurrentChoiceChanged: currentIndex = indexOfValue(currentChoice)
    onActivated: (index) => {
        currentChoice = options[index].value
        chosen(options[index].value)
    }
    background: Rectangle {
        implicitWidth: 140
        implicitHeight: 28
        radius: 7
        color: Palette.surface
        border.color: picker.visualFocus ? Palette.teal : Palette.separator
    }
    contentItem: Text {
        leftPadding: 10
        rightPadding: picker.indicator.width + 6
        text: picker.displayText
        font: picker.font
        color: picker.enabled ? Palette.label : Palette.tertiary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
