import Keldrun
import QtQuick
import QtQuick.Layouts

// The placeholder of a list or page without content: a tile, a title and a subtitle, centred in the
// whole width it is given (never against its edges), padded 50 above and below.
Item {
    id: state
    property string symbol
    property string title
    property string subtitle
    // Room kept free on each side, so that a wrapped line never touches the neighbouring column.
    readonly property real sideMargin: 24
    implicitWidth: column.implicitWidth + 2 * sideMargin
    implicitHeight: column.implicitHeight + 100
    Layout.fillWidth: true

    ColumnLayout {
        id: column
        x: state.sideMargin
        y: 50
        width: Math.max(0, state.width - 2 * state.sideMargin)
        spacing: 16
        SymbolTile {
            objectName: state.objectName.length > 0 ? state.objectName + ".tile" : ""
            symbol: state.symbol
            tint: Colors.mint
            size: 64
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            objectName: state.objectName.length > 0 ? state.objectName + ".title" : ""
            text: state.title
            font.pixelSize: Typography.title3
            font.weight: Font.DemiBold
            color: Colors.label
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            objectName: state.objectName.length > 0 ? state.objectName + ".subtitle" : ""
            text: state.subtitle
            font.pixelSize: Typography.callout
            color: Colors.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.maximumWidth: 420
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
