import Keldrun
import QtQuick

// A symbol centred on a soft square of its own colour; decoration beside a text.
Rectangle {
    id: tile
    property string symbol
    property color tint: Colors.mint
    property real size: 42
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    radius: 0.28 * size
    color: Colors.faded(tint, 0.11)
    Accessible.ignored: true
    Icon {
        objectName: "tile.symbol"
        anchors.centerIn: parent
        symbol: tile.symbol
        size: 0.43 * tile.size
        font.weight: Font.Medium
        color: tile.tint
    }
}
