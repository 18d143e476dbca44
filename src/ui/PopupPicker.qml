import Keldrun
import QtQuick
import QtQuick.Controls

// A pop-up menu of choices. `options` is a list of {value, text}; the entry whose value equals
// `currentChoice` is shown. Choosing an entry only emits `chosen` with its value: the owner stores it,
// and `currentChoice` (bound to the owner's state) follows, so that any later change of that state, a
// reset among them, shows here too. The shown entry is looked up again whenever the choice or the list
// changes, since a new list may hold the same value at another place.
ComboBox {
    id: picker
    property var options: []
    property var currentChoice
    signal chosen(var value)
    model: options
    textRole: "text"
    valueRole: "value"
    font.pixelSize: 12
    function showChoice() {
        currentIndex = indexOfValue(currentChoice)
    }
    Component.onCompleted: showChoice()
    onCurrentChoiceChanged: showChoice()
    onModelChanged: showChoice()
    onCountChanged: showChoice()
    onActivated: (index) => {
        chosen(options[index].value)
        // An owner that kept its value: the picker shows that value again, not the refused entry.
        showChoice()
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
