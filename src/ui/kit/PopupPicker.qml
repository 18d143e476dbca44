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
    // The open list in the kit's colours: the current entry in semibold on a faint tint, the entry
    // under the pointer on a stronger one, every text in the label colour of the appearance (the
    // style's own list draws the current entry white on white).
    delegate: ItemDelegate {
        id: entry
        required property var modelData
        required property int index
        // The picker this entry belongs to, reached through its list.
        readonly property ComboBox owner: (ListView.view as PopupPickerList).owner
        readonly property bool current: owner.currentIndex === index
        objectName: owner.objectName.length > 0 ? owner.objectName + ".entry." + index : ""
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: owner.highlightedIndex === index
        hoverEnabled: owner.hoverEnabled
        leftPadding: 10
        rightPadding: 10
        topPadding: 6
        bottomPadding: 6
        text: modelData.text
        contentItem: Text {
            text: entry.text
            font.pixelSize: entry.owner.font.pixelSize
            font.weight: entry.current ? Font.DemiBold : Font.Normal
            color: Colors.label
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 5
            color: entry.highlighted ? Colors.faded(Colors.mint, 0.18)
                 : entry.current ? Colors.faded(Colors.mint, 0.10) : "transparent"
        }
    }
    popup: Popup {
        objectName: picker.objectName.length > 0 ? picker.objectName + ".list" : ""
        y: picker.height + 2
        width: picker.width
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        padding: 4
        contentItem: PopupPickerList {
            owner: picker
            clip: true
            implicitHeight: contentHeight
            model: picker.popup.visible ? picker.delegateModel : null
            currentIndex: picker.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
        }
        background: Rectangle {
            color: Colors.surface
            radius: 8
            border.color: Colors.separator
        }
    }
    background: Rectangle {
        implicitWidth: 140
        implicitHeight: 28
        radius: 7
        color: Colors.surface
        border.color: picker.visualFocus ? Colors.teal : Colors.separator
    }
    contentItem: Text {
        leftPadding: 10
        rightPadding: picker.indicator.width + 6
        text: picker.displayText
        font: picker.font
        color: picker.enabled ? Colors.label : Colors.tertiary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
