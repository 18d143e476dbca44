import Keldrun
import QtQuick
import QtQuick.Layouts

// A symbol followed by a text, in one colour and size. In a layout it takes the width of its text, like
// a label, and not the row's spare room: a caller that wants it to fill (to wrap or elide) says so.
RowLayout {
    id: label
    Layout.fillWidth: false
    property string text
    property string symbol
    property real size: 12
    property int weight: Font.Normal
    property color color: Colors.secondary
    property bool wrap: false
    property int elide: Text.ElideRight
    spacing: 6
    Icon {
        symbol: label.symbol
        size: label.size
        color: label.color
        visible: label.symbol.length > 0
        Layout.alignment: Qt.AlignVCenter
    }
    Text {
        text: label.text
        font.pixelSize: label.size
        font.weight: label.weight
        color: label.color
        wrapMode: label.wrap ? Text.Wrap : Text.NoWrap
        elide: label.wrap ? Text.ElideNone : label.elide
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
    }
}
