import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The filters of the result list: the search field, the review level, the advanced pickers and the
// chips of the advanced filters in force. It edits the browser's filter members only; the browser
// reloads the rows when the filter they make changes.
ColumnLayout {
    id: panel
    required property var browser
    readonly property AppModel appModel: browser.model
    readonly property var state: browser.browserState
    spacing: 12
    enabled: !appModel.busy

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: searchRow.implicitHeight + 22
            radius: 10
            color: Colors.surface
            border.color: Colors.line
            border.width: 1
            RowLayout {
                id: searchRow
                anchors.fill: parent
                anchors.margins: 11
                Icon { symbol: "magnifyingglass"; color: Colors.secondary }
                TextField {
                    id: search
                    objectName: "results.search"
                    Layout.fillWidth: true
                    placeholderText: panel.appModel.t("search")
                    Accessible.name: panel.appModel.t("search")
                    text: panel.state.query
                    background: null
                    padding: 0
                    color: Colors.label
                    placeholderTextColor: Colors.placeholder
                    font.pixelSize: Typography.body
                    onTextEdited: panel.state.query = text
                }
                AbstractButton {
                    objectName: "results.search.clear"
                    visible: panel.state.query.length > 0
                    ToolTip.visible: hovered
                    ToolTip.text: panel.appModel.t("filter.reset")
                    contentItem: Icon { symbol: "xmark.circle.fill"; color: Colors.secondary }
                    onClicked: panel.state.query = ""
                }
            }
        }
        AbstractButton {
            objectName: "results.filters.toggle"
            contentItem: SymbolLabel {
                symbol: "slider.horizontal.3"
                text: panel.state.filtersLabel
                color: panel.state.advancedFilters ? Colors.teal : Colors.secondary
            }
            onClicked: panel.state.advancedFilters = !panel.state.advancedFilters
        }
        SecondaryButton {
            objectName: "results.filters.reset"
            visible: panel.state.activeFilterCount >= 1
            size: Typography.caption
            text: panel.appModel.t("filter.reset")
            onClicked: panel.state.resetFilters()
        }
    }

    SegmentedPicker {
        objectName: "results.filter.risk"
        Accessible.name: panel.appModel.t("ui.filter.risk")
        options: panel.state.riskOptions
        currentValue: panel.state.risk
        onActivated: (value) => panel.state.risk = value
    }

    ColumnLayout {
        visible: panel.state.advancedFilters
        spacing: 12
        Layout.fillWidth: true
        RowLayout {
            Text { text: panel.appModel.t("filter.unused"); color: Colors.label; font.pixelSize: Typography.callout }
            PopupPicker {
                objectName: "results.filter.age"
                options: panel.state.ageOptions
                currentChoice: panel.state.unusedDays
                onChosen: (value) => panel.state.unusedDays = value
            }
        }
        Text {
            visible: panel.state.unusedDays > 0
            text: panel.appModel.t("filter.unused.note")
            font.pixelSize: Typography.caption
            color: Colors.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: grid.implicitHeight + 28
            radius: 10
            color: Colors.surface
            GridLayout {
                id: grid
                anchors.fill: parent
                anchors.margins: 14
                columns: 4
                columnSpacing: 20
                rowSpacing: 12
                Text { text: panel.appModel.t("filter.category"); color: Colors.label; font.pixelSize: Typography.callout }
                PopupPicker {
                    objectName: "results.filter.category"
                    options: panel.state.categoryOptions
                    currentChoice: panel.state.category
                    onChosen: (value) => panel.state.category = value
                }
                Text { text: panel.appModel.t("filter.type"); color: Colors.label; font.pixelSize: Typography.callout }
                PopupPicker {
                    objectName: "results.filter.kind"
                    options: panel.state.kindOptions
                    currentChoice: panel.state.kind
                    onChosen: (value) => panel.state.kind = value
                }
                Text { text: panel.appModel.t("filter.size"); color: Colors.label; font.pixelSize: Typography.callout }
                PopupPicker {
                    objectName: "results.filter.size"
                    options: panel.state.sizeOptions
                    currentChoice: panel.state.minimumSize
                    onChosen: (value) => panel.state.minimumSize = value
                }
                Text { text: panel.appModel.t("filter.location"); color: Colors.label; font.pixelSize: Typography.callout }
                PopupPicker {
                    objectName: "results.filter.location"
                    options: panel.state.locationOptions
                    currentChoice: panel.state.location
                    onChosen: (value) => panel.state.location = value
                    Layout.preferredWidth: 220
                }
            }
        }
    }

    Flickable {
        objectName: "results.chips"
        visible: panel.state.chips.length > 0
        Layout.fillWidth: true
        implicitHeight: chipRow.implicitHeight
        contentWidth: chipRow.implicitWidth
        clip: true
        flickableDirection: Flickable.HorizontalFlick
        FilterChipRow {
            id: chipRow
            browserState: panel.state
            spacing: 8
            Repeater {
                model: panel.state.chips
                delegate: AbstractButton {
                    id: chip
                    required property var modelData
                    required property int index
                    objectName: "results.chip." + modelData.member
                    padding: 5
                    leftPadding: 9
                    rightPadding: 9
                    onClicked: (chip.parent as FilterChipRow).browserState.clearChip(chip.modelData.member)
                    contentItem: SymbolLabel {
                        symbol: "xmark.circle.fill"
                        text: chip.modelData.title
                        size: Typography.caption
                        color: Colors.teal
                    }
                    background: Rectangle {
                        radius: 7
                        color: Colors.faded(Colors.teal, 0.1)
                        border.color: Colors.faded(Colors.teal, 0.4)
                    }
                }
            }
        }
    }
}
