import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A modal sheet of fixed width over the window. Only the topmost sheet answers keys: Return runs the
// default action while it is enabled, Escape runs the cancel action when there is one and otherwise
// closes the sheet. Put the content in it; it is laid out as a leading-aligned column.
Popup {
    id: sheet
    property real sheetWidth: 520
    // A fixed height, or 0 for the height of the content.
    property real sheetHeight: 0
    property real sheetPadding: 28
    property real columnSpacing: 20
    property bool hasDefault: false
    property bool defaultEnabled: true
    property bool hasCancel: false
    signal defaultAction()
    signal cancelAction()
    // Emitted once the sheet has closed, whatever closed it.
    signal dismissed()
    default property alias content: body.data

    function dismiss() { close() }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    width: sheetWidth
    height: sheetHeight > 0 ? sheetHeight : implicitHeight
    padding: sheetPadding
    background: Rectangle {
        color: Colors.surface
        radius: 12
        border.color: Colors.separator
        border.width: 1
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Colors.dark ? 0.45 : 0.25) }

    contentItem: FocusScope {
        id: scope
        focus: true
        implicitWidth: body.implicitWidth
        implicitHeight: body.implicitHeight
        Keys.onPressed: (event) => {
            const action = SheetStack.keyAction(sheet, event.key, sheet.hasDefault, sheet.defaultEnabled,
                                                sheet.hasCancel)
            if (action === "default") {
                event.accepted = true
                sheet.defaultAction()
            } else if (action === "cancel") {
                event.accepted = true
                sheet.cancelAction()
            } else if (action === "dismiss") {
                event.accepted = true
                sheet.dismiss()
            }
        }
        ColumnLayout {
            id: body
            anchors.fill: parent
            spacing: sheet.columnSpacing
        }
    }

    onOpened: {
        SheetStack.push(sheet)
        scope.forceActiveFocus()
    }
    onClosed: {
        SheetStack.remove(sheet)
        dismissed()
    }
    Component.onDestruction: SheetStack.remove(sheet)
}
