import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The capsule of a risk level ("assisted", "review" or "protected"). Its texts are looked up when it
// is drawn; the longer text is its hover help and its accessible name.
Rectangle {
    id: badge
    property string risk: "review"
    readonly property color tint: {
        const which = Format.riskColor(risk)
        return which === "teal" ? Colors.teal : which === "amber" ? Colors.amber : Colors.secondary
    }
    readonly property string helpText: Texts.t(Format.riskHelpKey(risk))
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 10
    radius: height / 2
    color: Colors.faded(tint, 0.09)
    Accessible.role: Accessible.StaticText
    Accessible.name: helpText
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Icon { symbol: Format.riskSymbol(badge.risk); size: 10; color: badge.tint }
        Text {
            text: Texts.t(Format.riskLabelKey(badge.risk))
            font.pixelSize: 10
            font.weight: Font.Medium
            color: badge.tint
        }
    }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: helpText
    ToolTip.delay: 600
}
