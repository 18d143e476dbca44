// The application tests need a QCoreApplication before any model exists: the model's signals, timers
// and coroutines run on its event loop. No display is involved.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
