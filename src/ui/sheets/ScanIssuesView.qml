import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The failures met during an operation, one entry per issue in the given order: the path, selectable
// and never translated, and the message through the text table. Done (or Return, or Escape) closes it.
Sheet {
    id: sheet
    // Rows of {id, path, message}, as ScanIssuesPresenter.rows gives them.
    property var issues: []
    objectName: "issues.sheet"
    sheetWidth: 640
    sheetHeight: 480
    sheetPadding: 28
    columnSpacing: 20
    hasDefault: true
    onDefaultAction: dismiss()
    Text {
        text: Texts.t("issues")
        font.pixelSize: Typography.title2
        font.weight: Font.DemiBold
        color: Colors.label
        Layout.fillWidth: true
    }
    ListView {
        id: list
        objectName: "issues.list"
        clip: true
        spacing: 14
        model: sheet.issues
        Layout.fillWidth: true
        Layout.fillHeight: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        delegate: ColumnLayout {
            required property var modelData
            required property int index
            objectName: "issues.row." + index
            width: ListView.view.width - 16
            spacing: 5
            TextEdit {
                objectName: "issues.row." + parent.index + ".path"
                text: parent.modelData.path
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                font.family: Typography.monospaceFamily
                font.pixelSize: Typography.caption
                color: Colors.label
                selectionColor: Colors.faded(Colors.teal, 0.3)
                Layout.fillWidth: true
            }
            Text {
                objectName: "issues.row." + parent.index + ".message"
                text: Texts.t(parent.modelData.message)
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Layout.fillWidth: true
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        SecondaryButton {
            objectName: "issues.done"
            text: Texts.t("done")
            onClicked: sheet.dismiss()
        }
    }
}
