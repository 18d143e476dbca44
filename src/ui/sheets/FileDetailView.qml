import Keldrun
import QtQuick
import QtQuick.Layouts

// The file detail sheet: what one analysed file is, why it was classified so, its sizes, evidence and
// dates as the analysis recorded them, its full path, and the reveal and preview actions. It only
// reads the record it was given.
Sheet {
    id: sheet
    objectName: "detail.sheet"
    required property AppModel model
    // The record's texts and flags, taken when the row opened the sheet.
    required property var record
    sheetWidth: 590
    sheetPadding: 30
    columnSpacing: 20
    hasDefault: true
    onDefaultAction: dismiss()

    function tint(name) {
        switch (name) {
        case "mint": return Colors.mint
        case "blue": return Colors.blue
        case "purple": return "#AF52DE"
        case "amber": return Colors.amber
        default: return Colors.secondary
        }
    }

    RowLayout {
        spacing: 14
        Layout.fillWidth: true
        SymbolTile {
            symbol: sheet.record.symbol
            tint: sheet.tint(sheet.record.symbolColor)
            size: 52
        }
        Text {
            objectName: "detail.name"
            text: sheet.record.name
            font.pixelSize: Typography.title2
            font.weight: Font.DemiBold
            color: Colors.label
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 3
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
    RiskBadge { risk: sheet.record.risk }
    Notice {
        objectName: "detail.dependencyNote"
        visible: sheet.record.dependencyNote
        text: sheet.model.t("reason.node")
        Layout.fillWidth: true
    }
    Text {
        text: sheet.record.explanation
        font.pixelSize: Typography.body
        color: Colors.label
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    GridLayout {
        columns: 2
        columnSpacing: 24
        rowSpacing: 12
        Repeater {
            // The labels, in the order of the figures beside them.
            model: [sheet.model.t("logical"), sheet.model.t("allocated"), sheet.model.t("confidence"),
                    sheet.model.t("ui.file.lastAccess"), sheet.model.t("ui.file.modified")]
            delegate: Text {
                required property var modelData
                required property int index
                Layout.row: index
                Layout.column: 0
                text: modelData
                font.pixelSize: Typography.callout
                color: Colors.secondary
            }
        }
        Repeater {
            model: [sheet.record.logical, sheet.record.allocated, sheet.record.confidence,
                    sheet.record.lastAccess, sheet.record.modified]
            delegate: Text {
                required property var modelData
                required property int index
                objectName: "detail.fact." + index
                Layout.row: index
                Layout.column: 1
                text: modelData
                font.pixelSize: Typography.callout
                color: Colors.label
            }
        }
    }
    TextEdit {
        objectName: "detail.path"
        text: sheet.record.path
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        font.family: Typography.monospaceFamily
        font.pixelSize: Typography.caption
        color: Colors.secondary
        Layout.fillWidth: true
    }
    Notice {
        text: sheet.model.t("estimate.note")
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        SecondaryButton {
            objectName: "detail.reveal"
            text: sheet.model.t("reveal")
            onClicked: sheet.model.reveal(sheet.record.path)
        }
        SecondaryButton {
            objectName: "detail.preview"
            text: sheet.model.t("preview")
            onClicked: QuickLookController.preview(sheet.record.path)
        }
        Item { Layout.fillWidth: true }
        PrimaryButton {
            objectName: "detail.done"
            text: sheet.model.t("done")
            onClicked: sheet.dismiss()
        }
    }
}
