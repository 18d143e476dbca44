import Keldrun
import QtQuick
import QtQuick.Layouts

// The tray's small window: the available space, the CPU share and the memory in use, the buttons
// that bring up the main window (on the performance or security page if asked) and Quit.
Rectangle {
    id: view
    required property AppModel model
    // The tray item: openMain(page) and quit().
    required property var extra
    objectName: "menubar"
    // Tests shorten the wait between samples.
    property int sampleInterval: 5000
    property bool sampling: true
    readonly property var figures: PerformancePresenter.tray(model.scan.metrics, model.insight.resourceSnapshot)
    color: Colors.canvas
    implicitWidth: 330
    implicitHeight: column.implicitHeight + 40

    // Every appearance refreshes the capacity once; the CPU and memory figures follow every sample.
    onSamplingChanged: if (sampling) view.model.scan.refreshMetrics()
    Component.onCompleted: if (sampling) view.model.scan.refreshMetrics()

    ResourceSampler {
        objectName: "menubar.sampler"
        model: view.model
        includeProcesses: false
        interval: view.sampleInterval
        active: view.sampling
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: view.width - 40
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            KeldrunMark {
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                Accessible.ignored: true
            }
            Text {
                text: "Keldrun"
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "0.6"
                font.pixelSize: Typography.caption
                color: Colors.secondary
            }
        }
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 4
                Text {
                    text: Texts.t("available")
                    font.pixelSize: Typography.caption
                    color: Colors.secondary
                }
                Text {
                    objectName: "menubar.available"
                    text: view.figures.available
                    font.pixelSize: Typography.title2
                    color: Colors.label
                }
            }
            Item { Layout.fillWidth: true }
            ColumnLayout {
                spacing: 5
                Text {
                    objectName: "menubar.cpu"
                    text: view.figures.cpu
                    font.pixelSize: Typography.caption
                    color: Colors.label
                    Layout.alignment: Qt.AlignRight
                }
                Text {
                    objectName: "menubar.memory"
                    text: view.figures.memory
                    font.pixelSize: Typography.caption
                    color: Colors.label
                    Layout.alignment: Qt.AlignRight
                }
            }
        }
        Rectangle { implicitHeight: 1; color: Colors.separator; Layout.fillWidth: true }
        SecondaryButton {
            objectName: "menubar.open"
            text: Texts.t("menu.open")
            Layout.fillWidth: true
            onClicked: view.extra.openMain("")
        }
        SecondaryButton {
            objectName: "menubar.performance"
            text: Texts.t("performance.title")
            Layout.fillWidth: true
            onClicked: view.extra.openMain("performance")
        }
        SecondaryButton {
            objectName: "menubar.security"
            text: Texts.t("security.title")
            Layout.fillWidth: true
            onClicked: view.extra.openMain("security")
        }
        Rectangle { implicitHeight: 1; color: Colors.separator; Layout.fillWidth: true }
        SecondaryButton {
            objectName: "menubar.quit"
            text: Texts.t("menu.quit")
            Layout.fillWidth: true
            onClicked: view.extra.quit()
        }
    }
}
