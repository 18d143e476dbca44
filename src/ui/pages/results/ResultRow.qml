import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One analysed file of the result list: its check box, category icon, name and folder, review level,
// size, modification date and actions. On the duplicates page the first row of each group of identical
// copies carries the group's header line. Its actions name the file by the path the row shows, so that
// its check box and its details belong to the file whose texts it shows.
Item {
    id: row
    required property var browser
    required property int index
    required property string path
    required property string name
    required property string location
    required property string allocatedText
    required property string dateText
    required property string risk
    required property string symbol
    required property string symbolColor
    required property bool isProtected
    required property bool selected
    required property bool mayShare
    required property bool groupFirst
    required property int groupCount

    readonly property AppModel appModel: browser.model
    readonly property bool showsGroupHeader: groupFirst && appModel.page === "duplicates"
    objectName: "results.row." + index
    width: ListView.view ? ListView.view.width : implicitWidth
    implicitHeight: column.implicitHeight

    function tint(name) {
        switch (name) {
        case "mint": return Colors.mint
        case "blue": return Colors.blue
        case "purple": return "#AF52DE"
        case "amber": return Colors.amber
        default: return Colors.secondary
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        RowLayout {
            objectName: "results.group." + row.index
            visible: row.showsGroupHeader
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            SymbolLabel {
                symbol: "square.on.square"
                text: row.groupCount + " \u00B7 " + row.appModel.t("opportunity.duplicates")
                size: Typography.caption
                weight: Font.Medium
            }
            Item { Layout.fillWidth: true }
            Text {
                text: row.appModel.t("ui.duplicate.keep")
                font.pixelSize: Typography.caption
                font.weight: Font.Medium
                color: Colors.secondary
            }
        }

        Rectangle {
            id: body
            Layout.fillWidth: true
            implicitHeight: cells.implicitHeight + 28
            radius: 8
            color: row.selected ? Colors.faded(Colors.mint, 0.09) : "transparent"

            RowLayout {
                id: cells
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 14
                anchors.bottomMargin: 14
                spacing: 12

                CheckBox {
                    id: check
                    objectName: "results.row." + row.index + ".check"
                    checked: row.selected
                    enabled: !row.isProtected && !row.appModel.busy && !row.appModel.results.loadingResults
                    padding: 0
                    Accessible.name: row.appModel.t("ui.select.file") + ": " + row.name
                    // The model decides: a file it refuses (protected, or beyond the selection limit)
                    // must not stay ticked, so the box follows the model's selection again at once.
                    onClicked: {
                        row.browser.rows.toggleFile(row.path)
                        check.checked = Qt.binding(function() { return row.selected })
                    }
                }
                Icon {
                    symbol: row.symbol
                    color: row.tint(row.symbolColor)
                    size: 15
                    horizontalAlignment: Text.AlignHCenter
                    Layout.preferredWidth: 22
                    Accessible.ignored: true
                }
                ColumnLayout {
                    spacing: 5
                    Layout.fillWidth: true
                    AbstractButton {
                        objectName: "results.row." + row.index + ".name"
                        Layout.fillWidth: true
                        implicitHeight: nameText.implicitHeight
                        onClicked: row.browser.showDetail(row.path)
                        contentItem: Text {
                            id: nameText
                            text: row.name
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: Colors.label
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                    }
                    Text {
                        text: row.location
                        font.pixelSize: 11
                        color: Colors.secondary
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        Layout.fillWidth: true
                        ToolTip.visible: locationHover.hovered
                        ToolTip.text: row.path
                        HoverHandler { id: locationHover }
                    }
                }
                Item {
                    Layout.preferredWidth: 142
                    implicitHeight: badge.implicitHeight
                    RiskBadge {
                        id: badge
                        risk: row.risk
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                ColumnLayout {
                    spacing: 4
                    Layout.preferredWidth: 88
                    Text {
                        text: row.allocatedText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Colors.label
                        Layout.alignment: Qt.AlignRight
                    }
                    Icon {
                        visible: row.mayShare
                        symbol: "square.on.square"
                        size: 9
                        color: Colors.secondary
                        Layout.alignment: Qt.AlignRight
                        ToolTip.visible: sharedHover.hovered
                        ToolTip.text: row.appModel.t("shared")
                        HoverHandler { id: sharedHover }
                    }
                }
                Text {
                    text: row.dateText
                    font.pixelSize: 10
                    color: Colors.secondary
                    horizontalAlignment: Text.AlignRight
                    Layout.preferredWidth: 78
                }
                AbstractButton {
                    id: menuButton
                    objectName: "results.row." + row.index + ".menu"
                    Layout.preferredWidth: 22
                    implicitHeight: 28
                    Accessible.name: row.appModel.t("details")
                    contentItem: Icon { symbol: "ellipsis"; size: 14; color: Colors.secondary
                                        horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    onClicked: actions.popup(menuButton, 0, menuButton.height)
                }
            }

            // The same three actions on a right click anywhere on the row.
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: (point) => actions.popup(body, point.position.x, point.position.y)
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                height: 1
                color: Colors.separator
                opacity: 0.5
            }
        }
    }

    FittedMenu {
        id: actions
        objectName: "results.row." + row.index + ".actions"
        MenuItem {
            objectName: "results.row." + row.index + ".details"
            text: row.appModel.t("details")
            onTriggered: row.browser.showDetail(row.path)
        }
        MenuItem {
            objectName: "results.row." + row.index + ".preview"
            text: row.appModel.t("preview")
            onTriggered: QuickLookController.preview(row.path)
        }
        MenuItem {
            objectName: "results.row." + row.index + ".reveal"
            text: row.appModel.t("reveal")
            onTriggered: row.appModel.reveal(row.path)
        }
    }
}
