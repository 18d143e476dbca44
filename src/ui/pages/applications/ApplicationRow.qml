import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One application of the list: its icon, name, folder and matching scan data, its size and the
// button that shows it in the file manager; a divider below, indented past the icon.
Item {
    id: row
    required property string name
    required property string path
    required property string sizeText
    required property string associatedText
    required property string iconSource
    signal reveal(string path)
    implicitHeight: content.implicitHeight + 36 + 1

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 18
        spacing: 16
        Item {
            implicitWidth: 42
            implicitHeight: 42
            Accessible.ignored: true
            Image {
                id: icon
                objectName: row.objectName + ".icon"
                anchors.fill: parent
                source: row.iconSource
                sourceSize.width: 84
                sourceSize.height: 84
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
            // The generic symbol while the icon loads and when the application names none.
            SymbolTile {
                anchors.fill: parent
                visible: icon.status !== Image.Ready || icon.implicitWidth <= 1
                symbol: "app.dashed"
                tint: Colors.blue
                size: 42
            }
        }
        ColumnLayout {
            spacing: 5
            Layout.fillWidth: true
            Text {
                text: row.name
                font.pixelSize: 14
                font.weight: Font.Medium
                color: Colors.label
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                text: Format.path(row.path)
                font.pixelSize: Typography.caption2
                color: Colors.secondary
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Text {
                objectName: row.objectName + ".associated"
                visible: row.associatedText.length > 0
                text: row.associatedText
                font.pixelSize: Typography.caption2
                color: Colors.secondary
            }
        }
        Text {
            objectName: row.objectName + ".size"
            text: row.sizeText
            font.pixelSize: Typography.callout
            color: Colors.label
        }
        ToolButton {
            objectName: row.objectName + ".reveal"
            contentItem: Icon { symbol: "arrow.up.right"; size: 13; color: Colors.teal }
            ToolTip.visible: hovered
            ToolTip.text: Texts.t("reveal")
            Accessible.name: Texts.t("reveal")
            onClicked: row.reveal(row.path)
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.leftMargin: 76
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Colors.separator
    }
}
