import Keldrun
import QtQuick
import QtQuick.Controls

// A menu as wide as its widest command: the style's menu keeps a width of its own and elides a
// longer text ("Mostrar en el gestor de archivos").
Menu {
    width: {
        let widest = implicitBackgroundWidth
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item)
                widest = Math.max(widest, item.implicitWidth)
        }
        return widest + leftPadding + rightPadding
    }
}
