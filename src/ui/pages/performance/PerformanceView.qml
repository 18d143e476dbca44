import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Live figures of the machine, the user's busiest processes, a review plan drawn from the figures and
// shortcuts into the desktop's own tools. It changes nothing on the system; while it is shown it
// samples every 5 seconds.
Item {
    id: page
    required property AppModel model
    objectName: "performance"
    // Tests shorten the wait between samples.
    property int sampleInterval: 5000

    // The insight area's busiest processes with this page's texts.
    ProcessRows {
        id: processRows
        model: page.model
    }

    ResourceSampler {
        id: sampler
        objectName: "performance.sampler"
        model: page.model
        includeProcesses: true
        interval: page.sampleInterval
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            width: Math.min(scroll.availableWidth, 1120) - 56
            x: (scroll.availableWidth - width) / 2
            y: 28
            spacing: 22

            PageHeading {
                title: Texts.t("performance.title")
                subtitle: Texts.t("performance.detail")
                Layout.fillWidth: true
            }

            ResourceReadout {
                model: page.model
                Layout.fillWidth: true
            }

            // ---- Processes ----
            Surface {
                objectName: "performance.processes"
                padding: 24
                Layout.fillWidth: true
                contentItem: ColumnLayout {
                    spacing: 14
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: Texts.t("performance.processes")
                            font.pixelSize: Typography.headline
                            font.weight: Font.DemiBold
                            color: Colors.label
                        }
                        Item { Layout.fillWidth: true }
                        SecondaryButton {
                            objectName: "performance.processes.activity"
                            text: Texts.t("performance.activity")
                            onClicked: page.model.openSystemTool("com.apple.ActivityMonitor")
                        }
                    }
                    Text {
                        objectName: "performance.processes.error"
                        visible: page.model.insight.processInventoryError.length > 0
                        text: Texts.t(page.model.insight.processInventoryError)
                        font.pixelSize: Typography.caption
                        color: Colors.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: processRows
                        delegate: ProcessRow {
                            Layout.fillWidth: true
                        }
                    }
                    Text {
                        text: Texts.t("performance.processes.note")
                        font.pixelSize: Typography.caption
                        color: Colors.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            // ---- Review plan ----
            Surface {
                objectName: "performance.plan"
                padding: 24
                Layout.fillWidth: true
                contentItem: ColumnLayout {
                    spacing: 14
                    Text {
                        text: Texts.t("performance.plan")
                        font.pixelSize: Typography.headline
                        font.weight: Font.DemiBold
                        color: Colors.secondary
                    }
                    Repeater {
                        model: PerformancePresenter.plan(page.model.insight.resourceSnapshot, page.model.scan.metrics)
                        delegate: SymbolLabel {
                            required property var modelData
                            required property int index
                            objectName: "performance.plan." + index
                            property string key: modelData.key
                            symbol: modelData.symbol
                            text: Texts.t(modelData.key)
                            size: Typography.callout
                            color: Colors.secondary
                            wrap: true
                            Layout.fillWidth: true
                        }
                    }
                }
            }

            // ---- Shortcuts into the desktop's tools ----
            GridLayout {
                objectName: "performance.tools"
                columns: 2
                rowSpacing: 14
                columnSpacing: 14
                Layout.fillWidth: true
                Repeater {
                    // The settings program stands for the storage, startup, update and power panes.
                    model: [
                        { key: "performance.activity", symbol: "waveform.path.ecg", action: () => page.model.openSystemTool("com.apple.ActivityMonitor") },
                        { key: "performance.storage", symbol: "internaldrive", action: () => page.model.openSettings(false) },
                        { key: "performance.login", symbol: "power", action: () => page.model.openSettings(false) },
                        { key: "performance.updates", symbol: "arrow.triangle.2.circlepath", action: () => page.model.openSettings(false) },
                        { key: "performance.energy", symbol: "bolt", action: () => page.model.openSettings(false) },
                        { key: "performance.diskUtility", symbol: "stethoscope", action: () => page.model.openSystemTool("com.apple.DiskUtility") }
                    ]
                    delegate: AbstractButton {
                        id: tool
                        required property var modelData
                        required property int index
                        objectName: "performance.tool." + index
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Accessible.name: Texts.t(modelData.key)
                        onClicked: modelData.action()
                        padding: 20
                        background: Rectangle {
                            radius: 12
                            color: tool.down ? Colors.quaternaryFill : Colors.surface
                        }
                        contentItem: RowLayout {
                            spacing: 10
                            Icon {
                                symbol: tool.modelData.symbol
                                color: Colors.teal
                                size: 15
                                Accessible.ignored: true
                            }
                            Text {
                                text: Texts.t(tool.modelData.key)
                                font.pixelSize: Typography.body
                                color: Colors.label
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Icon {
                                symbol: "arrow.up.right"
                                color: Colors.secondary
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }

            Notice {
                text: Texts.t("performance.scope")
                symbol: "info.circle"
                Layout.fillWidth: true
            }
            Item { implicitHeight: 6 }
        }
    }
}
