import Keldrun
import QtQuick
import QtQuick.Layouts

// Shown when the user asks to simulate or clean with nothing selected: these actions need a
// selection, so every opportunity of the last scan is offered with one button that opens its files,
// starts selecting the whole group and closes the sheet. Nothing is removed from here. Escape closes
// it like Done; Return does nothing.
Sheet {
    id: sheet
    objectName: "chooseCleanup.sheet"
    property AppModel model
    readonly property bool busy: sheet.model ? sheet.model.busy : false
    sheetWidth: 660
    sheetPadding: 28
    columnSpacing: 20
    hasCancel: true
    onCancelAction: dismiss()

    function choose(row) {
        sheet.model.results.openOpportunity(row)
        sheet.model.results.selectCurrentOpportunity()
        sheet.dismiss()
    }

    OpportunityCards {
        id: cards
        model: sheet.model
    }

    Text {
        text: Texts.t("ui.chooseCleanup.title")
        font.pixelSize: Typography.title2
        font.weight: Font.DemiBold
        color: Colors.label
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        text: Texts.t("ui.chooseCleanup.detail")
        font.pixelSize: Typography.body
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        objectName: "chooseCleanup.empty"
        visible: cards.count === 0
        text: Texts.t("opportunity.empty")
        font.pixelSize: Typography.body
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    CleanupChoiceList {
        id: list
        objectName: "chooseCleanup.list"
        visible: cards.count > 0
        model: cards
        busy: sheet.busy
        onChosen: (row) => sheet.choose(row)
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(390, contentHeight)
    }
    Text {
        text: Texts.t("ui.chooseCleanup.noDelete")
        font.pixelSize: Typography.caption
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        SecondaryButton {
            objectName: "chooseCleanup.done"
            text: Texts.t("done")
            onClicked: sheet.dismiss()
        }
    }
}
