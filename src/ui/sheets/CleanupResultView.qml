import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The outcome of one cleanup: its live progress while it runs, unresolved actions, the space still in
// the Trash and the measured change of free space, the count of each outcome, every file's result, and
// the actions on a finished cleanup (the permanent purge of its regenerable items, the receipt export,
// the Trash). It shows the model's current report when that is the same operation, so it follows the
// run, its end and a purge; a history entry of an earlier cleanup shows its stored report. Done answers
// Return unless a purge runs; the purge sheet and the private-export alert open over it and then take
// the keys.
Sheet {
    id: sheet
    required property AppModel model
    required property var report
    property bool confirmPurge: false
    property alias showAllResults: details.expanded
    property bool confirmPrivateExport: false
    // The QML linter has no type for 64-bit integers; the byte count is read once, here.
    readonly property real pendingTrashBytes: result.pendingTrashBytes // qmllint disable type
    objectName: "result.sheet"
    sheetWidth: 650
    sheetPadding: 30
    columnSpacing: 20
    hasDefault: true
    defaultEnabled: !sheet.model.cleanup.purging
    onDefaultAction: dismiss()

    CleanupResultPresenter {
        id: result
        model: sheet.model
        report: sheet.report
    }

    Flickable {
        id: body
        objectName: "result.body"
        clip: true
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, Math.max(240, (sheet.parent ? sheet.parent.height : 800) - 170))
        ScrollBar.vertical: ScrollBar { policy: body.contentHeight > body.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            width: body.width - 14
            spacing: 20

            SymbolTile {
                objectName: "result.tile"
                symbol: result.symbol
                tint: Colors.mint
                size: 56
            }
            Text {
                objectName: "result.title"
                text: Texts.t(result.titleKey)
                font.pixelSize: Typography.title2
                font.weight: Font.DemiBold
                color: Colors.label
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            OperationProgressView {
                objectName: "result.progress"
                visible: result.running && sheet.model.cleanup.cleaning
                title: ActivityPresenter.cleanupTitle(sheet.model.cleanup.cleanupStep, false, sheet.model.cleanup.cleanupProgress,
                                             sheet.model.cleanup.cleanupTotal)
                detail: Texts.t("ui.cleanup.checking")
                completed: sheet.model.cleanup.cleanupProgress
                total: sheet.model.cleanup.cleanupTotal
                cancelDisabled: sheet.model.cleanup.cancellingCleanup
                onCancel: sheet.model.cleanup.cancelCleanup()
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "result.pending"
                visible: result.pendingPaths.length > 0
                spacing: 8
                Layout.fillWidth: true
                Notice {
                    text: Texts.t("history.pendingActions")
                    symbol: "exclamationmark.triangle"
                    Layout.fillWidth: true
                }
                Repeater {
                    model: result.pendingPaths
                    delegate: TextEdit {
                        required property string modelData
                        required property int index
                        objectName: "result.pending." + index
                        text: Format.path(modelData)
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.WrapAnywhere
                        font.pixelSize: Typography.caption
                        color: Colors.label
                        selectionColor: Colors.faded(Colors.teal, 0.3)
                        Layout.fillWidth: true
                    }
                }
            }
            RowLayout {
                spacing: 32
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 5
                    Text {
                        text: Texts.t("trash.pending")
                        font.pixelSize: Typography.caption
                        color: Colors.secondary
                    }
                    Text {
                        objectName: "result.pendingBytes"
                        text: Format.bytes(sheet.pendingTrashBytes)
                        font.pixelSize: 28
                        font.weight: Font.DemiBold
                        color: Colors.label
                    }
                }
                ColumnLayout {
                    spacing: 5
                    Text {
                        text: Texts.t("measured")
                        font.pixelSize: Typography.caption
                        color: Colors.secondary
                    }
                    Text {
                        objectName: "result.measured"
                        text: result.measuredText
                        font.pixelSize: 28
                        font.weight: Font.Medium
                        color: Colors.label
                    }
                }
                Item { Layout.fillWidth: true }
            }
            Notice {
                objectName: "result.interrupted"
                visible: result.interrupted
                text: Texts.t("cleanup.interrupted")
                symbol: "exclamationmark.circle"
                Layout.fillWidth: true
            }
            Notice {
                objectName: "result.note"
                visible: result.outcomeNote.length > 0
                text: Texts.t(result.outcomeNote === "simulated" ? "outcome.simulated.detail" : "outcome.trash.detail")
                symbol: result.outcomeNote === "simulated" ? "eye" : "trash"
                Layout.fillWidth: true
            }
            Notice {
                objectName: "result.measurementError"
                visible: result.measurementError.length > 0
                text: Texts.t(result.measurementError)
                symbol: "exclamationmark.circle"
                Layout.fillWidth: true
            }
            LoadingPanel {
                objectName: "result.finishing"
                visible: sheet.model.cleanup.finishingCleanup
                title: Texts.t("ui.loading.refresh")
                detail: ""
                rows: 0
                Layout.fillWidth: true
            }
            Text {
                text: Texts.t("measured.note")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                objectName: "result.counts"
                visible: result.statusCounts.length > 0
                spacing: 20
                Repeater {
                    model: result.statusCounts
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "result.count." + modelData.status
                        readonly property string text: capsuleText.text
                        implicitWidth: capsuleText.implicitWidth + 20
                        implicitHeight: capsuleText.implicitHeight + 14
                        radius: height / 2
                        color: Colors.faded(Colors.mint, 0.08)
                        Text {
                            id: capsuleText
                            anchors.centerIn: parent
                            text: Texts.count(parent.modelData.count, parent.modelData.status)
                            font.pixelSize: Typography.caption
                            font.weight: Font.Medium
                            color: Colors.label
                        }
                    }
                }
            }
            Disclosure {
                id: details
                objectName: "result.details"
                title: Texts.t("ui.cleanup.details") + " (" + Format.count(result.resultCount) + ")"
                size: Typography.callout
                Layout.fillWidth: true
                // Built only while expanded, and only the rows in view.
                CleanupResultRows {
                    id: rows
                    objectName: "result.rows"
                    visible: details.expanded
                    model: details.expanded ? result.results : null
                    onReveal: (path) => sheet.model.reveal(path)
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, 220)
                }
            }
            Text {
                objectName: "result.restore"
                visible: sheet.pendingTrashBytes >= 1
                text: Texts.t("history.restore")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            // ---- The purge of this run's regenerable items in the Trash ----
            OperationProgressView {
                objectName: "result.purgeProgress"
                visible: result.offersPurge && sheet.model.cleanup.purging
                title: Texts.t(sheet.model.cleanup.cancellingCleanup ? "ui.stopping" : "purge.progress")
                detail: Texts.t("ui.cleanup.checking")
                completed: sheet.model.cleanup.purgeProgress
                total: sheet.model.cleanup.purgeTotal
                cancelDisabled: sheet.model.cleanup.cancellingCleanup
                onCancel: sheet.model.cleanup.cancelCleanup()
                Layout.fillWidth: true
            }
            PrimaryButton {
                objectName: "result.purge"
                visible: result.offersPurge && !sheet.model.cleanup.purging
                text: Texts.t("purge.action")
                enabled: !sheet.model.busy
                onClicked: sheet.confirmPurge = true
            }
            Text {
                objectName: "result.purgeScope"
                visible: result.offersPurge && !sheet.model.cleanup.purging
                text: Texts.t("purge.scope")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Repeater {
                model: result.purgeMessages
                delegate: Text {
                    required property string modelData
                    required property int index
                    objectName: "result.purgeMessage." + index
                    text: Texts.t(modelData)
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                objectName: "result.receiptSaved"
                visible: result.receiptSaved
                Layout.fillWidth: true
                SymbolLabel {
                    text: Texts.t("receipt.saved")
                    symbol: "checkmark.circle"
                    size: Typography.caption
                    color: Colors.teal
                }
                Item { Layout.fillWidth: true }
                SecondaryButton {
                    objectName: "result.receiptReveal"
                    text: Texts.t("reveal")
                    size: Typography.caption
                    onClicked: sheet.model.reveal(sheet.model.cleanup.receiptSavedURL)
                }
            }
        }
    }

    RowLayout {
        objectName: "result.footer"
        Layout.fillWidth: true
        SecondaryButton {
            objectName: "result.openTrash"
            visible: sheet.pendingTrashBytes >= 1
            text: Texts.t("trash.manage")
            onClicked: sheet.model.openTrash()
        }
        RowLayout {
            objectName: "result.receiptSaving"
            visible: sheet.model.cleanup.exportingReceipt
            spacing: 8
            BusyIndicator {
                running: parent.visible
                implicitWidth: 14
                implicitHeight: 14
                palette.dark: Colors.secondary
            }
            Text {
                text: Texts.t("receipt.saving")
                font.pixelSize: Typography.caption
                color: Colors.secondary
            }
        }
        SecondaryButton {
            id: receiptButton
            objectName: "result.receipt"
            visible: !sheet.model.cleanup.exportingReceipt
            enabled: !sheet.model.busy
            text: Texts.t("receipt.export")
            onClicked: receiptMenu.open()
            FittedMenu {
                id: receiptMenu
                objectName: "result.receiptMenu"
                y: receiptButton.height
                MenuItem {
                    objectName: "result.receipt.redacted"
                    text: Texts.t("receipt.redacted")
                    onTriggered: sheet.model.cleanup.exportReceipt(result.displayed, false)
                }
                MenuItem {
                    objectName: "result.receipt.withPaths"
                    text: Texts.t("receipt.withPaths")
                    onTriggered: sheet.confirmPrivateExport = true
                }
            }
        }
        Item { Layout.fillWidth: true }
        PrimaryButton {
            objectName: "result.done"
            text: Texts.t("done")
            enabled: !sheet.model.cleanup.purging
            onClicked: sheet.dismiss()
        }
    }

    // Hidden, so that the column lays out no space for them; the sheets they load sit over the window.
    SheetPresenter {
        objectName: "result.purgePresenter"
        visible: false
        shown: sheet.confirmPurge
        onClosed: sheet.confirmPurge = false
        onShownChanged: if (shown) setSource(Qt.resolvedUrl("PurgeConfirmation.qml"), { "model": sheet.model })
    }
    SheetPresenter {
        id: privateExportPresenter
        objectName: "result.privateExportPresenter"
        visible: false
        shown: sheet.confirmPrivateExport
        onClosed: sheet.confirmPrivateExport = false
        sourceComponent: Component { PrivateExportAlert {} }
    }
    Connections {
        target: privateExportPresenter.item as PrivateExportAlert
        function onContinued() { sheet.model.cleanup.exportReceipt(result.displayed, true) }
    }
}
