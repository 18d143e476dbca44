#pragma once

#include "app/Workspace.h"

#include <QUrl>

#include <functional>
#include <string>
#include <vector>

namespace brivane::test {

// A desktop that only records what the model asked of it: every request in `calls`, in order
// ("reveal <path>", "settings storage", "settings disk access", "application <id>", "url <url>",
// "trash"), and the revealed paths, settings panes and URLs apart.
class RecordingWorkspace final : public app::Workspace {
public:
    std::vector<std::string> calls;
    std::vector<std::string> revealed;
    std::vector<SettingsPane> panes;
    std::vector<QUrl> urls;
    // Whether a settings program starts.
    bool settingsOpen = true;
    // What starting an application gives; by default no program is installed for any of them.
    std::function<LaunchOutcome(const std::string& identifier)> application = [](const std::string&) {
        return LaunchOutcome{};
    };

    QCoro::Task<bool> reveal(platform::FileUrl file) override {
        calls.push_back("reveal " + file.path());
        revealed.push_back(file.path());
        co_return true;
    }
    QCoro::Task<LaunchOutcome> openSettings(SettingsPane pane) override {
        calls.push_back(pane == SettingsPane::fullDiskAccess ? "settings disk access" : "settings storage");
        panes.push_back(pane);
        co_return settingsOpen ? LaunchOutcome{Launch::started, {"gnome-control-center"}} : LaunchOutcome{};
    }
    QCoro::Task<LaunchOutcome> openApplication(std::string identifier) override {
        calls.push_back("application " + identifier);
        co_return application(identifier);
    }
    bool openUrl(const QUrl& url) override {
        calls.push_back("url " + url.toString().toStdString());
        urls.push_back(url);
        return true;
    }
    QCoro::Task<> openTrash() override {
        calls.push_back("trash");
        co_return;
    }
};

} // namespace brivane::test
