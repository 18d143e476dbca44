#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QSocketNotifier;

namespace brivane::app {
class AppModel;
}

namespace brivane::ui {

class MenuBarExtra;

// One running Keldrun per user and home: the history and the cleanup journal must never have two
// writers. The first instance holds a lock file in the user's runtime folder for as long as it runs
// (a lock left by a crashed process is taken over) and listens on a local socket beside it; a later
// instance finds the lock taken, asks the running one over the socket to raise its window, and exits.
//
// A second session, or a terminal with another or no XDG_RUNTIME_DIR, has another runtime folder, so
// the instance also holds an flock on "instance.lock" in the program's data folder, beside the
// history, and writes the path of its socket into that file. A later instance that finds that lock
// taken asks the socket named there; the kernel drops the lock with the process, so a crash leaves
// nothing to take over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `directory` must be private to the user (the runtime folder is); so must `homeDirectory`, the
    // data folder that holds the history (none: no lock there).
    explicit SingleInstance(const QString& directory, const QString& homeDirectory = QString(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    bool primary() const noexcept { return primary_; }
    // From a later instance: asks the running one to raise its window, through the socket in this
    // runtime folder or the one the data folder's lock names. False when neither answered within
    // `timeoutMs` (the running one may still be starting, be hung, or live in a session whose socket
    // this one cannot reach).
    bool activateRunning(int timeoutMs);

    // The user's runtime folder ($XDG_RUNTIME_DIR when it is an absolute path), else the program's
    // data folder.
    static QString defaultDirectory();
    // The program's data folder, which holds the history.
    static QString homeDirectory();

signals:
    // A later instance asked for the window.
    void activationRequested();

private:
    QString socketPath_;
    // The socket that the holder of the data folder's lock listens on, read when that lock is taken.
    QString homeSocketPath_;
    std::unique_ptr<QLockFile> lock_;
    // The open "instance.lock" of the data folder; its flock is held while this instance is primary.
    int homeLock_ = -1;
    std::unique_ptr<QLocalServer> server_;
    bool primary_ = false;
};

// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the GUI thread (through a self-pipe, so the
// handler itself only writes one byte).
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signal);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Sets what every Keldrun window needs before QML is loaded: the Basic style, the icon font and the
// application's names and icon. Call once, after the application object exists.
void prepareApplication();

// Loads the main window over `model` into `engine`; returns it, or null with the QML errors logged.
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, app::AppModel& model);

// Ends the model's work before it is destroyed: asks it to shut down (cancel running work, let the
// executor reach its checkpoint, close its databases) and runs the event loop until it reports that it
// has, or `timeoutMs` passed. A model without a shutdown step returns at once.
void shutDownModel(app::AppModel& model, int timeoutMs);

// While the tray item shows, closing the main window only hides it, and the tray's "Open Keldrun"
// brings it back; without the item, closing the window quits. Should the item go away while the
// window is hidden, the window comes back, since nothing else could show it again.
void closeToTrayWhileShown(QQuickWindow& window, MenuBarExtra& menuBar);

// The program: one instance per user, the model, the window, and one shutdown path for quitting,
// closing the window and SIGTERM.
int runApplication(int argc, char** argv);

} // namespace brivane::ui
