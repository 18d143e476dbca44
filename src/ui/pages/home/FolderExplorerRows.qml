import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The rows of one level of the folder explorer: each folder's symbol, its path (a click enters it),
// its file count and size, and the button that shows it in the file manager.
ColumnLayout {
    id: rows
    required property FolderExplorerState folderState
    objectName: "explorer.rows"
    spacing: 0
    Repeater {
        model: rows.folderState.loading ? [] : rows.folderState.folders
        delegate: RowLayout {
            id: row
            required property var modelData
            required property int index
            // The list that holds the row, reached through the row itself.
            readonly property FolderExplorerRows list: parent as FolderExplorerRows
            objectName: "explorer.row." + index
            spacing: 12
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            Icon {
                objectName: "explorer.row." + row.index + ".symbol"
                symbol: row.modelData.symbol
                color: Colors.blue
                Accessible.ignored: true
            }
            AbstractButton {
                id: enter
                objectName: "explorer.row." + row.index + ".enter"
                Layout.fillWidth: true
                implicitHeight: contentItem.implicitHeight
                onClicked: row.list.folderState.folder = row.modelData.path
                Accessible.name: row.modelData.path
                contentItem: Text {
                    text: row.modelData.path
                    elide: Text.ElideMiddle
                    font.pixelSize: Typography.body
                    color: enter.hovered ? Colors.teal : Colors.label
                }
            }
            Text {
                text: row.modelData.files
                font.pixelSize: Typography.caption
                color: Colors.secondary
            }
            Text {
                objectName: "explorer.row." + row.index + ".size"
                text: row.modelData.size
                font.pixelSize: Typography.callout
                color: Colors.label
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: 95
            }
            AbstractButton {
                id: reveal
                objectName: "explorer.row." + row.index + ".reveal"
                implicitWidth: 20
                implicitHeight: 20
                onClicked: row.list.folderState.reveal(row.modelData.path)
                Accessible.name: Texts.t("reveal")
                ToolTip.visible: hovered
                ToolTip.text: Texts.t("reveal")
                contentItem: Icon {
                    symbol: "arrow.up.right"
                    color: reveal.hovered ? Colors.teal : Colors.secondary
                }
            }
        }
    }
}
