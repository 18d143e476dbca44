#pragma once

#include "platform/Environment.h"
#include "platform/FileUrl.h"

#include <QDBusConnection>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::app {

// The desktop actions the model hands to the system: showing a file in the file manager, opening a
// web page, the settings program, a system tool or the Trash. The model holds one; tests give it a
// recording fake. Every call is made on the GUI thread and returns without waiting for the program
// that it starts.
class Workspace {
public:
    enum class SettingsPane {
        // Where the user grants file access to applications.
        fullDiskAccess,
        // The storage overview.
        storage,
    };

    enum class Launch {
        started,
        // No program is installed for the identifier, or the identifier is unknown.
        missing,
        // The program is there but could not be started.
        failed,
    };

    // What a start of a desktop program came to, and which programs it concerned: the one started
    // or that failed to start, or every program looked for when none is installed (empty for an
    // identifier that no program stands for).
    struct LaunchOutcome {
        Launch launch = Launch::missing;
        std::vector<std::string> programs;
        bool operator==(const LaunchOutcome&) const = default;
    };

    virtual ~Workspace() = default;

    // Shows the folder that holds `file` in a file-manager window with the file selected; false when
    // nothing could show it (no file manager).
    virtual QCoro::Task<bool> reveal(platform::FileUrl file) = 0;

    // Opens the system's settings program at `pane`.
    virtual QCoro::Task<LaunchOutcome> openSettings(SettingsPane pane) = 0;

    // Starts the installed program that stands for an application identifier.
    virtual QCoro::Task<LaunchOutcome> openApplication(std::string identifier) = 0;

    // Opens a web page in the default browser. Only https addresses are taken; false for any other
    // or when the browser could not be asked.
    virtual bool openUrl(const QUrl& url) = 0;

    // Shows the user's Trash in the file manager.
    virtual QCoro::Task<> openTrash() = 0;
};

// The workspace of a Linux desktop.
//
// - reveal: org.freedesktop.FileManager1 ShowItems on the session bus with the file's URL; when no file
//   manager answers (none on the bus, an error, no answer within `busTimeout`) the folder that holds
//   the file is opened through the URL opener instead; false when that fails too.
// - openSettings: gnome-control-center ("privacy" for the file-access pane, its start page for storage),
//   else systemsettings.
// - openApplication: the identifiers of the system tools map to the first installed program of a
//   list (the process monitor: gnome-system-monitor, plasma-systemmonitor; the disk tool: gnome-disks,
//   partitionmanager); other identifiers, the developer tools' among them, have no program here.
// - openTrash: FileManager1 ShowFolders with "trash:///", else the home trash's files/ folder through
//   the URL opener.
//
// Programs are looked up in the absolute folders of PATH and started with an argument vector, never
// through a shell, in a session of their own (setsid --fork), so they outlive neither a wait of ours
// nor a pipe of ours. The lookup and the start run on a worker thread, so a slow disk holds up no
// window.
class SystemWorkspace final : public Workspace {
public:
    // Opens a URL with the desktop's default handler; false when that failed.
    using UrlOpener = std::function<bool(const QUrl&)>;
    // Starts the program at an absolute path with arguments and returns at once; false when the start
    // failed.
    using ProgramStarter =
        std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

    static constexpr std::string_view fileManagerService = "org.freedesktop.FileManager1";
    static constexpr std::string_view fileManagerPath = "/org/freedesktop/FileManager1";
    static constexpr std::chrono::milliseconds busTimeout{8000};

    struct Options {
        // Nothing: the session bus, connected on first use.
        std::optional<QDBusConnection> bus;
        UrlOpener openUrl = desktopOpener;
        ProgramStarter startProgram = startDetached;
        // PATH for the program lookup, XDG_DATA_HOME for the home trash.
        platform::EnvironmentLookup environment = platform::processEnvironment;
        // The user's home folder; nothing: the resolved home of this run.
        std::optional<platform::FileUrl> home;
    };

    SystemWorkspace();
    explicit SystemWorkspace(Options options);

    QCoro::Task<bool> reveal(platform::FileUrl file) override;
    QCoro::Task<LaunchOutcome> openSettings(SettingsPane pane) override;
    QCoro::Task<LaunchOutcome> openApplication(std::string identifier) override;
    bool openUrl(const QUrl& url) override;
    QCoro::Task<> openTrash() override;

    // One program that can stand for an action, with the arguments it is started with.
    struct Candidate {
        std::string_view name;
        std::vector<std::string> arguments;
    };
    // The programs for a settings pane or an application identifier, in order of preference; empty
    // for an unknown identifier.
    static std::vector<Candidate> settingsPrograms(SettingsPane pane);
    static std::vector<Candidate> applicationPrograms(std::string_view identifier);

    // The first executable regular file named `name` in the absolute folders of `path` (a PATH value,
    // "/usr/local/bin:/usr/bin:/bin" when unset); nothing when there is none.
    static std::optional<std::string> findProgram(std::string_view name,
                                                  const std::optional<std::string>& path);

    // QDesktopServices::openUrl; false without a GUI application.
    static bool desktopOpener(const QUrl& url);
    // Starts the program (an absolute path to an executable) through /usr/bin/setsid --fork with
    // output discarded; true when setsid reported the start.
    static bool startDetached(const std::string& program, const std::vector<std::string>& arguments);

    // The QUrl of a file URL, its bytes kept percent-encoded.
    static QUrl qurl(const platform::FileUrl& url);

private:
    // Calls a FileManager1 method with one URL; true when the file manager answered without error.
    QCoro::Task<bool> askFileManager(QString method, QString url);
    // Starts the first installed candidate.
    QCoro::Task<LaunchOutcome> startFirst(std::vector<Candidate> candidates);

    Options options_;
};

} // namespace brivane::app
