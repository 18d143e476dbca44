import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A metric tile: the titled symbol, the value (shrinking to 65 % before it is cut) and a one-line
// detail whose full text is its hover help.
Surface {
    id: metric
    property string title
    property string value
    property string detail
    property string symbol
    property color tint: Colors.teal
    padding: 15
    contentItem: ColumnLayout {
        spacing: 8
        SymbolLabel {
            text: metric.title
            symbol: metric.symbol
            size: Typography.caption
            weight: Font.Medium
            color: metric.tint
            Layout.fillWidth: true
        }
        Text {
            objectName: "metric.value"
            text: metric.value
            font.pixelSize: 25
            font.weight: Font.DemiBold
            color: Colors.label
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.floor(25 * 0.65)
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        Text {
            id: detailText
            text: metric.detail
            font.pixelSize: 10
            color: Colors.secondary
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
            HoverHandler { id: detailHover }
            ToolTip.visible: detailHover.hovered
            ToolTip.text: metric.detail
            ToolTip.delay: 600
        }
    }
}
