import Keldrun
import QtQuick
import QtQuick.Layouts

// Where the space of the last analysis lies, one folder level at a time from the scan roots, as the
// index of the model's report totals it. Each change of folder or report loads the new level; only
// the latest load shows.
Surface {
    id: explorer
    required property AppModel model
    objectName: "explorer"
    padding: 24

    FolderExplorerState {
        id: explorerState
        objectName: "explorer.state"
        model: explorer.model
    }

    contentItem: ColumnLayout {
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: Texts.t("folders")
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
            }
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "explorer.up"
                visible: explorerState.folder.length > 0
                text: Texts.t("up")
                onClicked: explorerState.up()
            }
            SecondaryButton {
                objectName: "explorer.all"
                visible: explorerState.folder.length > 0
                text: Texts.t("all")
                onClicked: explorerState.all()
            }
        }
        Text {
            text: Texts.t("folders.detail")
            font.pixelSize: Typography.caption
            color: Colors.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            visible: explorerState.folder.length > 0
            Layout.fillWidth: true
            TextEdit {
                objectName: "explorer.path"
                text: explorerState.folder
                readOnly: true
                selectByMouse: true
                font.pixelSize: Typography.caption
                font.family: Typography.monospaceFamily
                color: Colors.secondary
                Layout.fillWidth: true
                wrapMode: TextEdit.WrapAnywhere
            }
            SecondaryButton {
                objectName: "explorer.files"
                text: Texts.t("folder.files")
                onClicked: explorerState.showFiles()
            }
        }
        LoadingPanel {
            objectName: "explorer.loading"
            visible: explorerState.loading
            title: Texts.t("ui.loading.folders")
            rows: 3
            Layout.fillWidth: true
        }
        Text {
            objectName: "explorer.error"
            visible: explorerState.error.length > 0
            text: Texts.t(explorerState.error)
            font.pixelSize: Typography.caption
            color: "red"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        FolderExplorerRows {
            folderState: explorerState
            Layout.fillWidth: true
        }
        Text {
            text: Texts.t("folder.limit")
            font.pixelSize: Typography.caption2
            color: Colors.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
