import Keldrun
import QtQuick
import QtQuick.Controls

// The card of every page: the content padded on all edges, on the surface colour in a rounded
// rectangle of radius 14 with a one-point border in the line colour. Set `contentItem`.
Control {
    padding: 15
    background: Rectangle {
        color: Colors.surface
        radius: 14
        border.color: Colors.line
        border.width: 1
    }
}
