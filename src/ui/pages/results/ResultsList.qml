import Keldrun
import QtQuick

// The list of the results browser, with what its header and rows read of the page. They are
// components of their own and reach it through the list that builds them (`ListView.view`).
ListView {
    // The page the rows act for.
    required property Item browser
    required property AppModel appModel
    required property ResultsBrowserState browserState
    required property ResultsViewRows rows
    property bool listShown: false
    // The header asks for the scan issues sheet, and for the list's top once it has changed height.
    signal issuesRequested()
    signal scrollToTopRequested()
}
