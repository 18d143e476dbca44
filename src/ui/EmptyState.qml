import Keldrun
import QtQuick
import QtQuick.Layouts

// The placeholder of a list or page without content.
ColumnLayout {
    id: state
    property string symbol
    property string title
    property string subtitle
    spacing: 16
    Item { Layout.preferredHeight: 34 }
    SymbolTile {
        symbol: state.symbol
        tint: Palette.mint
        size: 64
        Layout.alignment: Qt.AlignHCenter
    }
    Text {
        text: state.title
        font.pixelSize: Typography.title3
        font.weight: Font.DemiBold
        color: Palette.label
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: state.width
    }
    Text {
        text: state.subtitle
        font.pixelSize: Typography.callout
        color: Palette.secondary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 420
    }
    Item { Layout.preferredHeight: 34 }
}
