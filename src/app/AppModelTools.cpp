// The model's desktop actions, and the services the insight tools share with them.
//
// Every operation runs on the GUI thread. The blocking core calls run on the global thread pool and
// the coroutine resumes on the GUI thread before any field changes. A coroutine that resumes after
// the model has gone returns without touching it. Around co_await only named locals are used:
// g++ 12 mishandles temporaries in an awaited expression.

#include "app/AppModel.h"

#include "app/AppModelWork.h"
#include "core/records/BrivaneError.h"
#include "platform/Cancellation.h"

#include <QFuture>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

namespace brivane::app {
namespace {

// The text with its "%1" replaced by `value` (the value itself is not searched again).
std::string replacingPlaceholder(std::string text, const std::string& value) {
    if (const std::size_t at = text.find("%1"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}
constexpr std::string_view developerToolsIdentifier = "com.apple.dt.Xcode";

} // namespace

std::shared_ptr<InsightServices> AppModel::insights() {
    if (!services_.insights) {
        services_.insights = std::make_shared<SystemInsightServices>();
    }
    return services_.insights;
}

std::shared_ptr<Workspace> AppModel::workspace() {
    if (!services_.workspace) {
        SystemWorkspace::Options options;
        options.home = environment_.home;
        options.environment = environment_.environment;
        services_.workspace = std::make_shared<SystemWorkspace>(std::move(options));
    }
    return services_.workspace;
}

// ---- Simulator runtimes ----

void AppModel::openXcode() {
    runOpenApplication(std::string(developerToolsIdentifier), true);
}

// ---- Desktop actions ----

void AppModel::reveal(const FileUrl& file) {
    runReveal(file);
}

void AppModel::reveal(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    reveal(FileUrl::fromPath(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

QCoro::Task<> AppModel::runReveal(FileUrl file) {
    QPointer<AppModel> self(this);
    // lstat: a symbolic link is an item of its own, whatever it points to. Off the GUI thread, since a
    // stalled mount can hold it up.
    const std::string path = file.path();
    auto looking = onWorker([path] {
        struct stat status {};
        return !path.empty() && ::lstat(path.c_str(), &status) == 0;
    });
    const WorkOutcome<bool> exists = co_await looking;
    if (!self) {
        co_return;
    }
    if (!exists.value.value_or(false)) {
        setError(text("file.missing"));
        co_return;
    }
    std::shared_ptr<Workspace> desktop = workspace();
    QCoro::Task<bool> showing = desktop->reveal(file);
    const bool shown = co_await std::move(showing);
    if (self && !shown) {
        setError(replacingPlaceholder(text("desktop.reveal.none"), path));
    }
}

void AppModel::openSettings(bool fullDiskAccess) {
    runOpenSettings(fullDiskAccess);
}

QCoro::Task<> AppModel::runOpenSettings(bool fullDiskAccess) {
    QPointer<AppModel> self(this);
    std::shared_ptr<Workspace> desktop = workspace();
    QCoro::Task<Workspace::LaunchOutcome> opening = desktop->openSettings(
        fullDiskAccess ? Workspace::SettingsPane::fullDiskAccess : Workspace::SettingsPane::storage);
    const Workspace::LaunchOutcome outcome = co_await std::move(opening);
    if (self && outcome.launch != Workspace::Launch::started) {
        const std::optional<std::string> reason = launchFailureText(outcome);
        setError(reason ? *reason : text("error"));
    }
}

void AppModel::openSystemTool(const QString& identifier) {
    runOpenApplication(identifier.toStdString(), false);
}

QCoro::Task<> AppModel::runOpenApplication(std::string identifier, bool reportMissing) {
    QPointer<AppModel> self(this);
    std::shared_ptr<Workspace> desktop = workspace();
    QCoro::Task<Workspace::LaunchOutcome> opening = desktop->openApplication(std::move(identifier));
    const Workspace::LaunchOutcome outcome = co_await std::move(opening);
    if (!self || outcome.launch == Workspace::Launch::started) {
        co_return;
    }
    // A system tool that is not installed, or would not start, says which program it was; the
    // developer tools, which have no program here, keep their own text.
    if (const std::optional<std::string> reason = launchFailureText(outcome)) {
        setError(*reason);
    } else if (reportMissing) {
        setError(text("ui.runtime.unavailable"));
    }
}

std::optional<std::string> AppModel::launchFailureText(const Workspace::LaunchOutcome& outcome) const {
    if (outcome.programs.empty()) {
        return std::nullopt;
    }
    if (outcome.launch == Workspace::Launch::failed) {
        return replacingPlaceholder(text("desktop.failed"), outcome.programs.front());
    }
    std::string names;
    for (const std::string& program : outcome.programs) {
        names += names.empty() ? program : text("desktop.or") + program;
    }
    return replacingPlaceholder(text("desktop.missing"), names);
}

void AppModel::openURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return;
    }
    workspace()->openUrl(url);
}

void AppModel::openTrash() {
    runOpenTrash();
}

QCoro::Task<> AppModel::runOpenTrash() {
    std::shared_ptr<Workspace> desktop = workspace();
    QCoro::Task<> opening = desktop->openTrash();
    co_await std::move(opening);
}

} // namespace brivane::app
