import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The bottom strip of the results browser: the pager over pages of 500 rows, then the progress of a
// running cleanup or the summary of the selection with the two buttons that lead to a cleanup.
ColumnLayout {
    id: bar
    required property var browser
    readonly property AppModel appModel: browser.model
    readonly property var state: browser.browserState
    readonly property bool hasSelection: state.selectedCount > 0
    spacing: 14

    RowLayout {
        objectName: "results.pager"
        visible: bar.state.pagerShown
        Layout.fillWidth: true
        SymbolLabel {
            objectName: "results.pager.status"
            symbol: bar.appModel.results.loadingResults ? "arrow.triangle.2.circlepath" : ""
            text: bar.appModel.results.loadingResults ? bar.appModel.t("ui.loading.results") : bar.state.rangeText
            size: Typography.caption
        }
        Item { Layout.fillWidth: true }
        SecondaryButton {
            objectName: "results.pager.selectVisible"
            visible: bar.state.pageHasAssisted
            enabled: !bar.appModel.busy && !bar.appModel.results.loadingResults
            size: Typography.caption
            text: bar.appModel.t("ui.select.visible")
            onClicked: bar.appModel.results.selectAssisted()
        }
        SecondaryButton {
            objectName: "results.pager.previous"
            text: "\u2039"
            enabled: bar.state.hasPrevious && !bar.appModel.results.loadingResults && !bar.appModel.busy
            ToolTip.visible: hovered
            ToolTip.text: bar.appModel.t("previous")
            Accessible.name: bar.appModel.t("previous")
            onClicked: bar.appModel.results.loadResultsPage(bar.state.previousOffset)
        }
        SecondaryButton {
            objectName: "results.pager.next"
            text: "\u203A"
            enabled: bar.state.hasNext && !bar.appModel.results.loadingResults && !bar.appModel.busy
            ToolTip.visible: hovered
            ToolTip.text: bar.appModel.t("next")
            Accessible.name: bar.appModel.t("next")
            onClicked: bar.appModel.results.loadResultsPage(bar.state.nextOffset)
        }
    }

    OperationProgressView {
        objectName: "results.cleanupProgress"
        visible: bar.appModel.cleanup.cleaning
        Layout.fillWidth: true
        // The step the run is in, so that the checks before the first file is done say what runs.
        title: ActivityPresenter.cleanupTitle(bar.appModel.cleanup.cleanupStep, bar.appModel.cleanup.cancellingCleanup,
                                     bar.appModel.cleanup.cleanupProgress, bar.appModel.cleanup.cleanupTotal)
        detail: bar.appModel.t("ui.cleanup.checking")
        completed: bar.appModel.cleanup.cleanupProgress
        total: bar.appModel.cleanup.cleanupTotal
        cancelDisabled: bar.appModel.cleanup.cancellingCleanup
        onCancel: bar.appModel.cleanup.cancelCleanup()
    }

    RowLayout {
        objectName: "results.selection"
        visible: !bar.appModel.cleanup.cleaning
        spacing: 16
        Layout.fillWidth: true
        SymbolTile {
            objectName: "results.selection.tile"
            symbol: bar.hasSelection ? "checkmark.circle.fill" : "checklist"
            tint: Colors.mint
            size: 36
        }
        ColumnLayout {
            spacing: 5
            Layout.fillWidth: true
            Text {
                objectName: "results.selection.summary"
                text: bar.state.selectionSummary
                font.pixelSize: Typography.callout
                font.weight: Font.DemiBold
                color: Colors.label
            }
            Text {
                text: bar.appModel.t(bar.hasSelection ? "ui.selection.persistent" : "ui.selection.empty")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        SecondaryButton {
            objectName: "results.selection.clear"
            visible: bar.hasSelection
            enabled: !bar.appModel.busy
            size: Typography.caption
            text: bar.appModel.t("clear.selection")
            onClicked: bar.appModel.results.clearSelection()
        }
        ColumnLayout {
            spacing: 5
            RowLayout {
                enabled: !bar.appModel.busy && !bar.appModel.results.loadingResults
                SecondaryButton {
                    objectName: "results.selection.simulate"
                    text: bar.appModel.t("simulate.cleanup")
                    onClicked: bar.browser.prepareCleanup(true)
                }
                PrimaryButton {
                    objectName: "results.selection.free"
                    text: bar.appModel.t("free")
                    onClicked: bar.browser.prepareCleanup(false)
                }
            }
            SymbolLabel {
                objectName: "results.selection.simulationMode"
                visible: bar.appModel.settings.dryRun
                symbol: "eye"
                text: bar.appModel.t("ui.simulation.active")
                size: Typography.caption2
                Layout.alignment: Qt.AlignRight
            }
        }
    }
}
