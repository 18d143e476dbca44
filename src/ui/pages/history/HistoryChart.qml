import Keldrun
import QtCharts
import QtQuick

// The size of each scan over time: straight lines through the scans' logical bytes with a point on
// each (a smoothed curve would swing back in time between close points), dates along the bottom and
// byte figures at round values up the side.
ChartView {
    id: chart
    // HistoryPresenter.chart of the history list.
    property var data: ({})
    // Points drawn, and the byte axis' labels, as the last refill left them.
    readonly property int pointCount: points.count
    property var tickLabels: []
    // The curve and the two axes, as drawn.
    readonly property var lineSeries: line
    readonly property var byteAxis: bytes
    readonly property var dateAxis: dates
    antialiasing: true
    legend.visible: false
    backgroundColor: "transparent"
    plotAreaColor: "transparent"
    margins.top: 4
    margins.bottom: 4
    margins.left: 4
    margins.right: 4

    DateTimeAxis {
        id: dates
        objectName: "history.chart.dates"
        format: chart.data.dateFormat || "d/M"
        min: chart.data.dateMinimum || new Date(0)
        max: chart.data.dateMaximum || new Date(3600000)
        tickCount: chart.data.dateTicks || 5
        // Opaque: the chart draws translucent text fainter than the rest of the page.
        labelsColor: Colors.chartLabel
        labelsFont.pixelSize: Typography.caption2
        gridLineColor: Colors.separator
        lineVisible: false
    }
    CategoryAxis {
        id: bytes
        objectName: "history.chart.bytes"
        labelsPosition: CategoryAxis.AxisLabelsPositionOnValue
        // Opaque: the chart draws translucent text fainter than the rest of the page.
        labelsColor: Colors.chartLabel
        labelsFont.pixelSize: Typography.caption2
        gridLineColor: Colors.separator
        lineVisible: false
    }
    LineSeries {
        id: line
        objectName: "history.chart.line"
        axisX: dates
        axisY: bytes
        color: Colors.teal
        width: 2
    }
    ScatterSeries {
        id: points
        objectName: "history.chart.points"
        axisX: dates
        axisY: bytes
        color: Colors.mint
        borderColor: Colors.mint
        markerSize: 8
    }

    function refill() {
        line.clear()
        points.clear()
        chart.tickLabels = []
        // The labels list is read afresh at each access, so it is emptied from its front.
        while (bytes.count > 0)
            bytes.remove(bytes.categoriesLabels[0])
        const d = chart.data
        if (!d.points)
            return
        bytes.min = d.minimum
        bytes.max = d.maximum
        // The first label sits on the lowest tick, so its category starts just below it.
        bytes.startValue = d.minimum - (d.maximum - d.minimum) * 1e-6
        const labels = []
        for (const tick of d.ticks) {
            bytes.append(tick.label, tick.value)
            labels.push(tick.label)
        }
        chart.tickLabels = labels
        for (const p of d.points) {
            line.append(p.x, p.y)
            points.append(p.x, p.y)
        }
    }
    onDataChanged: refill()
    Component.onCompleted: refill()
}
