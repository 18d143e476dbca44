import Keldrun
import QtQuick

// A view of its own file shown inside a page (the scan column, the opportunities, the simulator
// runtimes, the access coverage, the folder explorer): the view named `view`, built with the model
// and `properties` while `active`, and afresh whenever `view` changes. A build without that view
// shows nothing in its place.
Item {
    id: section
    required property AppModel model
    property string view
    property var properties: ({})
    property bool active: true
    implicitHeight: loader.implicitHeight
    implicitWidth: loader.implicitWidth
    // A card that draws nothing (no runtimes, say) takes no place in the column either.
    visible: active && loader.item !== null && implicitHeight > 0
    onViewChanged: loader.load()
    Component.onCompleted: {
        loader.ready = true
        loader.load()
    }

    // Loaded here alone, once the section has its model and once for each view: a Loader made active
    // again would first rebuild its last source by itself, without the model.
    Loader {
        id: loader
        property bool ready: false
        readonly property bool wanted: section.active && DashboardPresenter.hasView(section.view)
        width: section.width
        onWantedChanged: load()
        function load() {
            if (!ready)
                return
            if (!wanted) {
                source = ""
                return
            }
            const url = Qt.resolvedUrl(section.view + ".qml")
            if (item !== null && String(source) === String(url))
                return
            const initial = Object.assign({ model: section.model }, section.properties)
            setSource(url, initial)
        }
    }
}
