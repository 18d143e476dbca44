import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The right column of the home page's storage card while no scan runs: the two scan commands and
// what the quick one covers.
ColumnLayout {
    id: commands
    required property AppModel model
    spacing: 12

    // Each scan button makes its scope right, then asks for a scan; the model decides what follows.
    function scan(scope) {
        if (commands.model.scan.scanScope !== scope)
            commands.model.scan.scanScope = scope
        commands.model.scan.startScan()
    }

    Text {
        objectName: "home.scan.title"
        text: Texts.t("ui.home.scan.title")
        font.pixelSize: Typography.headline
        font.weight: Font.DemiBold
        color: "white"
    }
    PrimaryButton {
        objectName: "home.scan.junk"
        enabled: !commands.model.busy
        text: Texts.t("ui.scan.junk.action")
        Layout.fillWidth: true
        contentItem: RowLayout {
            spacing: 6
            Item { Layout.fillWidth: true }
            Icon {
                symbol: "arrow.up.right"
                size: 13
                color: Qt.rgba(1, 1, 1, parent.parent.enabled ? 1.0 : 0.6)
            }
            Text {
                text: Texts.t("ui.scan.junk.action")
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, parent.parent.enabled ? 1.0 : 0.6)
                elide: Text.ElideRight
                Layout.fillWidth: false
            }
            Item { Layout.fillWidth: true }
        }
        onClicked: commands.scan("userJunk")
    }
    Button {
        id: fullDisk
        objectName: "home.scan.full"
        enabled: !commands.model.busy
        text: Texts.t("ui.scan.full.action")
        font.pixelSize: 12
        leftPadding: 12
        rightPadding: 12
        topPadding: 7
        bottomPadding: 7
        onClicked: commands.scan("startupDisk")
        contentItem: Text {
            text: fullDisk.text
            font: fullDisk.font
            color: Qt.rgba(1, 1, 1, fullDisk.enabled ? 1.0 : 0.5)
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 7
            color: Qt.rgba(1, 1, 1, fullDisk.down ? 0.22 : 0.12)
            border.color: Qt.rgba(1, 1, 1, 0.3)
            border.width: 1
            opacity: fullDisk.enabled ? 1.0 : 0.6
        }
    }
    Text {
        text: Texts.t("ui.scan.junk.detail")
        font.pixelSize: Typography.caption
        color: Qt.rgba(1, 1, 1, 0.65)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
