import Keldrun
import QtQuick

// A column that hands the application model to the rows a repeater puts in it: each row, whose parent
// it is, reads `model` here.
Column {
    property AppModel model
}
