import Keldrun
import QtQuick
import QtQuick.Layouts

// One folder chosen for scanning on the settings page, with the button that removes it. A row of the
// column that holds the chosen folders, from which it reads the model.
Rectangle {
    id: rootEntry
    required property string modelData
    required property int index
    readonly property ModelColumnLayout host: parent as ModelColumnLayout
    objectName: "settings.root." + index
    color: Colors.canvas
    radius: 8
    implicitHeight: rootRow.implicitHeight + 20
    Layout.fillWidth: true
    RowLayout {
        id: rootRow
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        Icon { symbol: "folder"; color: Colors.teal; size: Typography.caption }
        Text {
            text: Format.path(rootEntry.modelData)
            font.family: Typography.monospaceFamily
            font.pixelSize: Typography.caption
            color: Colors.label
            elide: Text.ElideMiddle
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        SecondaryButton {
            objectName: "settings.root." + rootEntry.index + ".remove"
            text: Texts.t("remove")
            enabled: !rootEntry.host.model.busy
            onClicked: rootEntry.host.model.scan.removeRoot(rootEntry.modelData)
        }
    }
}
