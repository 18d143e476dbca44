import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One page of the sidebar: its symbol and title; the selected row is tinted and marked with a dot.
AbstractButton {
    id: row
    required property AppModel model
    required property string page
    readonly property bool selected: model.page === page
    objectName: "shell.row." + page
    leftPadding: 13
    rightPadding: 13
    topPadding: 12
    bottomPadding: 12
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: Texts.t(page)
    Accessible.selected: selected
    onClicked: model.navigate(page)
    contentItem: RowLayout {
        spacing: 12
        Icon {
            symbol: ShellPresenter.symbol(row.page)
            size: 15
            font.weight: Font.Medium
            color: row.selected ? Colors.teal : Colors.secondary
            Layout.preferredWidth: 20
        }
        Text {
            objectName: row.objectName + ".text"
            text: Texts.t(row.page)
            font.pixelSize: 12
            font.weight: row.selected ? Font.DemiBold : Font.Normal
            color: row.selected ? Colors.teal : Colors.secondary
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
    background: Rectangle {
        radius: 10
        color: row.selected ? Colors.faded(Colors.mint, 0.11)
                            : row.hovered ? Colors.faded(Colors.mint, 0.04) : "transparent"
        // The selection dot sits in the row's trailing padding, outside the text's room: taking its
        // place from the text would rewrap a long title (and move every row below) on selection.
        Rectangle {
            objectName: row.objectName + ".dot"
            visible: row.selected
            width: 5
            height: 5
            radius: 2.5
            color: Colors.teal
            x: parent.width - 11
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
