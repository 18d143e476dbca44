import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The whole content of the main window: the sidebar with the brand, the pages, the privacy note and
// the settings row; the detail column with the status header above the current page; the error alert
// and the three sheets the model can raise from anywhere.
Item {
    id: shell
    required property AppModel model
    objectName: "shell"

    // How far the shown page is scrolled, and back to there. A language change builds the window's
    // content anew; the reader stays where they were instead of being thrown to the page's top.
    function pageFlickable() {
        const page = pageSwitch.item
        if (!page)
            return null
        const candidates = [page].concat(page.children)
        for (const candidate of candidates) {
            const flickable = candidate.contentItem
            if (flickable && flickable.contentY !== undefined && flickable.contentHeight !== undefined)
                return flickable
        }
        return null
    }
    function pageScroll() {
        const flickable = pageFlickable()
        return flickable ? flickable.contentY : 0
    }
    property real pendingScroll: -1
    function restorePageScroll(position) {
        pendingScroll = position
        applyPendingScroll()
        scrollGiveUp.restart()
    }
    function applyPendingScroll() {
        const flickable = pageFlickable()
        if (pendingScroll < 0 || !flickable)
            return
        const end = Math.max(0, flickable.contentHeight - flickable.height)
        flickable.contentY = Math.min(pendingScroll, end)
        if (end >= pendingScroll)
            pendingScroll = -1
    }
    // The page lays itself out over a few frames; the position is applied as its height grows.
    Connections {
        target: shell.pendingScroll >= 0 ? shell.pageFlickable() : null
        ignoreUnknownSignals: true
        function onContentHeightChanged() { shell.applyPendingScroll() }
        function onHeightChanged() { shell.applyPendingScroll() }
    }
    Timer {
        id: scrollGiveUp
        interval: 1500
        onTriggered: shell.pendingScroll = -1
    }

    // Coming back to the application refreshes the capacity and the login status, and re-checks
    // access only while the access guide is open. Nothing else is reloaded.
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Application.state !== Qt.ApplicationActive)
                return
            shell.model.scan.refreshMetrics()
            shell.model.settings.refreshLoginStatus()
            if (shell.model.scan.showAccessGuide)
                shell.model.scan.checkAccess()
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // ---- Sidebar ----
        Rectangle {
            objectName: "shell.sidebar"
            color: Colors.surface
            Layout.fillHeight: true
            Layout.preferredWidth: 235
            Layout.minimumWidth: 220
            Layout.maximumWidth: 260

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    spacing: 11
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    Layout.topMargin: 38
                    Layout.bottomMargin: 32
                    KeldrunMark {
                        objectName: "shell.mark"
                        Layout.preferredWidth: 38
                        Layout.preferredHeight: 38
                        Accessible.ignored: true
                    }
                    Text {
                        text: "Keldrun"
                        font.pixelSize: 25
                        font.bold: true
                        font.letterSpacing: -1
                        color: Colors.label
                    }
                }
                Text {
                    text: Texts.t("workspace")
                    font.pixelSize: 9
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.6
                    color: Colors.tertiary
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    Layout.bottomMargin: 12
                }
                Flickable {
                    objectName: "shell.pages"
                    clip: true
                    contentHeight: pageColumn.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    ModelColumnLayout {
                        id: pageColumn
                        model: shell.model
                        x: 12
                        width: parent.width - 24
                        spacing: 4
                        Repeater {
                            model: ShellPresenter.listedPages
                            delegate: SidebarRow {
                                required property string modelData
                                model: (parent as ModelColumnLayout).model
                                page: modelData
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
                Text {
                    objectName: "shell.validation"
                    visible: ShellPresenter.validationBuild
                    text: Texts.t("validation.build")
                    font.pixelSize: Typography.caption2
                    color: Colors.amber
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    Layout.bottomMargin: 10
                }
                Rectangle {
                    objectName: "shell.privacy"
                    radius: 14
                    color: Colors.faded(Colors.mint, 0.07)
                    implicitHeight: privacyColumn.implicitHeight + 32
                    Layout.fillWidth: true
                    Layout.margins: 16
                    ColumnLayout {
                        id: privacyColumn
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 8
                        SymbolLabel {
                            text: Texts.t("privacy")
                            symbol: "lock.shield"
                            size: 12
                            weight: Font.Medium
                            color: Colors.teal
                            wrap: true
                            Layout.fillWidth: true
                        }
                        Text {
                            text: Texts.t("privacy.detail")
                            font.pixelSize: 11
                            color: Colors.secondary
                            wrapMode: Text.Wrap
                            lineHeight: 1.25
                            Layout.fillWidth: true
                        }
                    }
                }
                Rectangle {
                    height: 1
                    color: Colors.separator
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                }
                SidebarRow {
                    model: shell.model
                    page: "settings"
                    Layout.fillWidth: true
                    Layout.margins: 12
                }
            }
        }
        Rectangle {
            width: 1
            color: Colors.separator
            Layout.fillHeight: true
        }

        // ---- Detail column ----
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Canvas {
                id: glow
                anchors.fill: parent
                property color tint: Colors.faded(Colors.mint, 0.07)
                onTintChanged: requestPaint()
                onPaint: {
                    const context = getContext("2d")
                    context.reset()
                    const gradient = context.createRadialGradient(0, 0, 0, 0, 0, 600)
                    gradient.addColorStop(0, tint)
                    gradient.addColorStop(1, "transparent")
                    context.fillStyle = gradient
                    context.fillRect(0, 0, width, height)
                }
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    objectName: "shell.header"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 54
                    Layout.leftMargin: 32
                    Layout.rightMargin: 32
                    SymbolLabel {
                        objectName: "shell.header.page"
                        text: Texts.t(shell.model.page)
                        symbol: ShellPresenter.symbol(shell.model.page)
                        size: 12
                        weight: Font.Medium
                        color: Colors.secondary
                    }
                    Item { Layout.fillWidth: true }
                    Item {
                        id: status
                        objectName: "shell.header.status"
                        readonly property string kind: ShellPresenter.headerStatus(shell.model.activityTitleKey,
                                                                          shell.model.scan.metricsError)
                        readonly property string text: kind === "activity" ? Texts.t(shell.model.activityTitleKey)
                                                     : kind === "stale" ? Texts.t("ui.storage.stale")
                                                     : Texts.t("ui.local.ready")
                        implicitWidth: kind === "activity" ? capsule.implicitWidth
                                     : kind === "stale" ? stale.implicitWidth : ready.implicitWidth
                        implicitHeight: capsule.implicitHeight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text

                        Rectangle {
                            id: capsule
                            objectName: "shell.header.activity"
                            visible: status.kind === "activity"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: capsuleRow.implicitWidth + 24
                            implicitHeight: capsuleRow.implicitHeight + 14
                            width: implicitWidth
                            height: implicitHeight
                            radius: height / 2
                            color: Colors.faded(Colors.mint, 0.07)
                            RowLayout {
                                id: capsuleRow
                                anchors.centerIn: parent
                                spacing: 8
                                Icon {
                                    objectName: "shell.header.paused"
                                    visible: shell.model.scan.paused
                                    symbol: "pause.fill"
                                    size: Typography.caption2
                                }
                                Spinner {
                                    objectName: "shell.header.spinner"
                                    visible: !shell.model.scan.paused
                                    running: visible && status.kind === "activity"
                                    size: 10
                                }
                                Text {
                                    text: status.kind === "activity" ? status.text : ""
                                    font.pixelSize: 11
                                    font.weight: Font.Medium
                                    color: Colors.secondary
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                            }
                        }
                        SymbolLabel {
                            id: stale
                            objectName: "shell.header.stale"
                            visible: status.kind === "stale"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: Texts.t("ui.storage.stale")
                            symbol: "exclamationmark.circle"
                            size: 11
                            color: Colors.amber
                            // Why the figures are stale, in the window's language.
                            readonly property string reason: Texts.t(shell.model.scan.metricsError)
                            HoverHandler { id: staleHover }
                            ToolTip.visible: staleHover.hovered
                            ToolTip.text: reason
                        }
                        SymbolLabel {
                            id: ready
                            objectName: "shell.header.ready"
                            visible: status.kind === "ready"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: Texts.t("ui.local.ready")
                            symbol: "checkmark.shield"
                            size: 11
                            color: Colors.secondary
                        }
                    }
                }
                Rectangle {
                    height: 1
                    color: Colors.separator
                    opacity: 0.6
                    Layout.fillWidth: true
                }

                // The page switch: one content per key, so the three result pages share one view.
                ModelLoader {
                    id: pageSwitch
                    objectName: "shell.page"
                    model: shell.model
                    readonly property string key: ShellPresenter.contentKey(shell.model.page)
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // The pages that have their view; the others show the placeholder.
                    readonly property var pageViews: ({
                        "security": securityPage,
                        "apps": applicationsPage,
                        "system": systemPage,
                        "history": historyPage,
                        "settings": settingsPage,
                        "home": homePage,
                        "performance": performancePage
                    })
                    sourceComponent: key === "results" ? resultsPage : (pageViews[key] || otherPage)
                    // A change of kind always builds the content again, even between two pages that
                    // happen to use the same placeholder.
                    onKeyChanged: {
                        active = false
                        active = true
                    }
                }
            }
        }
    }

    // Each page reads the model from the page switch, the parent it is loaded into.
    Component {
        id: resultsPage
        ResultsView { model: (parent as ModelLoader).model }
    }
    Component {
        id: homePage
        DashboardView { model: (parent as ModelLoader).model }
    }
    Component {
        id: performancePage
        PerformanceView { model: (parent as ModelLoader).model }
    }
    Component {
        id: otherPage
        PagePlaceholder {
            model: (parent as ModelLoader).model
            page: ShellPresenter.contentKey(model.page)
        }
    }
    Component { id: securityPage; SecurityAuditView { model: (parent as ModelLoader).model } }
    Component { id: applicationsPage; ApplicationsView { model: (parent as ModelLoader).model } }
    Component { id: systemPage; SystemView { model: (parent as ModelLoader).model } }
    Component { id: historyPage; HistoryView { model: (parent as ModelLoader).model } }
    Component { id: settingsPage; SettingsView { model: (parent as ModelLoader).model } }

    // ---- Window-wide alert and sheets ----
    // Each sheet is loaded from its file with its properties bound here, also when its flag is already
    // raised as the window is built.
    SheetPresenter {
        objectName: "shell.alert.presenter"
        shown: shell.model.error.length > 0
        onClosed: shell.model.error = ""
        function present() {
            if (shown)
                setSource(Qt.resolvedUrl("ErrorAlert.qml"), { "message": Qt.binding(() => shell.model.error) })
        }
        onShownChanged: present()
        Component.onCompleted: present()
    }
    SheetPresenter {
        objectName: "shell.accessGuide"
        shown: shell.model.scan.showAccessGuide
        onClosed: shell.model.scan.showAccessGuide = false
        function present() {
            if (shown)
                setSource(Qt.resolvedUrl("DiskAccessGuide.qml"), { "model": shell.model })
        }
        onShownChanged: present()
        Component.onCompleted: present()
    }
    SheetPresenter {
        objectName: "shell.runtimeManager"
        shown: shell.model.insight.showRuntimeManager
        onClosed: shell.model.insight.showRuntimeManager = false
        function present() {
            if (shown)
                setSource(Qt.resolvedUrl("SimulatorRuntimeManagerView.qml"), { "model": shell.model })
        }
        onShownChanged: present()
        Component.onCompleted: present()
    }
    SheetPresenter {
        objectName: "shell.cleanupResult"
        shown: ShellPresenter.presentsCleanupResult(shell.model.cleanup.showCleanupResult, shell.model.cleanup.cleanupReport)
        onClosed: shell.model.cleanup.showCleanupResult = false
        function present() {
            if (shown)
                setSource(Qt.resolvedUrl("CleanupResultView.qml"),
                          { "model": shell.model, "report": Qt.binding(() => shell.model.cleanup.cleanupReport) })
        }
        onShownChanged: present()
        Component.onCompleted: present()
    }
    // The folder and save dialogs that the model asks for, over this window.
    FolderChoicePanel { model: shell.model }
    ReceiptSavePanel { model: shell.model }
}
