// keldrun: the desktop application.
#include "ui/shell/BrivaneApp.h"

#include <QtQml/qqmlextensionplugin.h>

// References the static QML plugin's symbol, which the linker could otherwise leave out.
Q_IMPORT_QML_PLUGIN(KeldrunPlugin)

int main(int argc, char** argv) {
    return brivane::ui::runApplication(argc, argv);
}
