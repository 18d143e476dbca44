#pragma once

#include "app/AppModel.h"
#include "app/Workspace.h"
#include "ui/ShellFixture.h"

#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace brivane::ui::testing {

// A desktop that only records what the model asked of it.
class RecordingWorkspace final : public app::Workspace {
public:
    std::vector<QUrl> urls;
    std::vector<std::string> revealed;
    std::vector<SettingsPane> panes;

    QCoro::Task<bool> reveal(platform::FileUrl file) override {
        revealed.push_back(file.path());
        co_return true;
    }
    QCoro::Task<LaunchOutcome> openSettings(SettingsPane pane) override {
        panes.push_back(pane);
        co_return LaunchOutcome{Launch::started, {"gnome-control-center"}};
    }
    QCoro::Task<LaunchOutcome> openApplication(std::string) override { co_return LaunchOutcome{}; }
    bool openUrl(const QUrl& url) override {
        urls.push_back(url);
        return true;
    }
    QCoro::Task<> openTrash() override { co_return; }
};

// The main window on one page over a model whose desktop is a recording one and whose catalog is
// the fixture home's, tall enough that the whole page is on screen, with start-up over so that
// nothing is busy.
struct ToolPage {
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    ShellFixture shell;

    explicit ToolPage(const QString& page, const std::string& language = "en")
        : shell(language, [desktop = workspace] {
              app::AppServices services;
              services.workspace = desktop;
              services.indexRepository = std::make_shared<ScanIndexRepository>();
              return services;
          }) {
        shell.model->setInitializing(false);
        shell.window->resize(1300, 3200);
        shell.model->setPageProperty(page);
        QCoreApplication::processEvents();
    }

    app::AppModel& model() { return *shell.model; }
};

} // namespace brivane::ui::testing
