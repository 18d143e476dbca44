import Keldrun
import QtQuick

// The loader of the scan card's content. It carries what the content shows, and the content, whose
// parent it is, reads it from here.
Loader {
    property ScanArea scan
    property bool paused
    property var scanProgress
    property bool hasStart
    property double now
}
