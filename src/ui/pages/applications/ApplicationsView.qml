import Keldrun
import QtQuick
import QtQuick.Layouts

// The applications page: a read-only inventory of the installed applications, taken when the user
// asks, listed largest first with their size and the data of the current scan that carries their
// identifier. Nothing here removes anything.
UtilityPage {
    id: view
    required property AppModel model
    property bool showIssues: false
    objectName: "apps.page"

    readonly property int issueCount: ApplicationsPresenter.issueCount(model.insight.applicationIssues)

    ApplicationList {
        id: sorted
        source: view.model.insight.applications
    }

    RowLayout {
        spacing: 20
        Layout.fillWidth: true
        PageHeading {
            title: Texts.t("apps.empty")
            subtitle: Texts.t("apps.detail")
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
        }
        PrimaryButton {
            objectName: "apps.load"
            text: sorted.count === 0 ? Texts.t("apps.load") : Texts.t("refresh")
            enabled: !view.model.insight.loadingApplications && !view.model.busy
            onClicked: view.model.insight.loadApplications()
            Layout.alignment: Qt.AlignTop
        }
    }

    Notice {
        text: Texts.t("apps.note")
        symbol: "info.circle"
        Layout.fillWidth: true
    }
    Notice {
        objectName: "apps.partial"
        visible: view.model.insight.applicationInventoryLimited
        text: Texts.t("ui.apps.partial")
        symbol: "exclamationmark.circle"
        Layout.fillWidth: true
    }
    SecondaryButton {
        objectName: "apps.issues"
        visible: view.issueCount > 0
        text: ApplicationsPresenter.issuesLabel(view.issueCount)
        onClicked: view.showIssues = true
    }

    LoadingPanel {
        objectName: "apps.loading"
        visible: view.model.insight.loadingApplications
        title: Texts.t("ui.loading.apps")
        detail: Texts.t("ui.loading.apps.detail")
        rows: 5
        Layout.fillWidth: true
    }

    RowLayout {
        objectName: "apps.summary"
        visible: !view.model.insight.loadingApplications && sorted.count > 0
        Layout.fillWidth: true
        SymbolLabel {
            objectName: "apps.count"
            symbol: "app.dashed"
            text: ApplicationsPresenter.countLine(sorted.count)
            size: Typography.caption
            Layout.fillWidth: false
        }
        Item { Layout.fillWidth: true }
        SymbolLabel {
            symbol: "arrow.down"
            text: Texts.t("sort.disk")
            size: Typography.caption
            Layout.fillWidth: false
        }
    }

    Rectangle {
        objectName: "apps.list"
        visible: !view.model.insight.loadingApplications && sorted.count > 0
        color: Colors.surface
        radius: 18
        implicitHeight: rows.implicitHeight
        Layout.fillWidth: true
        ModelColumn {
            id: rows
            model: view.model
            width: parent.width
            Repeater {
                model: sorted
                delegate: ApplicationRow {
                    id: application
                    required property int index
                    readonly property ModelColumn host: parent as ModelColumn
                    objectName: "apps.row." + index
                    width: host.width
                    onReveal: (path) => application.host.model.reveal(path)
                }
            }
        }
    }

    Surface {
        objectName: "apps.empty"
        visible: !view.model.insight.loadingApplications && sorted.count === 0
        padding: 24
        Layout.fillWidth: true
        contentItem: EmptyState {
            objectName: "apps.empty.state"
            symbol: "app.dashed"
            title: Texts.t("apps")
            // After an inventory that found nothing, the answer names the two folders it read.
            subtitle: Texts.t(view.model.insight.applicationsInspected ? "apps.none" : "apps.detail")
        }
    }

    SheetPresenter {
        objectName: "apps.issues.presenter"
        shown: view.showIssues
        onClosed: view.showIssues = false
        onShownChanged: if (shown) setSource(Qt.resolvedUrl("ScanIssuesView.qml"),
                                             { "issues": Qt.binding(() => ScanIssuesPresenter.rows(view.model.insight.applicationIssues)) })
    }
}
