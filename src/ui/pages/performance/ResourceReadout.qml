import Keldrun
import QtQuick
import QtQuick.Layouts

// The six metric cards of the last resource sample; before the first sample a waiting panel, or the
// failure's text when sampling has never succeeded.
Item {
    id: readout
    required property AppModel model
    objectName: "readout"
    readonly property string mode: PerformancePresenter.readoutState(model.insight.resourceSnapshot, model.insight.resourceError)
    implicitHeight: mode === "cards" ? grid.implicitHeight : mode === "error" ? notice.implicitHeight
                                                                             : loading.implicitHeight

    Notice {
        id: notice
        objectName: "readout.error"
        visible: readout.mode === "error"
        width: readout.width
        text: Texts.t(readout.model.insight.resourceError)
        symbol: "info.circle"
    }
    LoadingPanel {
        id: loading
        objectName: "readout.loading"
        visible: readout.mode === "loading"
        width: readout.width
        title: Texts.t("performance.loading")
        rows: 0
    }
    GridLayout {
        id: grid
        objectName: "readout.cards"
        visible: readout.mode === "cards"
        width: readout.width
        columns: 3
        rowSpacing: 12
        columnSpacing: 12
        Repeater {
            model: readout.mode === "cards" ? PerformancePresenter.cards(readout.model.insight.resourceSnapshot, readout.model.scan.metrics) : []
            delegate: SummaryMetric {
                required property var modelData
                required property int index
                objectName: "readout.card." + index
                title: modelData.title
                value: modelData.value
                detail: modelData.detail
                symbol: modelData.symbol
                tint: Colors.teal
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }
        }
    }
}
