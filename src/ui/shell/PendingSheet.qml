import Keldrun
import QtQuick
import QtQuick.Layouts

// A window sheet whose content view is not there yet: its title and a way to close it.
Sheet {
    id: pending
    property string titleKey
    sheetWidth: 520
    hasDefault: true
    onDefaultAction: dismiss()
    Text {
        text: Texts.t(pending.titleKey)
        font.pixelSize: Typography.title2
        font.weight: Font.DemiBold
        color: Colors.label
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        SecondaryButton { text: Texts.t("done"); onClicked: pending.dismiss() }
    }
}
