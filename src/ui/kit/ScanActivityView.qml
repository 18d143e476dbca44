import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The live card of a running scan: state, pause or resume and cancel while the walk runs, the figures
// read so far, the time since the start and the folder being read.
Surface {
    id: card
    required property AppModel model
    readonly property bool paused: model.scan.paused
    readonly property var progress: model.scan.progress
    readonly property bool hasStart: model.scan.scanStartedAt !== undefined && model.scan.scanStartedAt !== null
                                     && !isNaN(model.scan.scanStartedAt.getTime())
    property double now: Date.now()
    padding: 24

    Timer {
        interval: 1000
        repeat: true
        running: card.hasStart && card.visible
        onTriggered: card.now = Date.now()
    }

    // The content is built while the card is shown: a layout that Qt 6.4 arranged while hidden keeps
    // the places of that moment and ignores the buttons that appear with the scan, which then sit on
    // top of the title. Built on showing, it arranges what is really there.
    contentItem: ScanActivityLoader {
        scan: card.model.scan
        paused: card.paused
        scanProgress: card.progress
        hasStart: card.hasStart
        now: card.now
        active: card.visible
        sourceComponent: content
    }

    Component {
        id: content
    ColumnLayout {
        id: body
        // The loader that built this content, with the card's figures.
        readonly property ScanActivityLoader host: parent as ScanActivityLoader
        spacing: 20
        RowLayout {
            spacing: 14
            Layout.fillWidth: true
            SymbolTile {
                visible: body.host.paused
                symbol: "pause.fill"
                tint: Colors.mint
                size: 42
            }
            Item {
                visible: !body.host.paused
                implicitWidth: 42
                implicitHeight: 42
                Spinner { anchors.centerIn: parent; size: 32; running: !body.host.paused }
            }
            ColumnLayout {
                spacing: 5
                Layout.fillWidth: true
                Text {
                    objectName: "scan.title"
                    text: Texts.t(ActivityPresenter.scanTitleKey(body.host.scan.finishingScan, body.host.scan.cancellingScan, body.host.paused,
                                                          body.host.scan.scanCannotStop))
                    font.pixelSize: Typography.title3
                    font.weight: Font.DemiBold
                    color: Colors.label
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "scan.detail"
                    text: Texts.t(ActivityPresenter.scanDetailKey(body.host.scan.finishingScan, body.host.scan.cancellingScan, body.host.paused,
                                                           body.host.scan.scanCannotStop))
                    font.pixelSize: Typography.callout
                    color: Colors.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Item { Layout.minimumWidth: 12; Layout.fillWidth: true }
            SecondaryButton {
                objectName: "scan.pause"
                visible: ActivityPresenter.scanButtonsShown(body.host.scan.scanning, body.host.scan.cancellingScan)
                enabled: ActivityPresenter.scanButtonsEnabled(body.host.scan.scanning, body.host.scan.cancellingScan)
                text: Texts.t(body.host.paused ? "resume" : "pause")
                onClicked: body.host.scan.togglePause()
            }
            SecondaryButton {
                objectName: "scan.cancel"
                visible: ActivityPresenter.scanButtonsShown(body.host.scan.scanning, body.host.scan.cancellingScan)
                enabled: ActivityPresenter.scanButtonsEnabled(body.host.scan.scanning, body.host.scan.cancellingScan)
                text: Texts.t("cancel")
                onClicked: body.host.scan.cancelScan()
            }
        }
        Rectangle {
            visible: body.host.paused
            height: 4
            radius: 2
            color: Colors.line
            Layout.fillWidth: true
        }
        ProgressBar {
            visible: !body.host.paused
            indeterminate: true
            palette.dark: Colors.teal
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 28
            Layout.fillWidth: true
            SymbolLabel {
                objectName: "scan.examined"
                symbol: "doc.text.magnifyingglass"
                text: Texts.count(body.host.scanProgress.visited || 0, "ui.scan.examined")
                size: Typography.caption
                Layout.fillWidth: false
            }
            SymbolLabel {
                objectName: "scan.read"
                symbol: "internaldrive"
                text: Format.bytes(body.host.scanProgress.bytes || 0) + " " + Texts.t("ui.scan.read")
                size: Typography.caption
                Layout.fillWidth: false
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "scan.elapsed"
                visible: body.host.hasStart
                text: body.host.hasStart ? Format.elapsed((body.host.now - body.host.scan.scanStartedAt.getTime()) / 1000) : ""
                font.pixelSize: Typography.caption
                color: Colors.secondary
                Accessible.name: Texts.t("ui.scan.elapsed")
            }
        }
        Text {
            text: Texts.t("ui.scan.logical.note")
            font.pixelSize: Typography.caption2
            color: Colors.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        SymbolLabel {
            id: folderLine
            objectName: "scan.folder"
            visible: (body.host.scanProgress.currentFolder || "").length > 0
            symbol: "folder"
            text: body.host.scanProgress.currentFolder || ""
            size: Typography.caption
            elide: Text.ElideMiddle
            Layout.fillWidth: true
            HoverHandler { id: folderHover }
            ToolTip.visible: folderHover.hovered
            ToolTip.text: body.host.scanProgress.currentFolder || ""
            ToolTip.delay: 600
        }
    }
    }
}
