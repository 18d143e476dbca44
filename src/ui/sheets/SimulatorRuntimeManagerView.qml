import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The installed simulator runtimes as the developer tools report them, for information only: they are
// never selected or removed here; the user is sent to the tools' own settings. The list is reloaded
// only on request. Without those tools (always the case on Linux) the reload fails and says so.
Sheet {
    id: sheet
    objectName: "runtimes.sheet"
    property AppModel model
    readonly property var rows: SimulatorRuntimePresenter.rows(sheet.model ? sheet.model.insight.simulatorRuntimes : undefined)
    readonly property bool loading: sheet.model ? sheet.model.insight.loadingRuntimes : false
    readonly property string failure: sheet.model ? sheet.model.insight.runtimeInventoryError : ""
    sheetWidth: 660
    sheetPadding: 28
    columnSpacing: 20
    hasCancel: true
    onCancelAction: dismiss()
    Text {
        text: Texts.t("ui.runtime.title")
        font.pixelSize: Typography.title2
        font.weight: Font.DemiBold
        color: Colors.label
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        text: Texts.t("ui.runtime.detail")
        font.pixelSize: Typography.body
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        objectName: "runtimes.loading"
        visible: sheet.loading
        spacing: 8
        Spinner { size: 14 }
        Text {
            text: Texts.t("ui.loading.start")
            font.pixelSize: Typography.callout
            color: Colors.secondary
        }
    }
    Notice {
        objectName: "runtimes.error"
        visible: sheet.failure.length > 0
        text: Texts.t(sheet.failure)
        symbol: "info.circle"
        Layout.fillWidth: true
    }
    ScrollView {
        id: scroll
        objectName: "runtimes.list"
        visible: sheet.rows.length > 0
        clip: true
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(250, rowsColumn.implicitHeight)
        ColumnLayout {
            id: rowsColumn
            width: scroll.availableWidth
            spacing: 12
            Repeater {
                model: sheet.rows
                delegate: Rectangle {
                    id: runtime
                    required property var modelData
                    required property int index
                    objectName: "runtimes.row." + index
                    radius: 12
                    color: Colors.surface
                    border.color: Colors.line
                    border.width: 1
                    implicitHeight: rowLayout.implicitHeight + 32
                    Layout.fillWidth: true
                    Layout.rightMargin: 14
                    RowLayout {
                        id: rowLayout
                        anchors.fill: parent
                        anchors.margins: 16
                        ColumnLayout {
                            spacing: 5
                            Layout.fillWidth: true
                            Text {
                                objectName: "runtimes.row." + runtime.index + ".title"
                                text: runtime.modelData.title
                                font.pixelSize: Typography.headline
                                font.weight: Font.DemiBold
                                color: Colors.label
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "runtimes.row." + runtime.index + ".build"
                                text: runtime.modelData.build
                                font.family: Typography.monospaceFamily
                                font.pixelSize: Typography.caption
                                color: Colors.secondary
                                Layout.fillWidth: true
                            }
                        }
                        Text {
                            objectName: "runtimes.row." + runtime.index + ".size"
                            text: Format.bytes(runtime.modelData.bytes)
                            font.pixelSize: Typography.body
                            color: Colors.label
                        }
                    }
                }
            }
        }
    }
    Notice {
        text: Texts.t("ui.runtime.steps")
        symbol: "gearshape.2"
        Layout.fillWidth: true
    }
    Text {
        text: Texts.t("ui.runtime.measurement")
        font.pixelSize: Typography.caption
        color: Colors.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        SecondaryButton {
            objectName: "runtimes.retry"
            text: Texts.t("ui.retry")
            enabled: !sheet.loading
            onClicked: sheet.model.insight.refreshRuntimeInventory()
        }
        Item { Layout.fillWidth: true }
        SecondaryButton {
            objectName: "runtimes.done"
            text: Texts.t("done")
            onClicked: sheet.dismiss()
        }
        PrimaryButton {
            objectName: "runtimes.open"
            text: Texts.t("ui.runtime.open")
            onClicked: sheet.model.openXcode()
        }
    }
}
