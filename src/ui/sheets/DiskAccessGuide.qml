import Keldrun
import QtQuick
import QtQuick.Layouts

// Opened from the coverage card or the settings page, never before a first scan: what a scan reads,
// that Keldrun reads only what the user's account may read (there is nothing to grant on Linux), the
// last access check and a way to run it again, then either cancel or go on with whatever is
// readable. Continuing is never blocked and has no key of its own.
Sheet {
    id: sheet
    objectName: "access.sheet"
    property AppModel model
    readonly property bool checking: sheet.model ? sheet.model.scan.checkingAccess : false
    readonly property string statusKey: DiskAccessPresenter.statusKey(sheet.model ? sheet.model.scan.accessReport : undefined)
    sheetWidth: 660
    sheetPadding: 30
    columnSpacing: 20
    hasCancel: true
    onCancelAction: dismiss()

    SymbolTile { symbol: "lock.shield"; tint: Colors.mint; size: 56 }
    Text {
        text: Texts.t("access.title")
        font.pixelSize: Typography.title2
        font.weight: Font.DemiBold
        color: Colors.label
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        text: Texts.t("access.description")
        font.pixelSize: Typography.body
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    ColumnLayout {
        objectName: "access.steps"
        spacing: 12
        Layout.fillWidth: true
        Repeater {
            model: [["access.step1", "1.circle"], ["access.step2", "2.circle"], ["access.step3", "3.circle"]]
            delegate: SymbolLabel {
                required property var modelData
                required property int index
                objectName: "access.step." + index
                text: Texts.t(modelData[0])
                symbol: modelData[1]
                size: Typography.callout
                color: Colors.label
                wrap: true
                Layout.fillWidth: true
            }
        }
    }
    TextEdit {
        objectName: "access.path"
        text: DiskAccessPresenter.applicationPath
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAnywhere
        font.family: Typography.monospaceFamily
        font.pixelSize: Typography.caption
        color: Colors.secondary
        selectionColor: Colors.faded(Colors.teal, 0.3)
        Layout.fillWidth: true
    }
    // Linux has no disk-access permission to grant, so no button opens privacy settings: the steps
    // above say what decides. The program file is shown in the file manager (or the model says
    // there is none to show it).
    RowLayout {
        SecondaryButton {
            objectName: "access.findApp"
            text: Texts.t("access.findApp")
            onClicked: sheet.model.reveal(DiskAccessPresenter.applicationPath)
        }
    }
    Notice {
        text: Texts.t("access.manual")
        symbol: "lock.shield"
        Layout.fillWidth: true
    }
    RowLayout {
        SecondaryButton {
            objectName: "access.check"
            text: Texts.t("access.check")
            enabled: !sheet.checking
            onClicked: sheet.model.scan.checkAccess()
        }
        Spinner {
            objectName: "access.checking"
            visible: sheet.checking
            size: 14
        }
    }
    Text {
        objectName: "access.status"
        visible: sheet.statusKey.length > 0
        text: Texts.t(sheet.statusKey)
        font.pixelSize: Typography.caption
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        SecondaryButton {
            objectName: "access.cancel"
            text: Texts.t("cancel")
            onClicked: sheet.dismiss()
        }
        Item { Layout.fillWidth: true }
        PrimaryButton {
            objectName: "access.continue"
            text: Texts.t("access.continue")
            onClicked: sheet.model.scan.continueDiskScan()
        }
    }
}
