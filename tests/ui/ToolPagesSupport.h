#pragma once

#include "app/AppModel.h"
#include "app/Workspace.h"
#include "support/AppStager.h"
#include "support/RecordingWorkspace.h"
#include "ui/ShellFixture.h"

#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace brivane::ui::testing {

using test::RecordingWorkspace;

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
        app::Stager::setInitializing(*shell.model, false);
        shell.window->resize(1300, 3200);
        app::Stager::setPageProperty(*shell.model, page);
        QCoreApplication::processEvents();
    }

    app::AppModel& model() { return *shell.model; }
};

} // namespace brivane::ui::testing
