import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The cleanup opportunities of the last scan, in the model's order, in two bands: regenerable data
// first, then what needs manual review. Full on the smart page, with the simulator runtime card first;
// compact on the home page, with at most three cards and a way to the full list. Nothing is removed
// from here: a card opens its group's files, or opens them and selects the whole group.
ColumnLayout {
    id: list
    objectName: "opportunities"
    property AppModel model
    property bool compact: false
    property bool showEstimateDetail: false
    // The open impact disclosures, by group id, so that a card keeps its state while the list is
    // replaced around it.
    property var expandedIDs: ({})
    readonly property bool loading: list.model ? list.model.results.loadingOpportunities : false
    readonly property bool empty: cards.total === 0
    spacing: 18
    // A loader that places the list does not size what it loads; the list takes its width.
    width: parent ? parent.width : implicitWidth

    function review(row) {
        list.model.results.openOpportunity(row)
    }
    function selectGroup(row) {
        list.model.results.openOpportunity(row)
        list.model.results.selectCurrentOpportunity()
    }
    function setExpanded(id, expanded) {
        if ((list.expandedIDs[id] === true) === expanded) {
            return
        }
        const next = Object.assign({}, list.expandedIDs)
        if (expanded) {
            next[id] = true
        } else {
            delete next[id]
        }
        list.expandedIDs = next
    }

    OpportunityCards {
        id: cards
        model: list.model
        compact: list.compact
        // A group that left the list forgets its disclosure.
        onModelReset: {
            const kept = {}
            for (const id of cards.shownIDs()) {
                if (list.expandedIDs[id]) {
                    kept[id] = true
                }
            }
            list.expandedIDs = kept
        }
    }

    SimulatorRuntimeSummary {
        objectName: "opportunities.runtimes"
        visible: !list.compact && shows
        model: list.model
        Layout.fillWidth: true
    }
    LoadingPanel {
        objectName: "opportunities.loading"
        visible: list.loading
        title: Texts.t("ui.loading.opportunities")
        detail: Texts.t("ui.loading.opportunities.detail")
        rows: 3
        Layout.fillWidth: true
    }
    EmptyState {
        objectName: "opportunities.empty"
        visible: !list.loading && list.empty
        symbol: "checkmark.shield"
        title: Texts.t("ui.opportunities.empty")
        subtitle: Texts.t("opportunity.empty")
        Layout.alignment: Qt.AlignHCenter
    }
    ResultsOverview {
        objectName: "opportunities.overview"
        visible: !list.loading && !list.empty
        model: list.model
        Layout.fillWidth: true
    }
    RowLayout {
        objectName: "opportunities.estimate"
        visible: !list.loading && !list.empty
        spacing: 10
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        Icon {
            symbol: "info.circle"
            size: Typography.caption
            color: Colors.teal
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Text {
                text: Texts.t("ui.estimate.short")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                objectName: "opportunities.estimate.detail"
                visible: list.showEstimateDetail
                text: Texts.t("opportunity.total.note")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        SecondaryButton {
            objectName: "opportunities.estimate.toggle"
            size: Typography.caption
            text: Texts.t(list.showEstimateDetail ? "ui.less" : "ui.how.estimated")
            onClicked: list.showEstimateDetail = !list.showEstimateDetail
            Layout.alignment: Qt.AlignTop
        }
    }
    Repeater {
        model: list.loading ? null : cards
        // A positioner, not a layout: each entry is exactly as tall as its header and its card.
        delegate: Column {
            id: entry
            required property int index
            required property int row
            required property string groupID
            required property string titleKey
            required property string consequenceKey
            required property string location
            required property string displayLocation
            required property bool hidden
            required property bool shared
            required property string risk
            required property string symbol
            required property bool regenerable
            required property bool header
            required property string headerTitleKey
            required property string headerDetailKey
            required property real fraction
            required property real estimate
            required property real files
            required property string filesKey
            // The list the repeater places this entry in: the cards' model and their disclosures.
            readonly property SmartOpportunitiesView host: parent as SmartOpportunitiesView
            spacing: 18
            Layout.fillWidth: true
            Item {
                objectName: "opportunities.header." + entry.index
                visible: entry.header
                width: entry.width
                height: headerRow.implicitHeight + 8
                RowLayout {
                    id: headerRow
                    y: 8
                    width: parent.width
                    ColumnLayout {
                        spacing: 5
                        Layout.fillWidth: true
                        Text {
                            objectName: "opportunities.header." + entry.index + ".title"
                            text: Texts.t(entry.headerTitleKey)
                            font.pixelSize: Typography.headline
                            font.weight: Font.DemiBold
                            color: Colors.label
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Text {
                            text: Texts.t(entry.headerDetailKey)
                            font.pixelSize: Typography.caption
                            color: Colors.secondary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    Row {
                        spacing: 6
                        Layout.alignment: Qt.AlignBottom
                        Icon { symbol: "arrow.down"; size: Typography.caption2; color: Colors.secondary }
                        Text {
                            text: Texts.t("sort.disk")
                            font.pixelSize: Typography.caption2
                            color: Colors.secondary
                        }
                    }
                }
            }
            OpportunityCard {
                objectName: "opportunities.card." + entry.index
                model: entry.host.model
                row: entry.row
                titleKey: entry.titleKey
                consequenceKey: entry.consequenceKey
                location: entry.location
                displayLocation: entry.displayLocation
                hidden: entry.hidden
                shared: entry.shared
                risk: entry.risk
                symbol: entry.symbol
                regenerable: entry.regenerable
                fraction: entry.fraction
                estimate: entry.estimate
                files: entry.files
                filesKey: entry.filesKey
                expanded: entry.host.expandedIDs[entry.groupID] === true
                onExpandedChanged: entry.host.setExpanded(entry.groupID, expanded)
                onReview: entry.host.review(entry.row)
                onSelectGroup: entry.host.selectGroup(entry.row)
                width: entry.width
            }
        }
    }
    Button {
        id: viewAll
        objectName: "opportunities.viewAll"
        visible: list.compact && !list.loading && cards.total > 3
        padding: 16
        font.pixelSize: Typography.callout
        font.weight: Font.Medium
        Layout.fillWidth: true
        onClicked: list.model.navigate("smart")
        contentItem: RowLayout {
            Text {
                text: Texts.t("ui.opportunities.all")
                font: viewAll.font
                color: Colors.teal
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "opportunities.viewAll.count"
                text: Format.count(cards.total)
                font: viewAll.font
                color: Colors.teal
            }
            Icon { symbol: "arrow.right"; size: Typography.callout; color: Colors.teal }
        }
        background: Rectangle {
            radius: 12
            color: Colors.faded(Colors.mint, viewAll.down ? 0.16 : 0.08)
        }
    }
}
