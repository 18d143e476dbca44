import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings page: every setting of the program in one column. Each control is bound to the
// model, which stores what it is given; the only state of the page is the confirmation of the
// catalog's deletion.
UtilityPage {
    id: view
    required property AppModel model
    property bool clearIndex: false
    objectName: "settings.page"
    maximumWidth: 1000


    // The catalog's size is measured each time the page is shown; the model ignores the request
    // while a measurement runs.
    Component.onCompleted: view.model.scan.requestCacheSize()

    PageHeading {
        title: Texts.t("settings.title")
        subtitle: SettingsPresenter.subtitle
        Layout.fillWidth: true
    }

    // ---- Integration with the desktop ----
    Surface {
        padding: 24
        Layout.fillWidth: true
        contentItem: ColumnLayout {
            spacing: 16
            Text {
                text: Texts.t("settings.integration")
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
            }
            SettingsSwitch {
                objectName: "settings.menuBar"
                text: Texts.t("settings.menuBar")
                checked: view.model.settings.menuBarEnabled
                onToggled: (wanted) => view.model.settings.menuBarEnabled = wanted
            }
            SettingsSwitch {
                objectName: "settings.login"
                text: Texts.t("settings.login")
                checked: view.model.settings.loginEnabled
                // The model registers the entry and reads the status back, which the switch shows.
                onToggled: (wanted) => view.model.settings.setLoginEnabled(wanted)
            }
            Notice {
                objectName: "settings.login.approval"
                visible: view.model.settings.loginNeedsApproval
                text: Texts.t("settings.login.approval")
                symbol: "info.circle"
                Layout.fillWidth: true
            }
            SecondaryButton {
                objectName: "settings.login.items"
                visible: view.model.settings.loginNeedsApproval
                text: Texts.t("performance.login")
                onClicked: view.model.openSettings(false)
            }
        }
    }

    // ---- Discovery and results ----
    Surface {
        padding: 24
        Layout.fillWidth: true
        contentItem: ModelColumnLayout {
            model: view.model
            spacing: 16
            Text {
                text: Texts.t("settings.discovery")
                font.pixelSize: Typography.headline
                font.weight: Font.DemiBold
                color: Colors.label
            }
            CheckBox {
                objectName: "settings.hidden"
                text: Texts.t("settings.hidden")
                checked: view.model.settings.showHiddenResults
                onToggled: {
                    view.model.settings.showHiddenResults = checked
                    checked = Qt.binding(() => view.model.settings.showHiddenResults)
                }
                font.pixelSize: Typography.body
            }
            SettingsPicker {
                objectName: "settings.large"
                label: Texts.t("settings.large.minimum")
                options: SettingsPresenter.largeFile()
                currentChoice: view.model.settings.largeFileMinimumMB
                onChosen: (value) => view.model.settings.largeFileMinimumMB = value
            }
            SettingsPicker {
                objectName: "settings.unused"
                label: Texts.t("settings.unused")
                options: SettingsPresenter.unusedDays()
                currentChoice: view.model.settings.unusedDays
                onChosen: (value) => view.model.settings.unusedDays = value
            }
            Text {
                text: Texts.t("filter.unused.note")
                font.pixelSize: Typography.caption
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Rectangle { color: Colors.separator; implicitHeight: 1; Layout.fillWidth: true }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: Texts.t("settings.exclusions")
                    font.pixelSize: Typography.headline
                    font.weight: Font.DemiBold
                    color: Colors.label
                    Layout.fillWidth: true
                }
                SecondaryButton {
                    objectName: "settings.exclusions.add"
                    text: Texts.t("settings.exclusions.add")
                    enabled: !view.model.busy
                    onClicked: view.model.scan.chooseFolders(false, true)
                }
            }
            Repeater {
                model: view.model.settings.excludedFolderPaths
                delegate: ExcludedFolderRow {}
            }
        }
    }

    // ---- Simulation, language and appearance ----
    Surface {
        padding: 24
        Layout.fillWidth: true
        contentItem: ColumnLayout {
            spacing: 20
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 5
                    Layout.fillWidth: true
                    Text {
                        text: Texts.t("dryrun")
                        font.pixelSize: Typography.headline
                        font.weight: Font.DemiBold
                        color: Colors.label
                    }
                    Text {
                        text: Texts.t("dryrun.detail")
                        font.pixelSize: Typography.caption
                        color: Colors.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                ToggleSwitch {
                    objectName: "settings.dryRun"
                    checked: view.model.settings.dryRun
                    enabled: !view.model.busy
                    onToggled: {
                        view.model.settings.dryRun = checked
                        checked = Qt.binding(() => view.model.settings.dryRun)
                    }
                    Accessible.name: Texts.t("dryrun")
                }
            }
            Rectangle { color: Colors.separator; implicitHeight: 1; Layout.fillWidth: true }
            SettingsPicker {
                objectName: "settings.language"
                label: Texts.t("language")
                options: SettingsPresenter.languages()
                currentChoice: view.model.settings.language
                onChosen: (value) => view.model.settings.language = value
                Layout.maximumWidth: 360
            }
            SettingsPicker {
                objectName: "settings.appearance"
                label: Texts.t("appearance")
                options: SettingsPresenter.appearances()
                currentChoice: view.model.settings.appearance
                onChosen: (value) => view.model.settings.appearance = value
                Layout.maximumWidth: 360
            }
        }
    }

    // ---- Access and chosen folders ----
    Surface {
        padding: 24
        Layout.fillWidth: true
        contentItem: ModelColumnLayout {
            model: view.model
            spacing: 18
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: Texts.t("access.title")
                    font.pixelSize: Typography.headline
                    font.weight: Font.DemiBold
                    color: Colors.label
                    Layout.fillWidth: true
                }
                SecondaryButton {
                    objectName: "settings.access"
                    text: Texts.t("access.manage")
                    onClicked: view.model.scan.showAccessGuide = true
                }
            }
            Text {
                text: Texts.t("access.description")
                font.pixelSize: Typography.callout
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Rectangle { color: Colors.separator; implicitHeight: 1; Layout.fillWidth: true }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Text {
                    text: Texts.t("permissions")
                    font.pixelSize: Typography.headline
                    font.weight: Font.DemiBold
                    color: Colors.label
                    Layout.fillWidth: true
                }
                SecondaryButton {
                    objectName: "settings.choose"
                    text: Texts.t("choose")
                    enabled: !view.model.busy
                    onClicked: view.model.scan.chooseFolders(false, false)
                }
                SecondaryButton {
                    objectName: "settings.choose.cancel"
                    visible: view.model.scan.choosingFolders
                    text: Texts.t("cancel")
                    onClicked: view.model.scan.cancelFolderChoice()
                }
            }
            Text {
                text: Texts.t("settings.permissions")
                font.pixelSize: Typography.callout
                color: Colors.secondary
                lineHeight: 1.25
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Repeater {
                model: view.model.scan.roots
                delegate: ChosenFolderRow {}
            }
            // Linux has no disk-access permission to grant, so no button opens privacy settings; the
            // access guide, opened above, says which folders could not be read and that the account decides.
        }
    }

    // ---- The local catalog ----
    Surface {
        padding: 24
        Layout.fillWidth: true
        contentItem: ColumnLayout {
            spacing: 14
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: Texts.t("cache.index.title")
                    font.pixelSize: Typography.headline
                    font.weight: Font.DemiBold
                    color: Colors.label
                    Layout.fillWidth: true
                }
                BusyIndicator {
                    objectName: "settings.cache.measuring"
                    visible: view.model.scan.loadingCacheSize
                    running: visible
                    implicitWidth: 18
                    implicitHeight: 18
                    Accessible.name: Texts.t("ui.loading.cache")
                }
                Text {
                    objectName: "settings.cache.size"
                    visible: !view.model.scan.loadingCacheSize
                    text: Format.bytes(view.model.scan.cacheBytes)
                    font.pixelSize: Typography.title3
                    color: Colors.label
                }
            }
            Text {
                text: Texts.t("cache.index.detail")
                font.pixelSize: Typography.callout
                color: Colors.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            LoadingPanel {
                objectName: "settings.cache.clearing"
                visible: view.model.scan.clearingCache
                title: Texts.t("ui.loading.cache.clear")
                detail: Texts.t("ui.loading.cache.clear.detail")
                rows: 0
                Layout.fillWidth: true
            }
            SecondaryButton {
                objectName: "settings.cache.clear"
                visible: !view.model.scan.clearingCache
                text: Texts.t("cache.index.clear")
                enabled: SettingsPresenter.clearEnabled(view.model.busy, view.model.scan.loadingCacheSize,
                                                        view.model.scan.cacheBytes)
                onClicked: view.clearIndex = true
            }
        }
    }

    Notice {
        text: Texts.t("settings.limits")
        symbol: "info.circle"
        Layout.fillWidth: true
    }
    Notice {
        text: Texts.t("privacy.detail")
        symbol: "lock.shield"
        Layout.fillWidth: true
    }

    // Deleting the catalog asks first; only the destructive button deletes it.
    SheetPresenter {
        objectName: "settings.clear.presenter"
        shown: view.clearIndex
        onClosed: view.clearIndex = false
        onShownChanged: if (shown) setSource(Qt.resolvedUrl("ClearCatalogConfirmation.qml"), { "model": view.model })
    }
}
