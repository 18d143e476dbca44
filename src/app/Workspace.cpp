/*
 * Carries out desktop actions: file-manager requests go over D-Bus with a URL opener as the
 * fallback, while programs are looked up along a search path and started through setsid. Opening
 * settings or an application picks a candidate list, and startFirst then searches and starts on a
 * worker thread. Workers get copies of the options they need and do not touch the object. The bus
 * connection is stored on first use and shared by later calls. reveal and openTrash read options_
 * again after resuming, so the object must outlive their tasks.
 */
#include "app/Workspace.h"

#include "app/QtText.h"
#include "platform/HomeDirectory.h"
#include "platform/Process.h"
#include "platform/Trash.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroFuture>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <utility>

namespace brivane::app {
namespace {

constexpr std::string_view defaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* setsidProgram = "/usr/bin/setsid";
// setsid forks and returns at once; anything slower than this is a stalled start.
constexpr std::chrono::seconds starterTimeout{5};

} // namespace

SystemWorkspace::SystemWorkspace() : SystemWorkspace(Options{}) {}

SystemWorkspace::SystemWorkspace(Options options) : options_(std::move(options)) {}

// The text is parsed as already encoded, so its percent signs are not escaped again. StrictMode
// turns malformed input into an invalid QUrl instead of repairing it.
QUrl SystemWorkspace::qurl(const platform::FileUrl& url) {
    return QUrl::fromEncoded(QByteArray::fromStdString(url.absoluteString()), QUrl::StrictMode);
}

bool SystemWorkspace::desktopOpener(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

bool SystemWorkspace::startDetached(const std::string& program, const std::vector<std::string>& arguments) {
    // setsid answers before the program itself is executed, so a program that cannot be run is
    // caught here.
    if (program.empty() || program.front() != '/' || ::access(program.c_str(), X_OK) != 0) {
        return false;
    }
    platform::Process::Options run;
    run.executable = setsidProgram;
    // The program and its arguments stay separate vector entries, so spaces or quotes in them need
    // no escaping.
    run.arguments = {"--fork", program};
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    run.standardOutput = platform::Process::Output::discard;
    run.standardError = platform::Process::Output::discard;
    run.terminateAfter = starterTimeout;
    try {
        return platform::Process::run(run).exitedWith(0);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> SystemWorkspace::findProgram(std::string_view name,
                                                        const std::optional<std::string>& path) {
    // A slash in the name could lead out of the folder it is joined to, so only bare names are
    // accepted.
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    // Only an unset path takes the default. A path that is set but empty has one empty entry,
    // which is skipped, and the search ends with nothing.
    std::string_view rest = path ? std::string_view(*path) : defaultSearchPath;
    while (true) {
        const auto colon = rest.find(':');
        // Without a colon the length is npos and the whole rest is taken, so the last entry is
        // searched too. For "/usr/bin:/bin" the colon is at 8, the folder is "/usr/bin" and the
        // rest becomes "/bin".
        const std::string_view folder = rest.substr(0, colon);
        // Relative entries (also the empty one, which means the current folder) are never searched:
        // what they find depends on where the program happens to run.
        if (!folder.empty() && folder.front() == '/') {
            std::string candidate(folder);
            if (candidate.back() != '/') {
                candidate += '/';
            }
            candidate += name;
            struct stat status {};
            // stat follows symbolic links, so a link to an executable counts. The regular-file
            // test is needed because access with X_OK also succeeds for a folder that may be
            // entered.
            if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

// Candidate names are string views. These point into literals and so stay valid on the worker
// thread; a name built at run time would dangle there.
std::vector<SystemWorkspace::Candidate> SystemWorkspace::settingsPrograms(SettingsPane pane) {
    if (pane == SettingsPane::fullDiskAccess) {
        return {{"gnome-control-center", {"privacy"}}, {"systemsettings", {}}};
    }
    return {{"gnome-control-center", {}}, {"systemsettings", {}}};
}

std::vector<SystemWorkspace::Candidate> SystemWorkspace::applicationPrograms(std::string_view identifier) {
    if (identifier == "com.apple.ActivityMonitor") {
        return {{"gnome-system-monitor", {}}, {"plasma-systemmonitor", {}}};
    }
    if (identifier == "com.apple.DiskUtility") {
        return {{"gnome-disks", {}}, {"partitionmanager", {}}};
    }
    // The developer tools' identifier ("com.apple.dt.Xcode") and every other one have no program on
    // Linux.
    return {};
}

QCoro::Task<SystemWorkspace::LaunchOutcome> SystemWorkspace::startFirst(std::vector<Candidate> candidates) {
    if (candidates.empty()) {
        co_return LaunchOutcome{Launch::missing, {}};
    }
    // PATH is read and the starter copied before the worker begins, so the lambda owns what it
    // uses.
    const std::optional<std::string> path = options_.environment("PATH");
    const ProgramStarter starter = options_.startProgram;
    // Named locals only around co_await: g++ 12 mishandles temporaries in an awaited expression.
    QFuture<LaunchOutcome> launch = QtConcurrent::run([candidates = std::move(candidates), path, starter] {
        LaunchOutcome outcome;
        for (const auto& candidate : candidates) {
            if (const auto program = findProgram(candidate.name, path)) {
                // The first installed candidate decides: if its start fails, later ones are not
                // tried. With only systemsettings installed, "gnome-control-center" is noted as
                // missed, but the returned outcome names systemsettings alone.
                const bool started = starter(*program, candidate.arguments);
                return LaunchOutcome{started ? Launch::started : Launch::failed,
                                     {std::string(candidate.name)}};
            }
            outcome.programs.emplace_back(candidate.name);
        }
        return outcome;
    });
    LaunchOutcome result = co_await launch;
    co_return result;
}

QCoro::Task<bool> SystemWorkspace::askFileManager(QString method, QString url) {
    if (!options_.bus) {
        options_.bus = QDBusConnection::sessionBus();
    }
    if (!options_.bus->isConnected()) {
        co_return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(qtText(fileManagerService), qtText(fileManagerPath),
                                                       qtText(fileManagerService), method);
    // The URLs to show and the startup-notification id, which a program without a window has not.
    call << QStringList{url} << QString();
    // A call without an answer after 8000 ms completes with an error message, so the type test
    // below covers timeouts as well.
    const QDBusPendingCall pending = options_.bus->asyncCall(call, static_cast<int>(busTimeout.count()));
    const QDBusMessage answer = co_await pending;
    co_return answer.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<bool> SystemWorkspace::reveal(platform::FileUrl file) {
    QCoro::Task<bool> asking =
        askFileManager(QStringLiteral("ShowItems"), qurl(file).toString(QUrl::FullyEncoded));
    const bool shown = co_await std::move(asking);
    if (shown) {
        co_return true;
    }
    // This calls the configured opener, not the member openUrl, which refuses everything but https
    // and so would reject this file URL. The folder opens without the file selected.
    co_return options_.openUrl(qurl(file.deletingLastPathComponent()));
}

QCoro::Task<SystemWorkspace::LaunchOutcome> SystemWorkspace::openSettings(SettingsPane pane) {
    QCoro::Task<LaunchOutcome> launch = startFirst(settingsPrograms(pane));
    LaunchOutcome result = co_await std::move(launch);
    co_return result;
}

QCoro::Task<SystemWorkspace::LaunchOutcome> SystemWorkspace::openApplication(std::string identifier) {
    QCoro::Task<LaunchOutcome> launch = startFirst(applicationPrograms(identifier));
    LaunchOutcome result = co_await std::move(launch);
    co_return result;
}

bool SystemWorkspace::openUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) {
        return false;
    }
    return options_.openUrl(url);
}

QCoro::Task<> SystemWorkspace::openTrash() {
    QCoro::Task<bool> asking = askFileManager(QStringLiteral("ShowFolders"), QStringLiteral("trash:///"));
    const bool shown = co_await std::move(asking);
    if (shown) {
        co_return;
    }
    const platform::FileUrl home = options_.home ? *options_.home : platform::homeDirectory();
    const platform::EnvironmentLookup environment = options_.environment;
    // The home trash's place resolves symbolic links on the disk, so it is worked out on a worker.
    QFuture<platform::FileUrl> place = QtConcurrent::run([home, environment] {
        return platform::Trash::forUser(home, environment).homeTrash().appending("files", true);
    });
    const platform::FileUrl files = co_await place;
    options_.openUrl(qurl(files));
}

} // namespace brivane::app
