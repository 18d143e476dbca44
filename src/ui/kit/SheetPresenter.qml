import Keldrun
import QtQuick

// Presents a sheet while `shown` is true, built anew each time so that its view state starts fresh.
// When `shown` turns false while the sheet is open (the owner's state changed), the sheet is closed
// first and destroyed once it has closed. `closed` tells the owner that the sheet has closed, so that
// it can reset its flag.
Loader {
    id: presenter
    property bool shown: false
    property bool closing: false
    signal closed()
    active: shown || closing
    asynchronous: false
    onLoaded: item.open()
    onShownChanged: {
        if (shown) {
            closing = false
        } else if (item && item.visible) {
            closing = true
            item.close()
        }
    }
    Connections {
        target: presenter.item
        ignoreUnknownSignals: true
        function onDismissed() {
            presenter.closing = false
            presenter.closed()
        }
    }
}
