import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The home page: the storage card with the two scan commands, then the running scan, the start-up
// panel, or the last outcome with the first-run card or the summary of this run's report.
Item {
    id: page
    required property AppModel model
    objectName: "home"
    // The folder-explorer disclosure (closed at first); it lives as long as the page.
    property alias exploreFolders: explore.expanded

    readonly property var storage: DashboardPresenter.storage(model.scan.metrics)
    readonly property string branch: DashboardPresenter.branch(model.scan.scanning, model.scan.finishingScan, model.initializing)
    readonly property var report: DashboardPresenter.report(model.results.reportSummary)
    readonly property bool scanRunning: model.scan.scanning || model.scan.finishingScan

    ScrollView {
        id: scroll
        objectName: "home.scroll"
        anchors.fill: parent
        contentWidth: availableWidth
        // The column and its padding of 28 above and below, so that the last section (the folder
        // disclosure) lies wholly inside the page when it is scrolled to the end.
        contentHeight: column.implicitHeight + 56
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: column
            width: Math.min(scroll.availableWidth, 1180) - 56
            x: (scroll.availableWidth - width) / 2
            y: 28
            spacing: 24

            PageHeading {
                title: Texts.t("welcome")
                subtitle: Texts.t("ui.home.subtitle")
                Layout.fillWidth: true
            }

            // ---- Storage card ----
            Rectangle {
                objectName: "home.storage"
                color: Colors.ink
                radius: 18
                implicitHeight: storageColumn.implicitHeight + 56
                Layout.fillWidth: true
                ColumnLayout {
                    id: storageColumn
                    anchors.fill: parent
                    anchors.margins: 28
                    spacing: 22
                    RowLayout {
                        spacing: 28
                        Layout.fillWidth: true
                        ColumnLayout {
                            spacing: 12
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            SymbolLabel {
                                symbol: "internaldrive"
                                // Spans the column, so that the column takes the card's spare width.
                                Layout.fillWidth: true
                                text: Texts.t("ui.disk.availableNow").toUpperCase()
                                size: 10
                                weight: Font.DemiBold
                                color: Qt.rgba(1, 1, 1, 0.65)
                            }
                            Text {
                                objectName: "home.available"
                                text: page.storage.available
                                font.pixelSize: 56
                                font.weight: Font.Medium
                                font.letterSpacing: -2
                                color: "white"
                            }
                            Text {
                                objectName: "home.capacity"
                                text: Texts.t("ui.disk.capacity") + " " + page.storage.capacity
                                font.pixelSize: Typography.callout
                                color: Qt.rgba(1, 1, 1, 0.65)
                            }
                            Text {
                                // The free blocks the file system keeps for the administrator, when
                                // notable: why used and available do not add up to the capacity.
                                objectName: "home.reserved"
                                visible: page.storage.reserved.length > 0
                                text: visible ? Texts.t("ui.disk.reserved").arg(page.storage.reserved) : ""
                                font.pixelSize: Typography.caption
                                color: Qt.rgba(1, 1, 1, 0.65)
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                        // The right column: the scan commands, or while a scan runs its note and the way to
                        // the results. Built afresh for each state: a layout whose children come and go
                        // can keep, in Qt 6.4, the places they had when hidden, which drew the button on top
                        // of the title and the note.
                        DashboardSection {
                            objectName: "home.scanColumn"
                            view: page.scanRunning ? "DashboardScanRunning" : "DashboardScanCommands"
                            model: page.model
                            Layout.preferredWidth: 270
                            Layout.maximumWidth: 270
                            Layout.alignment: Qt.AlignTop
                        }
                    }
                    // The capacity bar: the used share of the volume over a faint track.
                    Item {
                        objectName: "home.bar"
                        implicitHeight: 7
                        Layout.fillWidth: true
                        Accessible.ignored: true
                        Rectangle {
                            anchors.fill: parent
                            radius: 3.5
                            color: Qt.rgba(1, 1, 1, 0.15)
                        }
                        Rectangle {
                            objectName: "home.bar.fill"
                            height: parent.height
                            width: parent.width * page.storage.usedFraction
                            radius: 3.5
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: Colors.blue }
                                GradientStop { position: 1; color: Colors.coral }
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            objectName: "home.used"
                            text: Texts.t("used") + " " + page.storage.used
                            font.pixelSize: Typography.caption
                            color: Qt.rgba(1, 1, 1, 0.65)
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            text: Texts.t("ui.disk.measurement")
                            font.pixelSize: Typography.caption
                            color: Qt.rgba(1, 1, 1, 0.65)
                            elide: Text.ElideRight
                        }
                    }
                }
            }

            DashboardSection {
                objectName: "home.runtimes"
                active: true
                view: "SimulatorRuntimeSummary"
                model: page.model
                Layout.fillWidth: true
            }

            // ---- While a scan runs ----
            ScanActivityView {
                objectName: "home.scanActivity"
                visible: page.branch === "scanning"
                model: page.model
                Layout.fillWidth: true
            }
            LoadingPanel {
                objectName: "home.scanWait"
                visible: page.branch === "scanning"
                title: Texts.t("ui.scan.results.wait")
                detail: Texts.t("ui.scan.results.wait.detail")
                rows: 3
                // A paused scan draws nothing that moves, so that the window rests too.
                running: !page.model.scan.paused
                Layout.fillWidth: true
            }

            // ---- At start-up ----
            LoadingPanel {
                objectName: "home.startup"
                visible: page.branch === "startup"
                title: Texts.t("ui.loading.start")
                detail: Texts.t("ui.loading.start.detail")
                rows: 2
                Layout.fillWidth: true
            }

            // ---- Idle ----
            Rectangle {
                objectName: "home.outcome"
                visible: page.branch === "idle" && page.model.cleanup.lastOutcomeExplanation.length > 0
                radius: 12
                color: Colors.faded(Colors.blue, 0.06)
                implicitHeight: outcomeRow.implicitHeight + 28
                Layout.fillWidth: true
                RowLayout {
                    id: outcomeRow
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 12
                    Icon {
                        objectName: "home.outcome.symbol"
                        symbol: DashboardPresenter.outcomeSymbol(page.model.cleanup.lastOutcomeExplanation)
                        color: Colors.blue
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "home.outcome.text"
                        text: Texts.t(DashboardPresenter.outcomeTextKey(page.model.cleanup.lastOutcomeExplanation))
                        font.pixelSize: Typography.caption
                        color: Colors.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    SecondaryButton {
                        objectName: "home.outcome.history"
                        text: Texts.t("ui.history.open")
                        size: Typography.caption
                        onClicked: page.model.page = "history"
                    }
                }
            }

            Surface {
                objectName: "home.firstRun"
                visible: page.branch === "idle" && !page.report.present
                padding: 24
                Layout.fillWidth: true
                contentItem: RowLayout {
                    spacing: 18
                    SymbolTile {
                        symbol: "sparkles"
                        tint: Colors.mint
                        size: 48
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        Text {
                            text: Texts.t("ui.home.first.title")
                            font.pixelSize: Typography.headline
                            font.weight: Font.DemiBold
                            color: Colors.label
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Text {
                            text: Texts.t("ui.home.first.detail")
                            font.pixelSize: Typography.callout
                            color: Colors.secondary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        RowLayout {
                            spacing: 20
                            Layout.topMargin: 4
                            Repeater {
                                model: [["1.circle", "ui.home.step.scan"], ["2.circle", "ui.home.step.review"],
                                        ["3.circle", "ui.home.step.clean"]]
                                delegate: SymbolLabel {
                                    required property var modelData
                                    required property int index
                                    objectName: "home.step." + index
                                    symbol: modelData[0]
                                    text: Texts.t(modelData[1])
                                    size: Typography.caption
                                    color: Colors.teal
                                }
                            }
                        }
                    }
                }
            }

            // ---- The report of this run ----
            RowLayout {
                objectName: "home.results"
                visible: page.branch === "idle" && page.report.present
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 6
                    Text {
                        text: Texts.t("ui.home.results")
                        font.pixelSize: Typography.title3
                        font.weight: Font.DemiBold
                        color: Colors.label
                    }
                    Text {
                        objectName: "home.results.summary"
                        text: page.report.present ? page.report.summary : ""
                        font.pixelSize: Typography.caption
                        color: Colors.secondary
                    }
                }
                Item { Layout.fillWidth: true }
                SecondaryButton {
                    objectName: "home.results.open"
                    text: Texts.t("ui.results.open")
                    contentItem: SymbolLabel {
                        symbol: "arrow.right"
                        text: Texts.t("ui.results.open")
                        color: Colors.label
                    }
                    onClicked: page.model.navigate("smart")
                }
            }
            Notice {
                objectName: "home.partial"
                visible: page.branch === "idle" && page.report.present && page.report.partial
                text: Texts.t("partial.detail")
                symbol: "exclamationmark.circle"
                Layout.fillWidth: true
            }
            DashboardSection {
                objectName: "home.opportunities"
                active: page.branch === "idle" && page.report.present
                view: "SmartOpportunitiesView"
                model: page.model
                properties: ({ compact: true })
                Layout.fillWidth: true
            }
            DashboardSection {
                objectName: "home.coverage"
                active: page.branch === "idle" && page.report.present && page.report.coverage
                view: "AccessCoverageView"
                model: page.model
                Layout.fillWidth: true
            }
            Disclosure {
                id: explore
                objectName: "home.explore"
                visible: page.branch === "idle" && page.report.present
                title: Texts.t("ui.folders.explore")
                size: Typography.callout
                Layout.fillWidth: true
                // Built only while open; a closed explorer takes no height, not even the one it had
                // while open.
                DashboardSection {
                    objectName: "home.explorer"
                    active: page.exploreFolders && page.report.present
                    view: "FolderExplorer"
                    model: page.model
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                }
            }
        }
    }
}
