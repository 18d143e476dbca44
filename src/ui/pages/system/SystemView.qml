import Keldrun
import QtQuick
import QtQuick.Layouts

// The system page: what the system counts as its own storage, explained in fixed texts, with the
// capacity figure as the model last read it. It measures nothing itself.
UtilityPage {
    id: view
    required property AppModel model
    objectName: "system.page"

    PageHeading {
        title: Texts.t("system.title")
        subtitle: Texts.t("system.detail")
        Layout.fillWidth: true
    }

    Surface {
        padding: 24
        Layout.fillWidth: true
        contentItem: RowLayout {
            spacing: 32
            SymbolTile {
                symbol: "internaldrive"
                tint: Colors.blue
                size: 92
            }
            ColumnLayout {
                spacing: 12
                Layout.fillWidth: true
                Text {
                    text: Texts.t("system.capacity")
                    font.pixelSize: Typography.callout
                    color: Colors.secondary
                }
                Text {
                    objectName: "system.capacity"
                    text: SystemPresenter.capacity(view.model.scan.metrics)
                    font.pixelSize: 30
                    font.weight: Font.Medium
                    color: Colors.label
                }
                Text {
                    text: Texts.t("system.purgeable")
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }

    Repeater {
        model: SystemPresenter.cards()
        delegate: Surface {
            id: card
            required property var modelData
            required property int index
            objectName: "system.card." + index
            padding: 20
            Layout.fillWidth: true
            contentItem: RowLayout {
                spacing: 16
                SymbolTile {
                    objectName: "system.card." + card.index + ".tile"
                    symbol: card.modelData.symbol
                    tint: card.modelData.tint === "teal" ? Colors.teal : Colors.secondary
                    size: 42
                    Layout.alignment: Qt.AlignTop
                }
                Text {
                    text: Texts.t(card.modelData.key)
                    font.pixelSize: 13
                    lineHeight: 1.3
                    color: Colors.label
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                }
            }
        }
    }

    PrimaryButton {
        objectName: "system.open"
        text: Texts.t("system.open")
        onClicked: view.model.openSettings(false)
    }
}
