import Keldrun
import QtQuick

// A loader that hands the application model to what it loads: the loaded item, whose parent it is,
// reads `model` here.
Loader {
    property AppModel model
}
