import Keldrun
import QtQuick
import QtQuick.Layouts

// One vulnerable dependency of the last scan: its title and one button per advisory, which opens the
// advisory's page. A row of the column that holds the matches, from which it reads the model.
ColumnLayout {
    id: match
    required property var modelData
    required property int index
    readonly property ModelColumnLayout host: parent as ModelColumnLayout
    objectName: "security.match." + index
    spacing: 7
    Layout.topMargin: 10
    Layout.bottomMargin: 10
    Text {
        text: match.modelData.title
        font.pixelSize: Typography.headline
        font.weight: Font.DemiBold
        color: Colors.label
    }
    Flow {
        spacing: 6
        Layout.fillWidth: true
        Repeater {
            model: match.modelData.advisories
            delegate: SecondaryButton {
                required property var modelData
                required property int index
                // The match: the parent of the flow the button sits in.
                readonly property DependencyMatch owner: parent.parent as DependencyMatch
                objectName: "security.match." + owner.index + ".advisory." + index
                text: modelData.id
                size: Typography.caption
                onClicked: owner.host.model.openURL(modelData.url)
            }
        }
    }
}
