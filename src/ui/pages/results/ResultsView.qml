import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The results browser: the page of the smart, large and duplicates pages. One column: the header,
// then the scan activity, the start-up or empty state, or the result list above the selection bar.
// It keeps the rows loaded for its filter (the browser state says when that filter changed) and
// presents the file detail, cleanup confirmation, selection guide and scan issues sheets.
Item {
    id: view
    objectName: "results.view"
    required property AppModel model
    property alias browserState: browserState
    property alias rows: rows
    // The record shown in the file detail sheet, as it was when its row was opened; null when closed.
    property var detail: null
    property bool confirm: false
    property bool chooseCleanup: false
    property bool showIssues: false

    readonly property bool hasReport: browserState.hasReport
    readonly property bool scanActive: model.scan.scanning || model.scan.finishingScan

    // The details of the file with this path on the current page; nothing for a file it no longer holds.
    function showDetail(path) {
        const record = rows.detailOfFile(path)
        if ("path" in record)
            detail = record
    }

    // The dry-run setting as it was before the selection bar chose this cleanup's mode: the
    // confirmation says when the choice also changed the setting for later cleanups.
    property bool dryRunSetting: false
    function prepareCleanup(simulation) {
        dryRunSetting = model.settings.dryRun
        model.settings.dryRun = simulation
        if (browserState.hasSelectableSelection)
            confirm = true
        else
            chooseCleanup = true
    }

    ResultsBrowserState {
        id: browserState
        model: view.model
        onReloadRequested: (filter) => view.model.results.refreshResults(0, filter, true)
        onScrollToTop: {
            list.positionViewAtBeginning()
            view.scrollPending = true
        }
    }
    // The list's header changes height while a load runs (the loading panel, then the count line), so
    // the list goes back to its top once more when the new rows are in.
    property bool scrollPending: false
    Connections {
        target: view.model.results
        function onLoadingResultsChanged() {
            if (!view.model.results.loadingResults && view.scrollPending) {
                view.scrollPending = false
                view.scrollToTopLater()
            }
        }
    }
    // Takes the list back to its top once what changes in this turn of the event loop is laid out.
    function scrollToTopLater() {
        Qt.callLater(list.positionViewAtBeginning) // qmllint disable type
    }
    ResultsViewRows {
        id: rows
        model: view.model
    }

    Component.onCompleted: {
        browserState.pageShown()
    }
    Component.onDestruction: {
        browserState.pageHidden()
        view.model.results.cancelResultsLoading()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ResultsHeader {
            browser: view
            Layout.fillWidth: true
            Layout.margins: 20
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.separator }

        // A scan is running or finishing: its live card, even over an older report.
        ScrollView {
            visible: view.scanActive
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 20
                ScanActivityView {
                    model: view.model
                    Layout.fillWidth: true
                    Layout.margins: 24
                    Layout.bottomMargin: 0
                }
                LoadingPanel {
                    objectName: "results.scanWait"
                    title: view.model.t("ui.scan.results.wait")
                    detail: view.model.t("ui.scan.results.wait.detail")
                    rows: 4
                    // A paused scan draws nothing that moves, so that the window rests too.
                    running: !view.model.scan.paused
                    Layout.fillWidth: true
                    Layout.margins: 24
                    Layout.topMargin: 0
                }
            }
        }

        ColumnLayout {
            visible: !view.scanActive && !view.hasReport && view.model.initializing
            Layout.fillWidth: true
            Layout.fillHeight: true
            LoadingPanel {
                objectName: "results.starting"
                title: view.model.t("ui.loading.start")
                rows: 4
                Layout.fillWidth: true
                Layout.margins: 24
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            objectName: "results.empty"
            visible: !view.scanActive && !view.hasReport && !view.model.initializing
            Layout.fillWidth: true
            Layout.fillHeight: true
            Item { Layout.fillHeight: true }
            EmptyState {
                objectName: "results.empty.state"
                symbol: "sparkles"
                title: view.model.t("scan.empty")
                subtitle: view.model.t("ui.results.empty.detail")
                Layout.fillWidth: true
            }
            PrimaryButton {
                objectName: "results.empty.analyze"
                text: view.model.t("analyze")
                enabled: !view.model.busy
                Layout.alignment: Qt.AlignHCenter
                onClicked: view.model.scan.startScan()
            }
            Item { Layout.fillHeight: true }
        }

        ResultsList {
            id: list
            objectName: "results.list"
            browser: view
            appModel: view.model
            browserState: view.browserState
            rows: view.rows
            onIssuesRequested: view.showIssues = true
            onScrollToTopRequested: view.scrollToTopLater()
            visible: !view.scanActive && view.hasReport
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            clip: true
            leftMargin: 24
            rightMargin: 24
            topMargin: 24
            bottomMargin: 24
            spacing: 0
            // Rows are built afresh for each page, never recycled, so that no row carries anything
            // of the record it showed before into the next page.
            reuseItems: false
            cacheBuffer: 800
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            listShown: !view.browserState.guided && !view.model.results.loadingResults
                       && view.model.results.resultLoadError.length === 0
            model: listShown ? rows : null
            header: listHeader
            delegate: ResultRow {
                browser: (ListView.view as ResultsList).browser
                width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
            }
        }

        Rectangle {
            visible: !view.scanActive && view.hasReport
            Layout.fillWidth: true
            implicitHeight: 1
            color: Colors.separator
        }
        Rectangle {
            visible: !view.scanActive && view.hasReport
            Layout.fillWidth: true
            implicitHeight: selectionBar.implicitHeight + 40
            color: Colors.surface
            ResultsSelectionBar {
                id: selectionBar
                browser: view
                anchors.fill: parent
                anchors.margins: 20
            }
        }
    }

    Component {
        id: listHeader
        ColumnLayout {
            id: head
            // The list that shows this header, with what it reads of the page.
            readonly property ResultsList host: ListView.view as ResultsList
            readonly property AppModel appModel: host.appModel
            readonly property ResultsBrowserState browserState: host.browserState
            width: host.width - host.leftMargin - host.rightMargin
            spacing: 0
            // The header changes height with the state of the page (loading, guided mode, the limit
            // notice), which happens with a new filter or page: the list then starts at its top.
            onImplicitHeightChanged: head.host.scrollToTopRequested()

            Notice {
                objectName: "results.limitNotice"
                visible: head.appModel.results.selectionLimited
                text: head.appModel.t("selection.limit")
                Layout.fillWidth: true
                Layout.bottomMargin: 16
            }

            // Guided mode: the coverage strip and the cleanup suggestions.
            ColumnLayout {
                objectName: "results.coverage"
                visible: head.browserState.guided && head.browserState.hasReport
                spacing: 10
                Layout.fillWidth: true
                Layout.bottomMargin: 18
                RowLayout {
                    Layout.fillWidth: true
                    SymbolLabel {
                        symbol: "checkmark.circle"
                        text: head.browserState.coverageText
                        size: Typography.caption
                    }
                    SymbolLabel {
                        visible: head.browserState.partialReport
                        symbol: "exclamationmark.circle"
                        text: head.appModel.t("partial")
                        size: Typography.caption
                        color: Colors.amber
                    }
                    Item { Layout.fillWidth: true }
                    SecondaryButton {
                        objectName: "results.coverage.toggle"
                        size: Typography.caption
                        text: head.appModel.t("ui.coverage")
                        onClicked: head.browserState.showCoverage = !head.browserState.showCoverage
                    }
                }
                Loader {
                    objectName: "results.coverage.card"
                    active: head.browserState.showCoverage && head.browserState.hasReport
                    // An inactive Loader keeps the height of the item it held: only a loaded card
                    // takes a place (and a spacing) in the column.
                    visible: active && item !== null
                    Layout.fillWidth: true
                    Component.onCompleted: setSource(Qt.resolvedUrl("AccessCoverageView.qml"),
                                                     { "model": head.appModel })
                }
                SecondaryButton {
                    objectName: "results.coverage.issues"
                    visible: head.browserState.showCoverage && head.browserState.reportHasIssues
                    size: Typography.caption
                    text: head.appModel.t("issues")
                    onClicked: head.host.issuesRequested()
                }
            }
            Loader {
                objectName: "results.suggestions"
                active: head.browserState.guided
                // Once guided mode ends the inactive Loader would keep the list's height above the
                // files: it takes a place only while it holds the list.
                visible: active && item !== null
                Layout.fillWidth: true
                Component.onCompleted: setSource(Qt.resolvedUrl("SmartOpportunitiesView.qml"),
                                                 { "model": head.appModel, "compact": false })
            }

            // The files: a running group selection, then the list's loading, error or count line.
            OperationProgressView {
                objectName: "results.groupSelection"
                visible: !head.browserState.guided && head.appModel.results.selectingGroup && head.browserState.hasOpportunity
                title: head.appModel.t(head.appModel.results.cancellingSelection ? "ui.stopping" : "ui.loading.selection")
                detail: head.appModel.t("ui.selection.detail")
                completed: head.appModel.results.groupSelectionProgress
                total: head.browserState.opportunityFiles
                cancelDisabled: head.appModel.results.cancellingSelection
                onCancel: head.appModel.results.cancelGroupSelection()
                Layout.fillWidth: true
                Layout.bottomMargin: 18
            }
            LoadingPanel {
                objectName: "results.loading"
                visible: !head.browserState.guided && head.appModel.results.loadingResults
                title: head.appModel.t("ui.loading.results")
                detail: head.appModel.t("ui.loading.results.detail")
                rows: 5
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "results.error"
                visible: !head.browserState.guided && !head.appModel.results.loadingResults
                         && head.appModel.results.resultLoadError.length > 0
                Layout.fillWidth: true
                EmptyState {
                    objectName: "results.error.message"
                    symbol: "exclamationmark.triangle"
                    title: head.appModel.t("ui.results.error")
                    subtitle: head.appModel.t(head.appModel.results.resultLoadError)
                    Layout.alignment: Qt.AlignHCenter
                }
                SecondaryButton {
                    objectName: "results.error.retry"
                    text: head.appModel.t("ui.retry")
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: head.appModel.results.loadResultsPage(0)
                }
            }
            ColumnLayout {
                visible: head.host.listShown
                spacing: 0
                Layout.fillWidth: true
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    Text {
                        objectName: "results.count"
                        text: head.browserState.countLine
                        font.pixelSize: Typography.callout
                        font.weight: Font.DemiBold
                        color: Colors.label
                    }
                    Item { Layout.fillWidth: true }
                    SecondaryButton {
                        objectName: "results.count.coverage"
                        visible: head.browserState.reportHasIssues
                        size: Typography.caption
                        text: head.appModel.t("ui.coverage")
                        onClicked: head.host.issuesRequested()
                    }
                }
                Rectangle {
                    objectName: "results.columns"
                    visible: head.host.rows.count > 0
                    Layout.fillWidth: true
                    implicitHeight: headings.implicitHeight + 24
                    radius: 8
                    color: Colors.surface
                    RowLayout {
                        id: headings
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        component Heading: Text {
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: Colors.secondary
                        }
                        Item { Layout.preferredWidth: 22 + 12 + 20 }
                        Heading { text: head.appModel.t("ui.column.file"); Layout.fillWidth: true }
                        Heading { text: head.appModel.t("ui.column.review"); Layout.preferredWidth: 142 }
                        Heading {
                            text: "\u2193 " + head.appModel.t("ui.column.size")
                            horizontalAlignment: Text.AlignRight
                            Layout.preferredWidth: 88
                        }
                        Heading {
                            text: head.appModel.t("ui.column.date")
                            horizontalAlignment: Text.AlignRight
                            Layout.preferredWidth: 78
                        }
                        Item { Layout.preferredWidth: 22 }
                    }
                }
                ColumnLayout {
                    objectName: "results.noMatches"
                    visible: head.host.rows.count === 0
                    Layout.fillWidth: true
                    EmptyState {
                        objectName: "results.noMatches.state"
                        symbol: head.browserState.emptySymbol
                        title: head.browserState.emptyTitle
                        subtitle: head.browserState.emptyDetail
                        Layout.alignment: Qt.AlignHCenter
                    }
                    SecondaryButton {
                        objectName: "results.noMatches.reset"
                        visible: head.browserState.activeFilterCount >= 1
                        text: head.appModel.t("filter.reset")
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: head.browserState.resetFilters()
                    }
                }
            }
        }
    }

    // The sheets of the page.
    SheetPresenter {
        objectName: "results.detailPresenter"
        shown: view.detail !== null
        onShownChanged: if (shown) setSource(Qt.resolvedUrl("FileDetailView.qml"),
                                             { "model": view.model, "record": view.detail })
        onClosed: view.detail = null
    }
    SheetPresenter {
        shown: view.confirm
        onShownChanged: if (shown) setSource(Qt.resolvedUrl("CleanupConfirmation.qml"),
                                             { "model": view.model, "settingBefore": view.dryRunSetting })
        onClosed: view.confirm = false
    }
    SheetPresenter {
        shown: view.chooseCleanup
        onShownChanged: if (shown) setSource(Qt.resolvedUrl("CleanupSelectionGuide.qml"), { "model": view.model })
        onClosed: view.chooseCleanup = false
    }
    SheetPresenter {
        shown: view.showIssues
        onShownChanged: if (shown) setSource(Qt.resolvedUrl("ScanIssuesView.qml"),
                                             { "issues": ScanIssuesPresenter.reportRows(view.model.results) })
        onClosed: view.showIssues = false
    }
}
