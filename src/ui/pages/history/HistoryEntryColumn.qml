import Keldrun
import QtQuick
import QtQuick.Layouts

// The column of the history page's entry cards. The cards, the rows a repeater puts in it, read the
// model here and ask through `details` to show a cleanup's result.
ColumnLayout {
    property AppModel model
    signal details(var report)
}
