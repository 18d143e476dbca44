import Keldrun
import QtQuick
import QtQuick.Controls

// The shared preview window: the file the preview controller read, shown read-only. Closing it only
// hides it; the next preview shows it again where the user left it.
Window {
    id: window
    objectName: "preview.window"
    width: 760
    height: 560
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowCloseButtonHint | Qt.WindowMaximizeButtonHint
    color: Colors.canvas
    title: QuickLookController.title

    // Escape closes the preview, as its close button does.
    Shortcut {
        objectName: "preview.escape"
        sequence: "Escape"
        onActivated: window.close()
    }

    Item {
        anchors.fill: parent

        BusyIndicator {
            objectName: "preview.loading"
            anchors.centerIn: parent
            running: QuickLookController.kind === "loading"
            visible: running
        }

        Text {
            objectName: "preview.message"
            anchors.centerIn: parent
            width: parent.width - 80
            visible: QuickLookController.kind === "message"
            text: visible ? QuickLookController.text : ""
            color: Colors.secondary
            font.pixelSize: Typography.body
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        PreviewImage {
            objectName: "preview.image"
            anchors.fill: parent
            anchors.margins: 12
            visible: QuickLookController.kind === "image"
        }

        Column {
            anchors.fill: parent
            visible: QuickLookController.kind === "text"
            Text {
                objectName: "preview.truncated"
                visible: QuickLookController.truncated
                width: parent.width
                padding: 8
                text: QuickLookController.notice
                color: Colors.secondary
                font.pixelSize: Typography.caption
            }
            ScrollView {
                width: parent.width
                height: parent.height - (QuickLookController.truncated ? 30 : 0)
                TextArea {
                    objectName: "preview.text"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                    textFormat: TextEdit.PlainText
                    font.family: Typography.monospaceFamily
                    font.pixelSize: Typography.callout
                    color: Colors.label
                    text: QuickLookController.kind === "text" ? QuickLookController.text : ""
                    background: null
                }
            }
        }
    }
}
