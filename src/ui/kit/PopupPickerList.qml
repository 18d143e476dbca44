import Keldrun
import QtQuick
import QtQuick.Controls

// The open list of a pop-up picker. Its entries, the list's delegates, read the picker, `owner`, from here.
ListView {
    property ComboBox owner
}
