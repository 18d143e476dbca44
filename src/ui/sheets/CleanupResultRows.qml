import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The rows of a cleanup result, one per file: its name, the outcome's message and, for a file moved
// to the Trash, the button that shows it there, which emits `reveal` with the path in the Trash.
ListView {
    signal reveal(string path)
    clip: true
    spacing: 12
    reuseItems: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    delegate: RowLayout {
        id: resultRow
        required property string name
        required property string message
        required property string trashPath
        required property int index
        // The list this row is shown in.
        readonly property CleanupResultRows list: ListView.view as CleanupResultRows
        objectName: "result.row." + index
        width: ListView.view.width - 14
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Text {
                text: resultRow.name
                font.pixelSize: Typography.callout
                font.weight: Font.Medium
                color: Colors.label
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Text {
                objectName: "result.row." + resultRow.index + ".message"
                text: Texts.t(resultRow.message)
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Layout.fillWidth: true
            }
        }
        SecondaryButton {
            objectName: "result.row." + resultRow.index + ".showTrash"
            visible: resultRow.trashPath.length > 0
            text: Texts.t("history.showTrash")
            size: Typography.caption
            onClicked: resultRow.list.reveal(resultRow.trashPath)
        }
    }
}
