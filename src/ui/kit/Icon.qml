import Keldrun
import QtQuick

// A symbol by name, drawn from the icon font. `size` is the point size of the text it stands beside.
Text {
    id: icon
    property string symbol
    property real size: 13
    text: Symbols.glyph(symbol)
    font.family: Symbols.family
    font.pixelSize: Math.round(size * 1.2)
    color: Colors.secondary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
