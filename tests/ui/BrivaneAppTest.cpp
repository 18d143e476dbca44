#include "ui/BrivaneApp.h"

#include "support/TempTree.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

TEST(BrivaneAppTest, ALaterInstanceAsksTheRunningOneForItsWindow) {
    test::TempTree tree;
    const QString folder = QString::fromStdString(tree.path("data/Brivane"));
    SingleInstance first(folder);
    ASSERT_TRUE(first.primary());
    // The folder did not exist: it was made for the owner alone.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                                 QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
              QFileDevice::Permissions());
    QSignalSpy raised(&first, &SingleInstance::activationRequested);

    SingleInstance second(folder);
    EXPECT_FALSE(second.primary());
    EXPECT_TRUE(second.activateRunning(2000));
    EXPECT_TRUE(raised.wait(2000));

    // A stray client that sends anything else raises nothing.
    QLocalSocket stray;
    stray.connectToServer(folder + "/com.brivane.keldrun.socket");
    ASSERT_TRUE(stray.waitForConnected(1000));
    stray.write("rm -rf\n");
    stray.waitForBytesWritten(1000);
    QTest::qWait(100);
    EXPECT_EQ(raised.count(), 1);
}

TEST(BrivaneAppTest, TheLockOfAKilledInstanceIsTakenOver) {
    test::TempTree tree;
    const QString folder = QString::fromStdString(tree.folder("run"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        QLockFile lock(folder + "/com.brivane.keldrun.lock");
        const char answer = lock.tryLock(0) ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    {
        SingleInstance whileAlive(folder);
        EXPECT_FALSE(whileAlive.primary());
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    SingleInstance afterCrash(folder);
    EXPECT_TRUE(afterCrash.primary());
}

// The real program, offscreen, over a fixture home: a second start raises the first and exits at
// once; SIGTERM ends the first cleanly and frees its lock.
TEST(BrivaneAppTest, TheProgramRunsOncePerUserAndEndsCleanlyOnSigterm) {
    test::TempTree tree;
    const QString home = QString::fromStdString(tree.folder("home"));
    const QString runtime = QString::fromStdString(tree.folder("run"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("XDG_CONFIG_HOME", home + "/.config");
    environment.insert("XDG_DATA_HOME", home + "/.local/share");
    environment.insert("XDG_CACHE_HOME", home + "/.cache");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("DBUS_SESSION_BUS_ADDRESS");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(KELDRUN_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    const QString socket = runtime + "/com.brivane.keldrun.socket";
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 15000)) << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(KELDRUN_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    SingleInstance after(runtime);
    EXPECT_TRUE(after.primary());
}

} // namespace
} // namespace brivane::ui
