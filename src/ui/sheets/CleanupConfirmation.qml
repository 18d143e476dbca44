import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The last review before a cleanup: what the chosen mode will do, the consequences of the selection,
// the selected files on demand, and an acknowledgement without which the confirm button stays off.
// Changing the mode clears the acknowledgement. Confirm closes the sheet, then starts the cleanup;
// Escape or Cancel only closes it. The confirm button answers no key.
Sheet {
    id: sheet
    required property AppModel model
    property alias acknowledged: ackBox.checked
    property alias showFiles: filesDisclosure.expanded
    readonly property bool dryRun: model.settings.dryRun
    // The dry-run setting as it stood before this cleanup's mode was chosen. The mode is the setting
    // (it is stored for later cleanups too), so a mode that differs from it is said out loud.
    property bool settingBefore: model.settings.dryRun
    objectName: "confirm.sheet"
    sheetWidth: 610
    sheetPadding: 28
    columnSpacing: 0
    hasCancel: true
    onCancelAction: dismiss()

    CleanupSelection {
        id: selection
        model: sheet.model
    }
    Connections {
        target: sheet.model.settings
        function onDryRunChanged() { sheet.acknowledged = false }
    }

    RowLayout {
        spacing: 16
        Layout.fillWidth: true
        SymbolTile {
            objectName: "confirm.tile"
            symbol: sheet.dryRun ? "checkmark.shield" : "trash"
            tint: Colors.mint
            size: 48
        }
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Text {
                text: Texts.t("confirm.title")
                font.pixelSize: Typography.title2
                font.weight: Font.DemiBold
                color: Colors.label
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                objectName: "confirm.summary"
                text: selection.summary
                font.pixelSize: Typography.callout
                color: Colors.secondary
                Layout.fillWidth: true
            }
        }
    }

    SegmentedPicker {
        objectName: "confirm.mode"
        Accessible.name: Texts.t("cleanup.action")
        Layout.topMargin: 22
        options: [{ value: false, text: Texts.t("cleanup.real") }, { value: true, text: Texts.t("simulate.cleanup") }]
        currentValue: sheet.dryRun
        onActivated: (value) => sheet.model.settings.dryRun = value
    }
    Notice {
        objectName: "confirm.setting"
        visible: sheet.dryRun !== sheet.settingBefore
        text: Texts.t(sheet.dryRun ? "confirm.dryRun.on" : "confirm.dryRun.off")
        symbol: "info.circle"
        Layout.fillWidth: true
        Layout.topMargin: 12
    }

    Flickable {
        id: middle
        objectName: "confirm.middle"
        clip: true
        contentHeight: middleColumn.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(160, Math.min(330, contentHeight))
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        ColumnLayout {
            id: middleColumn
            y: 20
            width: middle.width - 14
            spacing: 18
            Notice {
                objectName: "confirm.notice"
                text: Texts.t(sheet.dryRun ? "confirm.dry" : "confirm.detail")
                symbol: sheet.dryRun ? "eye" : "trash"
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "confirm.impact"
                visible: selection.consequences.length > 0
                spacing: 8
                Layout.fillWidth: true
                Text {
                    text: Texts.t("ui.confirm.impact")
                    font.pixelSize: Typography.callout
                    font.weight: Font.DemiBold
                    color: Colors.label
                    Layout.fillWidth: true
                }
                Repeater {
                    model: selection.consequences
                    delegate: Text {
                        required property string modelData
                        required property int index
                        objectName: "confirm.impact." + index
                        text: Texts.t(modelData)
                        font.pixelSize: Typography.callout
                        color: Colors.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
            Disclosure {
                id: filesDisclosure
                objectName: "confirm.files"
                title: Texts.t("ui.confirm.files") + " (" + Format.count(selection.count) + ")"
                size: Typography.callout
                Layout.fillWidth: true
                // Built only while expanded, and only the rows in view.
                ListView {
                    id: fileList
                    objectName: "confirm.fileList"
                    visible: sheet.showFiles
                    model: sheet.showFiles ? selection.files : null
                    clip: true
                    spacing: 12
                    topMargin: 10
                    reuseItems: true
                    boundsBehavior: Flickable.StopAtBounds
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight + 10, 220)
                    ScrollBar.vertical: ScrollBar { }
                    delegate: ColumnLayout {
                        required property string name
                        required property string path
                        required property int index
                        objectName: "confirm.file." + index
                        width: ListView.view.width - 12
                        spacing: 4
                        Text {
                            text: parent.name
                            font.pixelSize: Typography.callout
                            font.weight: Font.Medium
                            color: Colors.label
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                        }
                        TextEdit {
                            text: Format.path(parent.path)
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.WrapAnywhere
                            font.pixelSize: Typography.caption2
                            color: Colors.secondary
                            selectionColor: Colors.faded(Colors.teal, 0.3)
                            Layout.fillWidth: true
                        }
                    }
                }
            }
            Text {
                text: Texts.t("estimate.note")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Rectangle {
        height: 1
        color: Colors.separator
        Layout.fillWidth: true
    }

    ColumnLayout {
        spacing: 18
        Layout.topMargin: 20
        Layout.fillWidth: true
        AcknowledgementBox {
            id: ackBox
            objectName: "confirm.ack"
            text: Texts.t("confirm.ack")
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            SecondaryButton {
                objectName: "confirm.cancel"
                text: Texts.t("cancel")
                onClicked: sheet.dismiss()
            }
            Item { Layout.fillWidth: true }
            PrimaryButton {
                objectName: "confirm.run"
                text: Texts.t(sheet.dryRun ? "confirm.simulate" : "confirm.run")
                enabled: sheet.acknowledged
                onClicked: {
                    const model = sheet.model
                    sheet.dismiss()
                    model.cleanup.executeCleanup()
                }
            }
        }
    }
}
