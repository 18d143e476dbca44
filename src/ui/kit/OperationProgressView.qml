import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A determinate progress block for long operations that know their total, placed inside the caller's
// card: spinner, title and detail, the counts and a cancel button, then the bar.
ColumnLayout {
    id: block
    property string title
    property string detail
    property int completed: 0
    property int total: 0
    property bool cancelDisabled: false
    signal cancel()
    spacing: 12
    Accessible.role: Accessible.Grouping
    Accessible.name: title
    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Spinner { size: 16 }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Text {
                objectName: block.objectName.length > 0 ? block.objectName + ".title" : "progress.title"
                text: block.title
                font.pixelSize: Typography.callout
                font.weight: Font.DemiBold
                color: Colors.label
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                text: block.detail
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "progress.counts"
            text: Format.count(block.completed) + " / " + Format.count(block.total)
            font.pixelSize: Typography.caption
            color: Colors.secondary
        }
        SecondaryButton {
            objectName: "progress.cancel"
            text: Texts.t("cancel")
            enabled: !block.cancelDisabled
            onClicked: block.cancel()
        }
    }
    ProgressBar {
        objectName: "progress.bar"
        // The fraction is computed here: a bar given a raw value clamps it to the total it had at
        // that moment, so a count that arrives before its total would stay cut.
        from: 0
        to: 1
        value: Math.max(0, Math.min(1, block.completed / ActivityPresenter.progressBarTotal(block.total)))
        palette.dark: Colors.teal
        Layout.fillWidth: true
    }
}
