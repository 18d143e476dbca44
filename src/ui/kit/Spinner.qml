import Keldrun
import QtQuick

// An indeterminate circular progress indicator: three quarters of a ring that turns while running.
Item {
    id: spinner
    property real size: 20
    property color tint: Colors.secondary
    property bool running: true
    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation

    Canvas {
        id: ring
        anchors.fill: parent
        onPaint: {
            const context = getContext("2d")
            context.reset()
            const line = Math.max(1.5, spinner.size / 9)
            context.lineWidth = line
            context.lineCap = "round"
            context.strokeStyle = spinner.tint
            context.beginPath()
            context.arc(width / 2, height / 2, (Math.min(width, height) - line) / 2, 0, Math.PI * 1.5)
            context.stroke()
        }
        Connections {
            target: spinner
            function onTintChanged() { ring.requestPaint() }
            function onSizeChanged() { ring.requestPaint() }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running && spinner.visible
        }
    }
}
