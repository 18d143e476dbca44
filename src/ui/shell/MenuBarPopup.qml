import Keldrun
import QtQuick

// The window the tray icon opens: frameless, above the others, closed when it loses the focus. It
// samples only while it is shown.
Window {
    id: popup
    required property AppModel model
    required property var extra
    objectName: "menubar.popup"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 330
    height: content.implicitHeight
    color: Colors.canvas
    onActiveChanged: if (!active && visible) hide()

    KeldrunMenuBarView {
        id: content
        anchors.fill: parent
        model: popup.model
        extra: popup.extra
        sampling: popup.visible
    }
}
