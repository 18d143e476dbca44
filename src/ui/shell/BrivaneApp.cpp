#include "ui/shell/BrivaneApp.h"

#include "app/AppModel.h"
#include "app/AppStoragePaths.h"
#include "app/Localization.h"
#include "app/QtText.h"
#include "core/io/PrivateFileWriter.h"
#include "platform/BuildInfo.h"
#include "ui/kit/DesignSystemTypes.h"
#include "ui/kit/KeldrunMark.h"
#include "ui/shell/MenuBarExtra.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivane::ui {
namespace {

const QByteArray activateMessage = QByteArrayLiteral("activate\n");

QString instanceName() {
    return app::qtText(platform::bundleIdentifier);
}

} // namespace

namespace {

// The data folder's instance lock: opened without following a link or waiting on something that is
// no regular file. -1, with the reason on stderr, when it cannot be opened.
int openHomeLock(const QString& directory) {
    const QByteArray path = QDir(directory).filePath(QStringLiteral("instance.lock")).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "keldrun: %s: %s\n", path.constData(), std::strerror(fd < 0 ? errno : EINVAL));
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// The socket path that the lock's holder wrote into it, or nothing.
QString socketNamedIn(int fd) {
    char buffer[4096];
    const ssize_t count = ::pread(fd, buffer, sizeof buffer, 0);
    if (count <= 0) {
        return {};
    }
    const QString path = QString::fromLocal8Bit(buffer, static_cast<qsizetype>(count)).trimmed();
    return QDir::isAbsolutePath(path) ? path : QString();
}

} // namespace

SingleInstance::SingleInstance(const QString& directory, const QString& homeDirectory, QObject* parent)
    : QObject(parent), socketPath_(QDir(directory).filePath(instanceName() + QStringLiteral(".socket"))),
      lock_(std::make_unique<QLockFile>(QDir(directory).filePath(instanceName() + QStringLiteral(".lock")))) {
    // A folder made here is owner-only, like every folder of the program's own.
    for (const QString& folder : {directory, homeDirectory}) {
        if (folder.isEmpty()) {
            continue;
        }
        try {
            PrivateFileWriter::createFolders(platform::FileUrl::fromPath(folder.toStdString(), true));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "keldrun: %s: %s\n", qPrintable(folder), error.what());
        }
    }
    // The home's lock first: another session's instance holds it even where this runtime folder is
    // empty. A lock that cannot be opened at all leaves the runtime folder's lock to decide.
    if (!homeDirectory.isEmpty()) {
        homeLock_ = openHomeLock(homeDirectory);
        if (homeLock_ >= 0 && ::flock(homeLock_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                homeSocketPath_ = socketNamedIn(homeLock_);
                ::close(homeLock_);
                homeLock_ = -1;
                return;
            }
            // A file system without locks (a network home without a lock service) cannot tell.
            std::fprintf(stderr, "keldrun: %s: %s\n", qPrintable(homeDirectory), std::strerror(error));
            ::close(homeLock_);
            homeLock_ = -1;
        }
    }
    // A lock whose process is gone is stale at once; a live one is never taken over.
    lock_->setStaleLockTime(0);
    primary_ = lock_->tryLock(0);
    if (!primary_) {
        if (homeLock_ >= 0) {
            ::close(homeLock_);
            homeLock_ = -1;
        }
        return;
    }
    // Only the lock holder gets here, so a socket file that exists is one a crashed run left.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        std::fprintf(stderr, "keldrun: a second start cannot reach this one: %s\n",
                     qPrintable(server_->errorString()));
        return;
    }
    // A later start from another session finds its way here through the data folder's lock.
    if (homeLock_ >= 0) {
        const QByteArray path = socketPath_.toLocal8Bit() + '\n';
        if (::ftruncate(homeLock_, 0) != 0 ||
            ::pwrite(homeLock_, path.constData(), static_cast<size_t>(path.size()), 0) !=
                static_cast<ssize_t>(path.size())) {
            std::fprintf(stderr, "keldrun: a start from another session cannot reach this one: %s\n",
                         std::strerror(errno));
        }
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Only the one known request is acted on; anything else is dropped unread.
                const QByteArray line = socket->readLine(64);
                if (line == activateMessage) {
                    emit activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance() {
    if (server_) {
        server_->close();
    }
    if (homeLock_ >= 0) {
        // The socket named there is gone; closing the descriptor releases the lock.
        [[maybe_unused]] const int emptied = ::ftruncate(homeLock_, 0);
        ::close(homeLock_);
    }
    if (primary_) {
        lock_->unlock();
    }
}

bool SingleInstance::activateRunning(int timeoutMs) {
    QStringList sockets{socketPath_};
    if (!homeSocketPath_.isEmpty() && homeSocketPath_ != socketPath_) {
        sockets.push_back(homeSocketPath_);
    }
    QElapsedTimer clock;
    clock.start();
    // The running instance may be starting and not yet listening: try again until the time is up.
    while (clock.elapsed() < timeoutMs) {
        for (const QString& path : sockets) {
            QLocalSocket socket;
            socket.connectToServer(path);
            if (socket.waitForConnected(100)) {
                socket.write(activateMessage);
                const bool written = socket.waitForBytesWritten(1000);
                socket.disconnectFromServer();
                return written;
            }
        }
        QThread::msleep(100);
    }
    return false;
}

QString SingleInstance::defaultDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        return runtime;
    }
    return homeDirectory();
}

QString SingleInstance::homeDirectory() {
    return QFileInfo(QString::fromStdString(app::AppStoragePaths::history().path())).absolutePath();
}

namespace {
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int signal) {
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}
} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (terminationPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, terminationPipe) != 0) {
        std::perror("keldrun: signal pipe");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(terminationPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(terminationPipe[0], &byte, 1) == 1) {
            emit terminationRequested(byte);
        }
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

void prepareApplication() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QCoreApplication::setApplicationName(QStringLiteral("Keldrun"));
    QCoreApplication::setApplicationVersion(app::qtText(platform::shortVersion));
    QGuiApplication::setDesktopFileName(instanceName());
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addPixmap(QPixmap::fromImage(keldrunMarkImage(size)));
    }
    QGuiApplication::setWindowIcon(icon);
    loadSymbolFont();
}

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, app::AppModel& model) {
    configureEngine(engine);
    Texts::setSource(&model);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Keldrun/MainWindow.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "keldrun: %s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    QObject* root =
        component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}});
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (window == nullptr) {
        std::fprintf(stderr, "keldrun: %s\n", qPrintable(component.errorString()));
        delete root;
        return nullptr;
    }
    // The engine owns the window from here and destroys it with itself.
    root->setParent(&engine);
    return window;
}

void shutDownModel(app::AppModel& model, int timeoutMs) {
    const QMetaObject* meta = model.metaObject();
    const int shutdown = meta->indexOfMethod("shutdown()");
    if (shutdown < 0) {
        return;
    }
    QEventLoop loop;
    const int finished = meta->indexOfSignal("shutdownFinished()");
    if (finished >= 0) {
        QObject::connect(&model, meta->method(finished), &loop,
                         loop.metaObject()->method(loop.metaObject()->indexOfSlot("quit()")));
    }
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    meta->method(shutdown).invoke(&model, Qt::DirectConnection);
    if (finished >= 0) {
        loop.exec();
    }
}

void closeToTrayWhileShown(QQuickWindow& window, MenuBarExtra& menuBar) {
    const auto follow = [&window, &menuBar] {
        const bool tray = menuBar.iconShown();
        QGuiApplication::setQuitOnLastWindowClosed(!tray);
        if (!tray && !window.isVisible()) {
            window.show();
            window.raise();
            window.requestActivate();
        }
    };
    QObject::connect(&menuBar, &MenuBarExtra::iconShownChanged, &window, follow);
    QGuiApplication::setQuitOnLastWindowClosed(!menuBar.iconShown());
}

int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    // Installed first, so that a termination signal that arrives while the window is still being
    // built is held until the event loop runs and then takes the one shutdown path as well.
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &application,
                     [] { QCoreApplication::exit(0); });
    prepareApplication();

    SingleInstance instance(SingleInstance::defaultDirectory(), SingleInstance::homeDirectory());
    if (!instance.primary()) {
        if (instance.activateRunning(3000)) {
            return 0;
        }
        // Said where a terminal shows it and, on a desktop, in a window of its own.
        const QString message = QString::fromStdString(app::t("instance.running"));
        std::fprintf(stderr, "keldrun: %s\n", qPrintable(message));
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
            QMessageBox::information(nullptr, QStringLiteral("Keldrun"), message);
        }
        return 1;
    }

    auto model = std::make_unique<app::AppModel>();
    int exitCode = 0;
    {
        QQmlApplicationEngine engine;
        QQuickWindow* window = loadMainWindow(engine, *model);
        if (window == nullptr) {
            return 1;
        }
        QObject::connect(&instance, &SingleInstance::activationRequested, window, [window] {
            window->show();
            window->raise();
            window->requestActivate();
        });
        // Every way out (the Quit command, closing the last window, a termination signal) ends the
        // event loop; the model then shuts down below, while the window still exists.
        QObject::connect(&engine, &QQmlApplicationEngine::quit, &application,
                         [] { QCoreApplication::exit(0); });
        // The tray item, while the menu-bar setting is on and the desktop has a tray; its Quit takes
        // the same way out.
        MenuBarExtra menuBar(*model, engine,
                             {[window] {
                                  window->show();
                                  window->raise();
                                  window->requestActivate();
                              },
                              [] { QCoreApplication::exit(0); }});
        closeToTrayWhileShown(*window, menuBar);
        window->show();
        exitCode = application.exec();
        shutDownModel(*model, 15000);
    }
    Texts::setSource(nullptr);
    model.reset();
    return exitCode;
}

} // namespace brivane::ui
