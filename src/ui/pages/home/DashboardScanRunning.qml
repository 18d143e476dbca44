import Keldrun
import QtQuick
import QtQuick.Layouts

// The right column of the home page's storage card while a scan runs: its note and the way to the
// results.
ColumnLayout {
    id: running
    required property AppModel model
    spacing: 12
    Text {
        objectName: "home.scan.title"
        text: Texts.t("ui.home.scan.title")
        font.pixelSize: Typography.headline
        font.weight: Font.DemiBold
        color: "white"
    }
    SymbolLabel {
        objectName: "home.scan.running"
        symbol: "sparkles"
        text: Texts.t("ui.home.scan.running")
        size: Typography.caption
        color: Qt.rgba(1, 1, 1, 0.7)
        wrap: true
        Layout.fillWidth: true
    }
    PrimaryButton {
        objectName: "home.smart"
        text: Texts.t("smart")
        onClicked: running.model.navigate("smart")
    }
}
