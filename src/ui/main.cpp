// keldrun: the desktop application.
#include "ui/BrivaneApp.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KeldrunPlugin)

int main(int argc, char** argv) { return brivane::ui::runApplication(argc, argv); }
