import Keldrun
import QtQuick
import QtQuick.Layouts

// A symbol followed by a text, in one colour and size.
RowLayout {
    id: label
    property string text
    property string symbol
    property real size: 12
    property int weight: Font.Normal
    property color color: Palette.secondary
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
