import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A titled section that shows its content only while expanded. It starts collapsed unless told.
ColumnLayout {
    id: disclosure
    property string title
    property bool expanded: false
    property real size: 12
    default property alias content: body.data
    spacing: 10
    AbstractButton {
        id: header
        objectName: disclosure.objectName.length > 0 ? disclosure.objectName + ".toggle" : ""
        Layout.fillWidth: true
        onClicked: disclosure.expanded = !disclosure.expanded
        Accessible.name: disclosure.title
        contentItem: RowLayout {
            spacing: 6
            Icon {
                symbol: "chevron.right"
                size: disclosure.size
                color: Colors.secondary
                rotation: disclosure.expanded ? 90 : 0
                Behavior on rotation {
                    enabled: !Colors.reduceMotion
                    NumberAnimation { duration: 120 }
                }
            }
            Text {
                text: disclosure.title
                font.pixelSize: disclosure.size
                font.weight: Font.Medium
                color: Colors.label
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
        }
    }
    ColumnLayout {
        id: body
        visible: disclosure.expanded
        spacing: 8
        Layout.fillWidth: true
        Layout.leftMargin: 20
    }
}
