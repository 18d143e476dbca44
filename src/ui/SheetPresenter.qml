import Keldrun
import QtQuick

// Presents a sheet while `shown` is true, built anew each time so that its view state starts fresh,
// and destroyed when `shown` turns false. `closed` tells the owner that the user closed the sheet, so
// that it can reset its flag.
Loader {
    id: presenter
    property bool shown: false
    signal closed()
    active: shown
    asynchronous: false
    onLoaded: item.open()
    Connections {
        target: presenter.item
        ignoreUnknownSignals: true
        function onDismissed() { presenter.closed() }
    }
}
