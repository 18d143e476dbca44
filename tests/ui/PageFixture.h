#pragma once

#include "app/AppDefaults.h"
#include "app/AppModel.h"
#include "app/InsightServices.h"
#include "app/Workspace.h"
#include "core/records/BrivaneError.h"
#include "support/AppStager.h"
#include "support/RecordingWorkspace.h"
#include "support/TempTree.h"
#include "ui/QmlTestSupport.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brivane::ui::testing {

// Readings of an idle machine without sensors.
struct IdleMachine final : platform::ProcessInfoProviding {
    int activeProcessorCount() const override { return 1; }
    bool isLowPowerModeEnabled() const override { return false; }
    platform::ThermalState thermalState() const override { return platform::ThermalState::nominal; }
};

// Insight services that answer the process list with fixed rows (or fail) and count the calls.
struct FakeInsights final : app::InsightServices {
    std::vector<SimulatorRuntimeStorage> runtimes() override { return {}; }
    std::vector<ProcessResourceUsage> processes() override {
        ++processCalls;
        std::lock_guard lock(mutex);
        if (processesFail) {
            throw brivane::BrivaneError(BrivaneError::Kind::unavailable);
        }
        return rows;
    }
    SecurityAuditReport securityAudit(const std::stop_token&) override { return {}; }
    ApplicationInventory applications(const std::vector<FileRecord>&, const std::stop_token&) override {
        return {};
    }
    SecurityFindingState verifyApplication(const platform::FileUrl&, const std::stop_token&) override {
        return SecurityFindingState::unknown;
    }
    DependencyAuditReport auditDependencies(const std::vector<FileRecord>&, bool, const platform::FileUrl&,
                                            bool, const std::stop_token&) override {
        return {};
    }

    std::mutex mutex;
    std::vector<ProcessResourceUsage> rows;
    bool processesFail = false;
    std::atomic<int> processCalls{0};
};

// A model over a temporary home and settings, in `language`, done with its start-up, sampling fixture
// proc files and answering the process list and the desktop actions with the fakes.
struct PageFixture {
    test::TempTree tree;
    std::shared_ptr<FakeInsights> insights = std::make_shared<FakeInsights>();
    std::shared_ptr<test::RecordingWorkspace> workspace = [] {
        auto desktop = std::make_shared<test::RecordingWorkspace>();
        desktop->application = [](const std::string& identifier) {
            return app::Workspace::LaunchOutcome{app::Workspace::Launch::started, {identifier}};
        };
        return desktop;
    }();
    std::unique_ptr<app::AppModel> model;

    explicit PageFixture(const std::string& language = "en") {
        tree.folder("home");
        tree.file("proc/meminfo",
                  "MemTotal: 8000000 kB\nMemAvailable: 6000000 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
        tree.file("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
        app::AppEnvironment environment;
        environment.home = platform::FileUrl::fromPath(tree.path("home"), true);
        environment.environment = [](std::string_view) { return std::nullopt; };
        environment.defaults = app::openUserDefaults(tree.url("config/Brivane/defaults.json"));
        environment.preferredLanguages = std::vector<std::string>{language};
        environment.loginItemStatus = [] { return platform::LoginItem::Status::notRegistered; };
        environment.makeServices = [this](const app::AppEnvironment&) {
            app::AppServices services;
            services.resourceMonitor =
                std::make_shared<ResourceMonitor>(tree.path("proc"), std::make_shared<IdleMachine>());
            services.indexRepository = std::make_shared<ScanIndexRepository>();
            services.insights = insights;
            services.workspace = workspace;
            return services;
        };
        model = std::make_unique<app::AppModel>(std::move(environment));
        app::Stager::setInitializing(*model, false);
        Texts::setSource(model.get());
    }

    ~PageFixture() { Texts::setSource(nullptr); }

    // A window of `width` x `height` holding `body` (QML with `model` in scope) filling it.
    std::unique_ptr<QmlWindow> window(const QByteArray& body, int width = 1100, int height = 1600) {
        const QByteArray qml =
            "import Keldrun\nimport QtQuick\nWindow {\n    id: root\n    required property var model\n"
            "    width: " +
            QByteArray::number(width) + "\n    height: " + QByteArray::number(height) +
            "\n    visible: true\n" + body + "\n}\n";
        return std::make_unique<QmlWindow>(
            qml, QVariantMap{{"model", QVariant::fromValue<QObject*>(model.get())}});
    }
};

// Layouts place items on the next frame: these wait for it before looking or clicking.
inline bool showsSoon(QmlWindow& view, const QString& name) {
    return view.waitFor([&] { return view.shown(name); });
}
inline void clickSoon(QmlWindow& view, const QString& name) {
    EXPECT_TRUE(showsSoon(view, name)) << name.toStdString();
    // One more frame, so that the item sits where its layout put it.
    QTest::qWait(20);
    view.click(name);
}

} // namespace brivane::ui::testing
