#include "ui/shell/BrivaneApp.h"

#include "support/TempTree.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

// Another process that holds the data folder's instance lock and names no socket in it (a running
// instance this one cannot reach). Killed when the test ends, also when an assertion ends it early.
class HomeLockHolder {
public:
    explicit HomeLockHolder(const QString& folder) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            const int fd =
                ::open((folder + "/instance.lock").toLocal8Bit().constData(), O_RDWR | O_CREAT, 0600);
            const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        holding_ = child_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~HomeLockHolder() { release(); }
    HomeLockHolder(const HomeLockHolder&) = delete;
    HomeLockHolder& operator=(const HomeLockHolder&) = delete;

    bool holding() const noexcept { return holding_; }
    // Ends the holder as a crash would.
    void release() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            int status = 0;
            ::waitpid(child_, &status, 0);
            child_ = -1;
        }
    }

private:
    pid_t child_ = -1;
    bool holding_ = false;
};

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

// Another session on the same home has another runtime folder: the data folder's lock still makes
// one instance primary, and the later one raises it through the socket that lock names. A holder
// of that lock that cannot be reached keeps a later one from running all the same.
TEST(BrivaneAppTest, OneInstancePerHomeAlsoAcrossRuntimeFolders) {
    test::TempTree tree;
    const QString home = QString::fromStdString(tree.path("data/Brivane"));
    {
        SingleInstance first(QString::fromStdString(tree.folder("run-a")), home);
        ASSERT_TRUE(first.primary());
        QSignalSpy raised(&first, &SingleInstance::activationRequested);
        SingleInstance second(QString::fromStdString(tree.folder("run-b")), home);
        EXPECT_FALSE(second.primary());
        EXPECT_TRUE(second.activateRunning(2000));
        EXPECT_TRUE(raised.wait(2000));
    }
    // Gone with its process's end: the next one is primary.
    {
        SingleInstance next(QString::fromStdString(tree.folder("run-b")), home);
        EXPECT_TRUE(next.primary());
    }

    // A holder in another process that names no socket (or one that cannot be reached).
    HomeLockHolder holder(home);
    ASSERT_TRUE(holder.holding());
    {
        SingleInstance blocked(QString::fromStdString(tree.folder("run-c")), home);
        EXPECT_FALSE(blocked.primary());
        EXPECT_FALSE(blocked.activateRunning(300));
    }
    holder.release();
    SingleInstance afterCrash(QString::fromStdString(tree.folder("run-c")), home);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 15000))
        << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(KELDRUN_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // A start from another session (another runtime folder, or none) on the same home raises the
    // first one too, instead of running a second window on the same history.
    for (const QString& otherRuntime : {QString::fromStdString(tree.folder("run-other")), QString()}) {
        SCOPED_TRACE(otherRuntime.isEmpty() ? "no runtime folder" : "another runtime folder");
        QProcessEnvironment other = environment;
        if (otherRuntime.isEmpty()) {
            other.remove("XDG_RUNTIME_DIR");
        } else {
            other.insert("XDG_RUNTIME_DIR", otherRuntime);
        }
        QProcess third;
        third.setProcessEnvironment(other);
        third.start(KELDRUN_PROGRAM, {});
        ASSERT_TRUE(third.waitForFinished(10000));
        EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
    }

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    SingleInstance after(runtime);
    EXPECT_TRUE(after.primary());
}

// A running instance on the same home that cannot be reached: the later start says so in the
// user's language and exits.
TEST(BrivaneAppTest, AStartThatCannotReachTheRunningOneSaysSoAndExits) {
    test::TempTree tree;
    const QString home = QString::fromStdString(tree.folder("home"));
    HomeLockHolder holder(QString::fromStdString(tree.folder("home/.local/share/Brivane")));
    ASSERT_TRUE(holder.holding());

    struct Case {
        const char* language;
        std::string text;
    };
    const std::vector<Case> cases{
        {"en_GB.UTF-8", "Keldrun is already running for this home folder, in this session or another one"},
        {"es_ES.UTF-8", "Keldrun ya está abierto para esta carpeta personal, en esta sesión o en otra"},
    };
    for (const auto& [language, text] : cases) {
        SCOPED_TRACE(language);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(tree.folder("run")));
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_CACHE_HOME", home + "/.cache");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("LANGUAGE");
        environment.remove("LC_ALL");
        environment.remove("LC_MESSAGES");
        environment.insert("LANG", language);
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        QProcess later;
        later.setProcessEnvironment(environment);
        later.start(KELDRUN_PROGRAM, {});
        ASSERT_TRUE(later.waitForFinished(15000));
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 1);
        EXPECT_NE(QString::fromLocal8Bit(later.readAllStandardError()).toStdString().find(text),
                  std::string::npos);
    }
}

} // namespace
} // namespace brivane::ui
