import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The cleanup choices of the selection guide, one card per opportunity with its estimate, place and
// consequence. A card's button emits `chosen` with the opportunity's row; `busy` disables the buttons.
ListView {
    property bool busy: false
    signal chosen(int row)
    clip: true
    spacing: 14
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    delegate: Surface {
        id: card
        required property int index
        required property int row
        required property string titleKey
        required property string consequenceKey
        required property string displayLocation
        required property real estimate
        // The list this card is shown in.
        readonly property CleanupChoiceList list: ListView.view as CleanupChoiceList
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
                objectName: "chooseCleanup.card." + card.index + ".location"
                // Wraps onto a second line first; only a path that still does not fit is
                // shortened, in its middle.
                text: Elider.middleLines(card.displayLocation, font, width, 2)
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
                enabled: !card.list.busy
                onClicked: card.list.chosen(card.row)
            }
        }
    }
}
