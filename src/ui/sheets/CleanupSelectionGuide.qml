import Keldrun
import QtQuick
import QtQuick.Controls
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
    ListView {
        id: list
        objectName: "chooseCleanup.list"
        visible: cards.count > 0
        model: cards
        clip: true
        spacing: 14
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(390, contentHeight)
        delegate: Surface {
            id: card
            required property int index
            required property int row
            required property string titleKey
            required property string consequenceKey
            required property string displayLocation
            required property real estimate
            objectName: "chooseCleanup.card." + index
            width: ListView.view.width - 16
            padding: 16
            contentItem: ColumnLayout {
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        text: Texts.t(card.titleKey)
                        font.pixelSize: Typography.headline
                        font.weight: Font.DemiBold
                        color: Colors.label
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "chooseCleanup.card." + card.index + ".estimate"
                        text: Format.bytes(card.estimate)
                        font.pixelSize: Typography.body
                        color: Colors.label
                    }
                }
                Text {
                    id: location
                    objectName: "chooseCleanup.card." + card.index + ".location"
                    // Wraps onto a second line first; only a path that still does not fit is
                    // shortened, in its middle.
                    text: Elider.middleLines(card.displayLocation, location.font, location.width, 2)
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                    Layout.fillWidth: true
                }
                Text {
                    text: Texts.t(card.consequenceKey)
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                SecondaryButton {
                    objectName: "chooseCleanup.card." + card.index + ".select"
                    text: Texts.t("ui.select.review")
                    enabled: !sheet.busy
                    onClicked: sheet.choose(card.row)
                }
            }
        }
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
