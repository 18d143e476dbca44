import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The top block of the results browser: what is shown and the rescan button; once a report exists,
// the opportunity toolbar or the two modes of the smart page, the sort note and the filters.
ColumnLayout {
    id: header
    required property var browser
    readonly property AppModel appModel: browser.model
    readonly property var state: browser.browserState
    readonly property bool scanActive: appModel.scan.scanning || appModel.scan.finishingScan
    readonly property bool hasReport: state.hasReport
    spacing: 14

    component ModeButton: AbstractButton {
        id: mode
        required property AppModel appModel
        property string key
        property string symbol
        property bool selected: false
        enabled: !mode.appModel.busy
        padding: 9
        leftPadding: 14
        rightPadding: 14
        Accessible.role: Accessible.Button
        Accessible.checked: selected
        contentItem: SymbolLabel {
            symbol: mode.symbol
            text: mode.appModel.t(mode.key)
            size: 12
            weight: mode.selected ? Font.DemiBold : Font.Normal
            color: mode.selected ? Colors.teal : Colors.secondary
        }
        background: Rectangle {
            radius: 10
            color: mode.selected ? Colors.faded(Colors.mint, 0.12) : "transparent"
        }
    }

    RowLayout {
        Layout.fillWidth: true
        PageHeading {
            objectName: "results.heading"
            compact: true
            title: header.state.title
            subtitle: header.state.subtitle
            Layout.fillWidth: true
        }
        Item { Layout.minimumWidth: 16 }
        SecondaryButton {
            id: rescan
            objectName: "results.rescan"
            visible: !header.scanActive
            enabled: !header.appModel.busy
            text: header.appModel.t(header.hasReport ? "analyze.again" : "analyze")
            contentItem: SymbolLabel {
                objectName: "results.rescan.label"
                symbol: "arrow.clockwise"
                text: rescan.text
                color: rescan.enabled ? Colors.label : Colors.tertiary
            }
            onClicked: header.appModel.scan.startScan()
        }
    }

    ColumnLayout {
        visible: header.hasReport && !header.scanActive
        spacing: 14
        Layout.fillWidth: true

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            // The opportunity toolbar.
            SecondaryButton {
                objectName: "results.opportunity.back"
                visible: header.state.hasOpportunity
                enabled: !header.appModel.busy
                size: Typography.caption
                text: "\u2039 " + header.appModel.t("guided.suggestions")
                onClicked: {
                    header.appModel.results.clearOpportunityFilter()
                    header.state.showSuggestions = true
                }
            }
            SecondaryButton {
                id: impactButton
                objectName: "results.opportunity.impact"
                visible: header.state.hasOpportunity
                size: Typography.caption
                text: header.appModel.t("ui.opportunity.impact.short")
                Accessible.name: header.appModel.t("ui.opportunity.impact")
                ToolTip.visible: hovered
                ToolTip.text: header.appModel.t("ui.opportunity.impact")
                onClicked: header.state.showGroupImpact = !header.state.showGroupImpact
                Popover {
                    objectName: "results.opportunity.impactPopover"
                    y: impactButton.height + 6
                    width: 390
                    padding: 22
                    visible: header.state.showGroupImpact
                    onClosed: header.state.showGroupImpact = false
                    contentItem: Text {
                        text: header.state.impactText
                        font.pixelSize: Typography.callout
                        color: Colors.label
                        wrapMode: Text.Wrap
                    }
                }
            }
            SecondaryButton {
                objectName: "results.opportunity.select"
                visible: header.state.hasOpportunity
                enabled: !header.appModel.busy && !header.appModel.results.loadingResults
                text: header.state.selectGroupLabel
                onClicked: header.appModel.results.selectCurrentOpportunity()
            }

            // The two modes of the smart page.
            ModeButton {
                objectName: "results.mode.suggestions"
                appModel: header.appModel
                visible: !header.state.hasOpportunity && header.appModel.page === "smart"
                key: "guided.suggestions"
                symbol: "sparkles"
                selected: header.state.guided
                onClicked: {
                    header.appModel.results.clearOpportunityFilter()
                    header.state.resetFilters()
                    header.state.showSuggestions = true
                }
            }
            ModeButton {
                objectName: "results.mode.explore"
                appModel: header.appModel
                visible: !header.state.hasOpportunity && header.appModel.page === "smart"
                key: "guided.explore"
                symbol: "list.bullet"
                selected: !header.state.guided
                onClicked: header.state.showSuggestions = false
            }

            Item { Layout.fillWidth: true }
            SymbolLabel {
                objectName: "results.sortNote"
                visible: !header.state.guided
                symbol: "arrow.down"
                text: header.appModel.t("sort.disk")
                size: Typography.caption
            }
        }

        ResultsFilters {
            visible: !header.state.guided
            browser: header.browser
            Layout.fillWidth: true
        }
    }
}
