import Keldrun
import QtQuick
import QtQuick.Controls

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
    // No properties of its own beyond these: the loaded sheet's bindings see them before the names of
    // the file that declares the sheet.
    onLoaded: (item as Popup).open()
    onShownChanged: {
        const popup = item as Popup
        if (shown) {
            closing = false
        } else if (popup && popup.visible) {
            closing = true
            popup.close()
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
