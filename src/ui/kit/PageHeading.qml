import Keldrun
import QtQuick
import QtQuick.Layouts

// The title block of a page or sheet; the subtitle wraps onto as many lines as it needs.
ColumnLayout {
    property string title
    property string subtitle
    property bool compact: false
    spacing: compact ? 5 : 8
    Text {
        text: parent.title
        font.pixelSize: parent.compact ? 26 : 32
        font.weight: Font.DemiBold
        font.letterSpacing: -0.7
        color: Colors.label
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        text: parent.subtitle
        font.pixelSize: 13
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
