import Keldrun
import QtQuick
import QtQuick.Layouts

// The history page: the size of each scan over time and one card per scan or cleanup, newest first.
// A cleanup's details open its result in a sheet. The page changes nothing in the model.
UtilityPage {
    id: view
    required property AppModel model
    // The cleanup report shown in the details sheet, or null.
    property var selectedReport: null
    objectName: "history.page"

    // The history list is one object for the model's life; its rows change under it.
    property int revision: 0
    Connections {
        target: view.model.results
        function onHistoryChanged() { view.revision++ }
    }
    readonly property var chartData: (revision, HistoryPresenter.chart(model.results.history))
    readonly property int entryCount: (revision, model.results.history.rowCount())

    PageHeading {
        title: Texts.t("history")
        subtitle: Texts.t("history.detail")
        Layout.fillWidth: true
    }

    LoadingPanel {
        objectName: "history.loading"
        visible: view.model.initializing
        title: Texts.t("ui.loading.history")
        detail: ""
        rows: 4
        Layout.fillWidth: true
    }

    Surface {
        objectName: "history.chart"
        visible: !view.model.initializing && view.entryCount > 0 && view.chartData.points.length >= 2
        padding: 24
        Layout.fillWidth: true
        contentItem: ColumnLayout {
            spacing: 18
            Text {
                text: Texts.t("inspected")
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
            }
            HistoryChart {
                objectName: "history.chart.view"
                data: view.chartData
                Layout.fillWidth: true
                Layout.preferredHeight: 150
            }
            Text {
                text: Texts.t("history.chart")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    // The cards in a column of their own with the page's spacing, shown only with cards in it so that
    // the page lays out no gap for it.
    HistoryEntryColumn {
        model: view.model
        spacing: view.columnSpacing
        visible: entries.count > 0
        onDetails: (report) => view.selectedReport = report
        Layout.fillWidth: true
        Repeater {
            id: entries
            model: view.model.initializing ? null : view.model.results.history
            delegate: HistoryEntryCard {
                id: entry
                required property var model
                required property int index
                readonly property HistoryEntryColumn host: parent as HistoryEntryColumn
                objectName: "history.entry." + index
                entryID: model.id
                date: model.date
                files: model.files
                logicalBytes: model.logicalBytes
                incomplete: model.incomplete
                cleanupMode: model.cleanupMode
                outcomeKey: model.outcomeKey
                pendingTrashBytes: model.pendingTrashBytes
                cleanup: model.cleanup
                activeCleanupID: entry.host.model.cleanup.activeCleanupID
                onDetails: (report) => entry.host.details(report)
                Layout.fillWidth: true
            }
        }
    }

    Surface {
        objectName: "history.empty"
        visible: !view.model.initializing && view.entryCount === 0
        padding: 24
        Layout.fillWidth: true
        contentItem: EmptyState {
            symbol: "clock.arrow.circlepath"
            title: Texts.t("history.empty")
            subtitle: Texts.t("history.detail")
        }
    }

    // The result of the chosen cleanup; the result view shows the model's live report instead when
    // it is the same operation.
    SheetPresenter {
        id: details
        objectName: "history.details"
        shown: view.selectedReport !== null && view.selectedReport !== undefined
        onClosed: view.selectedReport = null
        onShownChanged: {
            if (shown)
                setSource(Qt.resolvedUrl("CleanupResultView.qml"),
                          { "model": view.model, "report": view.selectedReport })
        }
    }
}
