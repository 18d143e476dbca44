import Keldrun
import QtQuick
import QtQuick.Layouts

// The content of a page whose view is not there yet: its title in the pages' common frame.
Item {
    id: placeholder
    required property AppModel model
    property string page
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 24
        PageHeading {
            objectName: "page.title"
            title: Texts.t(placeholder.page)
            subtitle: ""
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
    }
}
