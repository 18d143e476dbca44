import Keldrun
import QtQuick
import QtQuick.Layouts

// A waiting card: a spinner with the title and, when given, the detail; then `rows` still skeleton
// rows (none when rows is 0 or less). `running` false holds the spinner still, for a wait that is
// paused: a turning spinner redraws the window at every frame.
Rectangle {
    id: panel
    property string title
    property string detail
    property int rows: 0
    property bool running: true
    implicitHeight: column.implicitHeight + 44
    implicitWidth: column.implicitWidth + 44
    radius: 18
    color: Colors.surface
    border.color: Colors.line
    border.width: 1
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 22
        spacing: 18
        RowLayout {
            spacing: 14
            Layout.fillWidth: true
            Spinner {
                size: 20
                running: panel.running
                Accessible.name: panel.title
            }
            ColumnLayout {
                spacing: 5
                Layout.fillWidth: true
                Text {
                    text: panel.title
                    font.pixelSize: Typography.callout
                    font.weight: Font.DemiBold
                    color: Colors.label
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "loading.detail"
                    visible: panel.detail.length > 0
                    text: panel.detail
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
        ColumnLayout {
            objectName: "loading.skeleton"
            visible: panel.rows >= 1
            spacing: 12
            Layout.fillWidth: true
            Accessible.ignored: true
            Repeater {
                model: Math.max(0, panel.rows)
                delegate: RowLayout {
                    id: skeletonRow
                    required property int index
                    objectName: "loading.row." + index
                    spacing: 14
                    Layout.fillWidth: true
                    Layout.preferredHeight: 48
                    Rectangle { width: 36; height: 36; radius: 10; color: Colors.quaternaryFill }
                    ColumnLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        Rectangle {
                            objectName: "loading.row." + skeletonRow.index + ".first"
                            height: 9
                            radius: 4.5
                            color: Colors.quaternaryFill
                            Layout.fillWidth: true
                            Layout.maximumWidth: ActivityPresenter.skeletonFirstBarWidth(skeletonRow.index)
                        }
                        Rectangle {
                            height: 7
                            radius: 3.5
                            color: Colors.quaternaryFill
                            Layout.fillWidth: true
                            Layout.maximumWidth: ActivityPresenter.skeletonSecondBarWidth()
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Rectangle { width: 64; height: 11; radius: 5.5; color: Colors.quaternaryFill }
                }
            }
        }
    }
}
