import Keldrun
import QtQuick.Layouts

// The row of the results filters' chips, holding the browser state whose filters they clear: each chip
// is built by a repeater and reaches the state through the row it stands in.
RowLayout {
    property ResultsBrowserState browserState
}
