import Keldrun
import QtQuick
import QtQuick.Layouts

// The card of the installed simulator runtimes: their total reported size and a way to the sheet that
// lists them. It takes no space at all while no runtime is known.
Surface {
    id: summary
    objectName: "runtimes.card"
    property AppModel model
    readonly property var runtimes: summary.model ? summary.model.insight.simulatorRuntimes : undefined
    readonly property bool shows: SimulatorRuntimePresenter.count(summary.runtimes) > 0
    visible: shows
    padding: 18
    // Nothing to show takes no place at all, also where a parent sizes the card by its implicit height.
    implicitHeight: shows ? implicitContentHeight + topPadding + bottomPadding : 0
    width: parent ? parent.width : implicitWidth
    contentItem: RowLayout {
        spacing: 16
        SymbolTile { symbol: "iphone.gen3"; tint: Colors.blue; size: 42 }
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Text {
                text: Texts.t("ui.runtime.title")
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                text: Texts.t("ui.runtime.summary")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        ColumnLayout {
            spacing: 7
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            Text {
                objectName: "runtimes.card.total"
                text: Format.bytes(SimulatorRuntimePresenter.totalBytes(summary.runtimes))
                font.pixelSize: Typography.title2
                color: Colors.label
                Layout.alignment: Qt.AlignRight
            }
            SecondaryButton {
                objectName: "runtimes.card.manage"
                text: Texts.t("ui.runtime.manage")
                onClicked: if (!summary.model.insight.showRuntimeManager) summary.model.insight.showRuntimeManager = true
                Layout.alignment: Qt.AlignRight
            }
        }
    }
}
