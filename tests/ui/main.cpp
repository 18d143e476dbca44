// The view tests draw offscreen, in the Basic style, with the icon font loaded: the platform and the
// style must be set before the application object exists.
#include "ui/kit/DesignSystemTypes.h"

#include <QApplication>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(KeldrunPlugin)

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    brivane::ui::loadSymbolFont();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
