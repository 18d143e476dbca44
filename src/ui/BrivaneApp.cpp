#include "ui/BrivaneApp.h"

#include "app/AppModel.h"
#include "app/AppStoragePaths.h"
#include "core/PrivateFileWriter.h"
#include "platform/BuildInfo.h"
#include "ui/DesignSystemTypes.h"
#include "ui/KeldrunMark.h"
#include "ui/MenuBarExtra.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QEventLoop>
#include <QIcon>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brivane::ui {
namespace {

const QByteArray activateMessage = QByteArrayLiteral("activate\n");

QString instanceName() {
    return QString::fromUtf8(platform::bundleIdentifier.data(), static_cast<qsizetype>(platform::bundleIdentifier.size()));
}

} // namespace

SingleInstance::SingleInstance(const QString& directory, QObject* parent)
    : QObject(parent), socketPath_(QDir(directory).filePath(instanceName() + QStringLiteral(".socket"))),
      lock_(std::make_unique<QLockFile>(QDir(directory).filePath(instanceName() + QStringLiteral(".lock")))) {
    // A folder made here is owner-only, like every folder of the program's own.
    try {
        PrivateFileWriter::createFolders(platform::FileUrl::fromPath(directory.toStdString(), true));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "keldrun: %s: %s\n", qPrintable(directory), error.what());
    }
    // A lock whose process is gone is stale at once; a live one is never taken over.
    lock_->setStaleLockTime(0);
    primary_ = lock_->tryLock(0);
    if (!primary_) {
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
    if (primary_) {
        lock_->unlock();
    }
}

bool SingleInstance::activateRunning(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The running instance may be starting and not yet listening: try again until the time is up.
    while (clock.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(std::max<int>(100, timeoutMs - static_cast<int>(clock.elapsed())))) {
            socket.write(activateMessage);
            const bool written = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return written;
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
    if (terminationPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, terminationPipe) != 0) {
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
    QCoreApplication::setApplicationVersion(
        QString::fromUtf8(platform::shortVersion.data(), static_cast<qsizetype>(platform::shortVersion.size())));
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
    QObject* root = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}});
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

int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    // Installed first, so that a termination signal that arrives while the window is still being
    // built is held until the event loop runs and then takes the one shutdown path as well.
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &application,
                     [] { QCoreApplication::exit(0); });
    prepareApplication();

    SingleInstance instance(SingleInstance::defaultDirectory());
    if (!instance.primary()) {
        if (instance.activateRunning(3000)) {
            return 0;
        }
        std::fprintf(stderr, "keldrun: Keldrun is already running for this user but does not answer.\n");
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
        QObject::connect(&engine, &QQmlApplicationEngine::quit, &application, [] { QCoreApplication::exit(0); });
        // The tray item, while the menu-bar setting is on and the desktop has a tray; its Quit takes
        // the same way out.
        MenuBarExtra menuBar(*model, engine,
                             {[window] {
                                  window->show();
                                  window->raise();
                                  window->requestActivate();
                              },
                              [] { QCoreApplication::exit(0); }});
        window->show();
        exitCode = application.exec();
        shutDownModel(*model, 15000);
    }
    Texts::setSource(nullptr);
    model.reset();
    return exitCode;
}

} // namespace brivane::ui
