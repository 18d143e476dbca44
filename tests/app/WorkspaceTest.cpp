#include "app/Workspace.h"

#include "support/TempTree.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <QCoro/QCoroTask>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace brivane::app {
namespace {

using platform::FileUrl;

// A session bus of the test's own: dbus-daemon with a configuration that lets every peer own any
// name and searches no service folders, so nothing installed on the machine can be started on it.
class PrivateSessionBus {
public:
    // Writes the configuration into the tree, starts the daemon on it and blocks until the daemon
    // has printed its address. Any failure on the way leaves the address empty, which SetUp
    // checks.
    explicit PrivateSessionBus(const test::TempTree& tree) {
        const std::string config = tree.path("bus.conf");
        std::ofstream(config) << "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:dir="
                              << tree.root()
                              << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        // Both ends are close-on-exec, so the daemon does not inherit them. The copy that dup2
        // makes at descriptor 3 does not carry that flag and stays open for --print-address=3.
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            return;
        }
        // If fork fails, pid_ is -1: the parent takes the path below, reads end of file at once
        // and keeps an empty address.
        pid_ = ::fork();
        if (pid_ == 0) {
            // The daemon ends with the test program, also when that crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::dup2(pipe[1], 3);
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--print-address=3",
                    ("--config-file=" + config).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        // The parent's write end has to be closed before this loop. If the daemon cannot be
        // executed, the child exits with 127, the last write end closes and read returns 0; with
        // the parent's copy still open it would block for ever. Reading byte by byte stops at the
        // newline without waiting for the end of the stream.
        std::string line;
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(pipe[0]);
        address_ = QString::fromStdString(line);
    }
    ~PrivateSessionBus() {
        // The check matters because kill with -1 would signal every process the user may signal.
        // Waiting afterwards reaps the child, so no zombie is left behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would hold the same process id and terminate and reap it a second time.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const QString& address() const { return address_; }

private:
    pid_t pid_ = -1;
    QString address_;
};

// A bus connection under a name of its own, closed when the test ends.
class BusConnection {
public:
    // Qt keeps connections in a table by name, and connecting under a name already in use returns
    // the existing connection. Names must therefore differ within a test, and the destructor gives
    // the name up so that the next test can use it for a new daemon.
    BusConnection(const QString& address, const QString& name)
        : name_(name), connection_(QDBusConnection::connectToBus(address, name)) {}
    ~BusConnection() { QDBusConnection::disconnectFromBus(name_); }
    QDBusConnection& operator*() { return connection_; }
    QDBusConnection* operator->() { return &connection_; }

private:
    QString name_;
    QDBusConnection connection_;
};

// A file manager that records the calls it receives and answers each with an empty reply.
class FileManagerStandIn final : public QDBusVirtualObject {
public:
    struct Call {
        QString member;
        QStringList urls;
        QString startupId;
    };

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> arguments = message.arguments();
        // QList::value gives an invalid QVariant for a missing argument, so a short call is
        // recorded with an empty list or string instead of reading out of range.
        calls.push_back({message.member(), arguments.value(0).toStringList(), arguments.value(1).toString()});
        // The caller may be waiting for this reply; returning true then tells Qt that the message
        // is handled.
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    std::vector<Call> calls;
};

// The function it hands out keeps a pointer to this object, so the log must stay in place and
// outlive every workspace that uses it.
struct OpenerLog {
    std::vector<QUrl> urls;
    SystemWorkspace::UrlOpener opener() {
        return [this](const QUrl& url) {
            urls.push_back(url);
            return true;
        };
    }
};

class WorkspaceOnTheBus : public testing::Test {
protected:
    void SetUp() override {
        // The fixture's members are built before SetUp runs, so without the daemon the address is
        // already empty here. Testing for the program first makes that a skip rather than a
        // failure.
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_FALSE(bus.address().isEmpty());
        ASSERT_TRUE(caller->isConnected()) << caller->lastError().message().toStdString();
    }

    // Puts the stand-in on the bus under the file manager's name.
    void startFileManager() {
        ASSERT_TRUE(fileManager->isConnected());
        // The object is registered before the service name is taken, so a caller that finds the
        // name on the bus also finds the object behind it.
        ASSERT_TRUE(
            fileManager->registerVirtualObject(QString::fromUtf8(SystemWorkspace::fileManagerPath.data()),
                                               &standIn, QDBusConnection::SingleNode));
        ASSERT_TRUE(
            fileManager->registerService(QString::fromUtf8(SystemWorkspace::fileManagerService.data())));
    }

    SystemWorkspace workspace() {
        SystemWorkspace::Options options;
        options.bus = *caller;
        options.openUrl = opened.opener();
        options.home = tree.url("home");
        // Every variable other than XDG_DATA_HOME reads as unset, which keeps the settings of the
        // machine out of the result.
        options.environment = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_DATA_HOME") {
                return tree.path("data");
            }
            return std::nullopt;
        };
        return SystemWorkspace(options);
    }

    // The order of these members matters: the bus writes its configuration into the tree, and the
    // connections need the bus's address. Destruction runs backwards, so the connections close
    // before the daemon is stopped and the tree goes last.
    test::TempTree tree;
    PrivateSessionBus bus{tree};
    BusConnection caller{bus.address(), QStringLiteral("keldrun-test-caller")};
    BusConnection fileManager{bus.address(), QStringLiteral("keldrun-test-file-manager")};
    FileManagerStandIn standIn;
    OpenerLog opened;
};

// The space and the umlaut in the file name make the test cover how the path is written as a URL
// on the bus. The opener's log must stay empty, since the folder is opened only in place of the
// file manager.
TEST_F(WorkspaceOnTheBus, RevealAsksTheFileManagerToShowTheFile) {
    startFileManager();
    const std::string file = tree.file("home/Reports/März 2026.pdf", "x");
    auto system = workspace();
    EXPECT_TRUE(QCoro::waitFor(system.reveal(FileUrl::fromPath(file))));

    ASSERT_EQ(standIn.calls.size(), 1u);
    EXPECT_EQ(standIn.calls[0].member, QStringLiteral("ShowItems"));
    ASSERT_EQ(standIn.calls[0].urls.size(), 1);
    EXPECT_EQ(standIn.calls[0].urls[0].toStdString(), FileUrl::fromPath(file).absoluteString());
    EXPECT_EQ(standIn.calls[0].startupId, QString());
    EXPECT_TRUE(opened.urls.empty());
}

// startFileManager is not called, so nobody owns the file manager's name and the bus has no
// service folder to start one from. For home/Reports/a b.txt the opener must receive
// home/Reports/, with its closing slash.
TEST_F(WorkspaceOnTheBus, WithoutAFileManagerTheFolderOfTheFileIsOpened) {
    const std::string file = tree.file("home/Reports/a b.txt", "x");
    auto system = workspace();
    EXPECT_TRUE(QCoro::waitFor(system.reveal(FileUrl::fromPath(file))));

    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0].toString(QUrl::FullyEncoded).toStdString(),
              FileUrl::fromPath(tree.path("home/Reports"), true).absoluteString());
    EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), tree.path("home/Reports") + "/");

    // No bus at all is the same case.
    SystemWorkspace::Options options;
    // No connection was made under this name, so Qt yields a disconnected one. The shared log then
    // grows from one entry to two.
    options.bus = QDBusConnection(QStringLiteral("keldrun-test-no-bus"));
    options.openUrl = opened.opener();
    SystemWorkspace unconnected(options);
    EXPECT_TRUE(QCoro::waitFor(unconnected.reveal(FileUrl::fromPath(file))));
    EXPECT_EQ(opened.urls.size(), 2u);

    // Without anything that opens the folder either, the reveal says it showed nothing.
    options.openUrl = [](const QUrl&) { return false; };
    SystemWorkspace bare(options);
    EXPECT_FALSE(QCoro::waitFor(bare.reveal(FileUrl::fromPath(file))));
}

TEST_F(WorkspaceOnTheBus, TheTrashOpensInTheFileManagerOrAsTheHomeTrashFolder) {
    tree.folder("home");
    // The environment sets XDG_DATA_HOME to the tree's data folder, so this is the home trash that
    // the first half expects to be opened.
    tree.folder("data/Trash/files");
    {
        auto system = workspace();
        QCoro::waitFor(system.openTrash());
        ASSERT_EQ(opened.urls.size(), 1u);
        EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), tree.path("data/Trash/files") + "/");
    }
    startFileManager();
    auto system = workspace();
    QCoro::waitFor(system.openTrash());
    ASSERT_EQ(standIn.calls.size(), 1u);
    EXPECT_EQ(standIn.calls[0].member, QStringLiteral("ShowFolders"));
    EXPECT_EQ(standIn.calls[0].urls, QStringList{QStringLiteral("trash:///")});
    // Still the one entry from the first half: once the file manager has answered, the folder is
    // not opened as well.
    EXPECT_EQ(opened.urls.size(), 1u);
}

TEST(Workspace, OnlyHttpsAddressesOpen) {
    struct Case {
        const char* text;
        bool opens;
    };
    const std::vector<Case> cases{
        {"https://osv.dev/vulnerability/GHSA-xxxx", true},
        {"HTTPS://example.org/a?b=c#d", true},
        {"http://example.org/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https:///no-host", false},
        {"x-apple.systempreferences:com.apple.preference.security", false},
        {"", false},
    };
    for (const auto& [text, opens] : cases) {
        SCOPED_TRACE(text);
        // A new log for each address keeps the expected count at 1 or 0, which also proves that a
        // refused address does not reach the opener.
        OpenerLog opened;
        SystemWorkspace::Options options;
        options.bus = QDBusConnection(QStringLiteral("keldrun-test-no-bus"));
        options.openUrl = opened.opener();
        SystemWorkspace system(options);
        EXPECT_EQ(system.openUrl(QUrl(QString::fromUtf8(text))), opens);
        EXPECT_EQ(opened.urls.size(), opens ? 1u : 0u);
    }
}

// Programs of the settings and system-tool actions, found in a PATH of fixture folders.
class WorkspacePrograms : public testing::Test {
protected:
    // Returns the path of the new script, for comparison with what was started. The mode lets a
    // test create a file that is present but not executable.
    std::string program(std::string_view relative, mode_t mode = 0755) {
        const std::string path = tree.file(relative, "#!/bin/sh\n");
        tree.chmod(relative, mode);
        return path;
    }

    SystemWorkspace workspace(std::string path) {
        SystemWorkspace::Options options;
        options.bus = QDBusConnection(QStringLiteral("keldrun-test-no-bus"));
        options.environment = [path](std::string_view name) -> std::optional<std::string> {
            return name == "PATH" ? std::optional<std::string>(path) : std::nullopt;
        };
        // The call is recorded before the result is given, so a start that reports failure is in
        // the list too. The lock guards the list should the call come from another thread; the
        // tests read it after waitFor has returned.
        options.startProgram = [this](const std::string& program, const std::vector<std::string>& arguments) {
            std::lock_guard lock(mutex);
            started.push_back({program, arguments});
            return startSucceeds;
        };
        return SystemWorkspace(options);
    }

    test::TempTree tree;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    bool startSucceeds = true;
};

TEST_F(WorkspacePrograms, SystemToolsStartTheFirstInstalledProgram) {
    program("a/gnome-system-monitor", 0644); // not executable
    tree.folder("a/gnome-disks");            // a folder under the name
    const std::string partitionManager = program("b/partitionmanager");
    const std::string monitor = program("b/plasma-systemmonitor");
    // The relative entry holds a program under the name that must not be taken.
    program("gnome-disks");
    // Besides the two folders, PATH holds a relative entry, an empty one between the double colons
    // and a closing slash. In a, gnome-disks is a folder and gnome-system-monitor has mode 0644,
    // so both searches go on to the second program name and find it in b.
    auto system = workspace("relative:" + tree.path("a") + "::" + tree.path("b") + "/");

    using Outcome = Workspace::LaunchOutcome;
    constexpr auto launched = Workspace::Launch::started;
    constexpr auto missing = Workspace::Launch::missing;
    constexpr auto failed = Workspace::Launch::failed;
    EXPECT_EQ(QCoro::waitFor(system.openApplication("com.apple.DiskUtility")),
              (Outcome{launched, {"partitionmanager"}}));
    EXPECT_EQ(QCoro::waitFor(system.openApplication("com.apple.ActivityMonitor")),
              (Outcome{launched, {"plasma-systemmonitor"}}));
    // An identifier without programs gives missing with an empty list, unlike a known one whose
    // programs are not installed, which lists their names. The count of two below shows that
    // nothing was started for these.
    for (const char* unknown : {"com.apple.dt.Xcode", "com.example.Unknown", ""}) {
        EXPECT_EQ(QCoro::waitFor(system.openApplication(unknown)), (Outcome{missing, {}})) << unknown;
    }
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].first, partitionManager);
    EXPECT_EQ(started[1].first, monitor);
    EXPECT_TRUE(started[0].second.empty());

    // The recorder reads this flag when it is called, so the existing workspace sees the change.
    // The outcome then names the program that was found but did not start.
    startSucceeds = false;
    EXPECT_EQ(QCoro::waitFor(system.openApplication("com.apple.DiskUtility")),
              (Outcome{failed, {"partitionmanager"}}));

    // With none installed, the outcome names every program looked for, in order.
    auto bare = workspace(tree.path("empty"));
    EXPECT_EQ(QCoro::waitFor(bare.openApplication("com.apple.ActivityMonitor")),
              (Outcome{missing, {"gnome-system-monitor", "plasma-systemmonitor"}}));
    EXPECT_EQ(QCoro::waitFor(bare.openApplication("com.apple.DiskUtility")),
              (Outcome{missing, {"gnome-disks", "partitionmanager"}}));
}

TEST_F(WorkspacePrograms, SettingsPanesOfTheDesktopsSettingsProgram) {
    const std::string kde = program("kde/systemsettings");
    const std::string gnome = program("gnome/gnome-control-center");
    {
        // The folder with systemsettings comes first in PATH, yet gnome-control-center is
        // expected: the order of the program names outweighs the order of the folders. Only the
        // fullDiskAccess pane adds an argument, privacy.
        auto system = workspace(tree.path("kde") + ":" + tree.path("gnome"));
        EXPECT_EQ(QCoro::waitFor(system.openSettings(Workspace::SettingsPane::fullDiskAccess)).launch,
                  Workspace::Launch::started);
        EXPECT_EQ(QCoro::waitFor(system.openSettings(Workspace::SettingsPane::storage)).launch,
                  Workspace::Launch::started);
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[0], (std::pair<std::string, std::vector<std::string>>{gnome, {"privacy"}}));
        EXPECT_EQ(started[1], (std::pair<std::string, std::vector<std::string>>{gnome, {}}));
    }
    {
        auto system = workspace(tree.path("kde"));
        EXPECT_EQ(QCoro::waitFor(system.openSettings(Workspace::SettingsPane::fullDiskAccess)),
                  (Workspace::LaunchOutcome{Workspace::Launch::started, {"systemsettings"}}));
        ASSERT_EQ(started.size(), 3u);
        EXPECT_EQ(started[2].first, kde);
    }
    auto none = workspace(tree.path("empty"));
    EXPECT_EQ(
        QCoro::waitFor(none.openSettings(Workspace::SettingsPane::storage)),
        (Workspace::LaunchOutcome{Workspace::Launch::missing, {"gnome-control-center", "systemsettings"}}));
    EXPECT_EQ(started.size(), 3u);
}

TEST(Workspace, ADetachedProgramRunsWithItsArgumentsUnchanged) {
    test::TempTree tree;
    const std::string out = tree.path("arguments");
    // The script writes one argument per line to a .partial file and renames it at the end. The
    // rename within one folder is atomic, so the loop below cannot see the output half written.
    tree.file("tool", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + out +
                          ".partial\"\nmv \"" + out + ".partial\" \"" + out + "\"\n");
    tree.chmod("tool", 0755);
    // A shell in between would split the second argument and expand or run parts of the third, so
    // the output shows whether each arrives as one literal string.
    ASSERT_TRUE(SystemWorkspace::startDetached(tree.path("tool"), {"privacy", "two words", "$HOME;ls"}));
    // A detached program cannot be waited for as a child, so the test polls for its output. After
    // 20 seconds it goes on, and the comparison fails on empty text.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::access(out.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    EXPECT_EQ(text.str(), "privacy\ntwo words\n$HOME;ls\n");

    // A program that does not exist must be reported by the return value itself, not only by
    // output that fails to appear.
    EXPECT_FALSE(SystemWorkspace::startDetached(tree.path("missing"), {}));
}

} // namespace
} // namespace brivane::app
