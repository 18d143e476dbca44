import Keldrun
import QtQuick

// An informational note on a faint blue ground; its text wraps and pushes what follows down.
Rectangle {
    id: notice
    property string text
    property string symbol: "info.circle"
    implicitHeight: label.implicitHeight + 28
    implicitWidth: label.implicitWidth + 28
    radius: 12
    color: Colors.faded(Colors.blue, 0.065)
    SymbolLabel {
        id: label
        anchors.fill: parent
        anchors.margins: 14
        text: notice.text
        symbol: notice.symbol
        size: 12
        wrap: true
        color: Colors.secondary
    }
}
