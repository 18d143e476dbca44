import Keldrun
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The main window: its content is rebuilt whenever the language changes, so that every text is
// looked up again and every page starts with fresh view state; the model and its data stay.
ApplicationWindow {
    id: window
    required property AppModel model
    title: "Keldrun"
    width: 1220
    height: 820
    minimumWidth: 1000
    minimumHeight: 700
    color: Colors.canvas
    // The Basic style's own controls (menus, tool tips, scroll bars) take the kit's colours.
    palette.window: Colors.surface
    palette.windowText: Colors.label
    palette.base: Colors.surface
    palette.text: Colors.label
    palette.button: Colors.surface
    palette.buttonText: Colors.label
    palette.highlight: Colors.teal
    palette.highlightedText: "white"
    palette.toolTipBase: Colors.surface
    palette.toolTipText: Colors.label
    palette.mid: Colors.separator
    palette.light: Colors.surface
    palette.midlight: Colors.canvas
    palette.dark: Colors.secondary

    // A text of the menu: the menu lives outside the rebuilt content, so its texts follow the language
    // themselves.
    function menuText(key) {
        void window.model.settings.language
        return Texts.t(key)
    }

    Binding {
        target: Colors
        property: "scheme"
        value: window.model.settings.scheme
    }

    // The commands of the menu. The scan and folder commands start work, so they wait while the model
    // is busy; the settings command only shows a page and is always available.
    menuBar: MenuBar {
        objectName: "menu.bar"
        Menu {
            title: "Keldrun"
            // Each command with room on both sides and its shortcut at the trailing end (the style's
            // own items show no shortcut and sit against the menu's edge).
            delegate: MenuItem {
                id: command
                objectName: action && action.objectName.length > 0 ? action.objectName + ".item" : ""
                leftPadding: 14
                rightPadding: 14
                topPadding: 7
                bottomPadding: 7
                implicitWidth: Math.max(220, implicitContentWidth + leftPadding + rightPadding)
                contentItem: RowLayout {
                    spacing: 24
                    Text {
                        objectName: command.objectName.length > 0 ? command.objectName + ".text" : ""
                        text: command.text
                        font.pixelSize: 13
                        color: command.enabled ? Colors.label : Colors.tertiary
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: command.objectName.length > 0 ? command.objectName + ".shortcut" : ""
                        text: command.action ? Format.shortcutText(command.action.shortcut) : ""
                        visible: text.length > 0
                        font.pixelSize: 12
                        color: command.enabled ? Colors.secondary : Colors.tertiary
                    }
                }
                background: Rectangle {
                    implicitHeight: 30
                    radius: 5
                    color: command.highlighted ? Colors.faded(Colors.mint, 0.16) : "transparent"
                }
            }
            Action {
                objectName: "menu.analyze"
                text: window.menuText("analyze")
                shortcut: "Ctrl+R"
                enabled: !window.model.busy
                onTriggered: window.model.scan.startScan()
            }
            Action {
                objectName: "menu.choose"
                text: window.menuText("choose")
                shortcut: "Ctrl+O"
                enabled: !window.model.busy
                onTriggered: window.model.scan.chooseFolders(false, false)
            }
            MenuSeparator {}
            Action {
                objectName: "menu.settings"
                text: window.menuText("settings")
                shortcut: "Ctrl+,"
                // Assigned directly: the settings page never resets the result filter.
                onTriggered: window.model.page = "settings"
            }
            MenuSeparator {}
            Action {
                objectName: "menu.quit"
                text: window.menuText("menu.quit")
                // Spelled out: not every platform theme binds the standard Quit key (the offscreen one does not).
                shortcut: "Ctrl+Q"
                onTriggered: Qt.quit()
            }
        }
        background: Rectangle { color: Colors.surface }
    }

    ModelLoader {
        id: content
        objectName: "window.content"
        model: window.model
        anchors.fill: parent
        property string language: window.model.settings.language
        function rebuild() {
            const before = item as ContentView
            const scroll = before ? before.pageScroll() : 0
            active = false
            active = true
            const after = item as ContentView
            if (after && scroll > 0)
                after.restorePageScroll(scroll)
        }
        // Rebuilt once the change has been handled everywhere, so that the new content looks its
        // texts up in the new language.
        onLanguageChanged: Qt.callLater(rebuild) // qmllint disable type
        sourceComponent: Component {
            ContentView { model: (parent as ModelLoader).model }
        }
    }

    // The one-time load of the model; a later call returns at once.
    Component.onCompleted: window.model.load()
}
