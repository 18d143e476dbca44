import Keldrun
import QtQuick
import QtQuick.Layouts

// What a finished scan could read: files examined, locations without permission, links and scopes
// skipped; when some location was refused, a way to the access guide. It has no card of its own and
// follows the results area's report.
ColumnLayout {
    id: coverage
    objectName: "coverage"
    required property AppModel model
    // Without a model (it can go before the card does) the figures of no report.
    readonly property coverageFigures figures: DiskAccessPresenter.figures(coverage.model ? coverage.model.results.reportSummary : undefined)
    spacing: 10
    // A loader that places the list does not size what it loads; the list takes its width.
    width: parent ? parent.width : implicitWidth
    RowLayout {
        spacing: 20
        Layout.fillWidth: true
        SymbolLabel {
            objectName: "coverage.examined"
            text: Texts.count(coverage.figures.examined, "coverage.examined")
            symbol: "doc.text.magnifyingglass"
            size: Typography.caption
        }
        SymbolLabel {
            objectName: "coverage.denied"
            text: Texts.count(coverage.figures.denied, "coverage.denied")
            symbol: "lock"
            size: Typography.caption
        }
        SymbolLabel {
            objectName: "coverage.skipped"
            text: Texts.count(coverage.figures.skipped, "coverage.excluded")
            symbol: "arrow.uturn.forward"
            size: Typography.caption
        }
        Item { Layout.fillWidth: true }
    }
    RowLayout {
        objectName: "coverage.manage"
        visible: coverage.figures.showsManage
        Layout.fillWidth: true
        Text {
            text: Texts.t("coverage.permissions")
            font.pixelSize: Typography.caption
            color: Colors.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        SecondaryButton {
            objectName: "coverage.manage.button"
            text: Texts.t("access.manage")
            onClicked: if (!coverage.model.scan.showAccessGuide) coverage.model.scan.showAccessGuide = true
        }
    }
}
