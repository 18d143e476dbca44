import Keldrun
import QtQuick
import QtQuick.Layouts

// Three tiles about the current analysis: regenerable data, data for the user's review, protected files.
RowLayout {
    id: overview
    required property AppModel model
    spacing: 12
    SummaryMetric {
        objectName: "overview.recreatable"
        title: Texts.t("ui.summary.recreatable")
        value: Format.bytes(overview.model.results.regenerableBytes)
        detail: Texts.t("ui.summary.recreatable.detail")
        symbol: "arrow.clockwise"
        tint: Colors.teal
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignTop
    }
    SummaryMetric {
        objectName: "overview.manual"
        title: Texts.t("ui.summary.manual")
        value: Format.bytes(overview.model.results.manualReviewBytes)
        detail: Texts.t("ui.summary.manual.detail")
        symbol: "eye"
        tint: Colors.amber
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignTop
    }
    SummaryMetric {
        objectName: "overview.protected"
        title: Texts.t("ui.summary.protected")
        value: Format.count(overview.model.results.protectedFileCount)
        detail: Texts.t("ui.summary.protected.detail")
        symbol: "lock.shield"
        tint: Colors.blue
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignTop
    }
}
