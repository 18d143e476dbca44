import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The frame of the tool pages: a vertical scroll view with its bar shown, holding one leading-aligned
// column padded on all edges; with a maximum width the column is centred in a wider window.
ScrollView {
    id: page
    property real pagePadding: 32
    property real columnSpacing: 24
    // 0: the column takes the whole width.
    property real maximumWidth: 0
    default property alias content: column.data
    readonly property real columnWidth: {
        const room = Math.max(0, page.availableWidth - 2 * page.pagePadding)
        return page.maximumWidth > 0 ? Math.min(page.maximumWidth, room) : room
    }
    clip: true
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 2 * pagePadding
    ScrollBar.vertical.policy: ScrollBar.AsNeeded
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ColumnLayout {
        id: column
        x: (page.availableWidth - width) / 2
        y: page.pagePadding
        width: page.columnWidth
        spacing: page.columnSpacing
    }
}
