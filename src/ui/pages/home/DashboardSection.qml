import Keldrun
import QtQuick
import QtQuick.Layouts

// A card of another part of the window shown inside a page (the opportunities, the simulator
// runtimes, the access coverage): the view named `view`, built with the model and `properties`, while
// `active`. A build without that view shows nothing in its place.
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

    Loader {
        id: loader
        width: section.width
        active: section.active && DashboardPresenter.hasView(section.view)
        onActiveChanged: load()
        Component.onCompleted: load()
        function load() {
            if (!active)
                return
            const initial = Object.assign({ model: section.model }, section.properties)
            setSource(Qt.resolvedUrl(section.view + ".qml"), initial)
        }
    }
}
