import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One cleanup opportunity: its title, place and size, a bar against the largest group, its risk and
// markers, the two ways into its files, and what cleaning it means. Only the tile and the bar take the
// band's colour; both buttons stay teal.
Surface {
    id: card
    property AppModel model
    property int row: 0
    property string titleKey
    property string consequenceKey
    property string location
    property string displayLocation
    property bool hidden: false
    property bool shared: false
    property string risk: "review"
    property string symbol
    property bool regenerable: true
    property real fraction: 0
    property real estimate: 0
    property real files: 0
    property string filesKey: "files"
    property alias expanded: impact.expanded
    readonly property color accent: regenerable ? Colors.teal : Colors.amber
    readonly property bool busy: card.model ? card.model.busy : false
    signal review()
    signal selectGroup()
    padding: 18
    contentItem: ColumnLayout {
        spacing: 14
        RowLayout {
            spacing: 14
            Layout.fillWidth: true
            SymbolTile {
                objectName: card.objectName + ".tile"
                symbol: card.symbol
                tint: card.accent
                size: 44
            }
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                Text {
                    objectName: card.objectName + ".title"
                    text: Texts.t(card.titleKey)
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Colors.label
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Text {
                    objectName: card.objectName + ".location"
                    text: card.displayLocation
                    textFormat: Text.PlainText
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    HoverHandler { id: locationHover }
                    ToolTip.visible: locationHover.hovered
                    ToolTip.text: card.location
                    ToolTip.delay: 600
                }
            }
            Item { Layout.minimumWidth: 12 }
            ColumnLayout {
                spacing: 4
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                Text {
                    objectName: card.objectName + ".estimate"
                    text: Format.bytes(card.estimate)
                    font.pixelSize: 23
                    font.weight: Font.DemiBold
                    color: Colors.label
                    Layout.alignment: Qt.AlignRight
                }
                Text {
                    objectName: card.objectName + ".files"
                    text: Format.count(card.files) + " " + Texts.t(card.filesKey)
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                    Layout.alignment: Qt.AlignRight
                }
            }
        }
        Item {
            id: bar
            objectName: card.objectName + ".bar"
            implicitHeight: 4
            Layout.fillWidth: true
            Accessible.ignored: true
            Rectangle {
                anchors.fill: parent
                radius: 2
                color: Colors.faded(card.accent, 0.09)
            }
            Rectangle {
                objectName: card.objectName + ".bar.fill"
                height: parent.height
                width: bar.width * card.fraction
                radius: 2
                color: Colors.faded(card.accent, 0.65)
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            RiskBadge { risk: card.risk }
            SymbolLabel {
                objectName: card.objectName + ".hidden"
                visible: card.hidden
                text: Texts.t("ui.hidden.included")
                symbol: "eye.slash"
                size: Typography.caption2
            }
            Icon {
                objectName: card.objectName + ".shared"
                visible: card.shared
                symbol: "square.on.square"
                size: 12
                color: Colors.secondary
                HoverHandler { id: sharedHover }
                ToolTip.visible: sharedHover.hovered
                ToolTip.text: Texts.t("opportunity.shared")
                ToolTip.delay: 600
            }
            Item { Layout.fillWidth: true }
            SecondaryButton {
                id: reviewButton
                objectName: card.objectName + ".review"
                text: Texts.t("opportunity.review")
                enabled: !card.busy
                contentItem: Text {
                    text: reviewButton.text
                    font: reviewButton.font
                    color: reviewButton.enabled ? Colors.teal : Colors.tertiary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: card.review()
            }
            PrimaryButton {
                objectName: card.objectName + ".select"
                text: Texts.t("ui.select.review")
                enabled: !card.busy
                font.pixelSize: 12
                topPadding: 6
                bottomPadding: 6
                leftPadding: 12
                rightPadding: 12
                onClicked: card.selectGroup()
            }
        }
        Disclosure {
            id: impact
            objectName: card.objectName + ".impact"
            title: Texts.t("ui.opportunity.impact")
            size: Typography.caption
            Layout.fillWidth: true
            Layout.topMargin: 0
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Layout.topMargin: 8
                Text {
                    objectName: card.objectName + ".consequence"
                    text: Texts.t(card.consequenceKey)
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    visible: card.shared
                    text: Texts.t("opportunity.shared")
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
}
