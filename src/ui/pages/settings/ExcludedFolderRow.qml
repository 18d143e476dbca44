import Keldrun
import QtQuick
import QtQuick.Layouts

// One excluded folder of the settings page, with the button that removes it. A row of the column that
// holds the exclusions, from which it reads the model.
RowLayout {
    id: exclusion
    required property string modelData
    required property int index
    readonly property ModelColumnLayout host: parent as ModelColumnLayout
    objectName: "settings.exclusion." + index
    Layout.fillWidth: true
    Text {
        text: Format.path(exclusion.modelData)
        font.pixelSize: Typography.caption
        color: Colors.label
        elide: Text.ElideMiddle
        maximumLineCount: 1
        Layout.fillWidth: true
    }
    SecondaryButton {
        objectName: "settings.exclusion." + exclusion.index + ".remove"
        text: Texts.t("remove")
        enabled: !exclusion.host.model.busy
        onClicked: exclusion.host.model.scan.removeExclusion(exclusion.modelData)
    }
}
