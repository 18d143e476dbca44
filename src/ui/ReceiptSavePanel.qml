import Keldrun
import QtQuick
import QtQuick.Dialogs

// The save panel of a receipt export: opened when the model asks for a destination, with the suggested
// name in the home folder and the model's message as its title; the chosen file, or the dismissal, goes
// back to the model.
FileDialog {
    id: panel
    required property var model
    objectName: "receipt.panel"
    fileMode: FileDialog.SaveFile
    nameFilters: ["JSON (*.json)"]
    defaultSuffix: "json"
    onAccepted: panel.model.answerReceiptPanel(true, panel.selectedFile)
    onRejected: panel.model.answerReceiptPanel(false, "")
    property Connections requests: Connections {
        target: panel.model
        ignoreUnknownSignals: true
        function onReceiptPanelRequested(suggestedName, message) {
            panel.title = message
            panel.selectedFile = ReceiptPanel.suggestedFile(panel.model, suggestedName)
            panel.open()
        }
    }
}
