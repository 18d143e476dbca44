#pragma once

#include "app/AppDefaults.h"
#include "app/AppModel.h"
#include "support/AppStager.h"
#include "support/TempTree.h"
#include "ui/QmlTestSupport.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQuickWindow>
#include <QSignalSpy>

#include <memory>
#include <vector>

using brivane::app::Stager;

namespace brivane::ui::testing {

// A real model over a temporary home and settings store, in English with US number grouping, and a
// window holding QML that reads it as `root.model`. With `withIndex` the model gets a scan-index
// repository, so that operations reading a scan index really run.
struct ViewFixture {
    test::TempTree tree;
    std::string home = tree.folder("home");
    std::unique_ptr<app::AppModel> model;
    std::unique_ptr<QmlWindow> window;
    QLocale previousLocale;

    explicit ViewFixture(bool withIndex = false) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        app::AppEnvironment environment;
        environment.home = platform::FileUrl::fromPath(home, true);
        environment.environment = [](std::string_view) { return std::nullopt; };
        environment.defaults = app::openUserDefaults(tree.url("config/defaults.json"));
        environment.preferredLanguages = std::vector<std::string>{"en"};
        environment.loginItemStatus = [] { return platform::LoginItem::Status::notRegistered; };
        environment.makeServices = [withIndex](const app::AppEnvironment&) {
            app::AppServices services;
            if (withIndex) {
                services.indexRepository = std::make_shared<ScanIndexRepository>();
            }
            return services;
        };
        model = std::make_unique<app::AppModel>(std::move(environment));
        Stager::setInitializing(*model, false);
        Texts::setSource(model.get());
    }
    ~ViewFixture() {
        window.reset();
        Texts::setSource(nullptr);
        model.reset();
        QLocale::setDefault(previousLocale);
    }

    void show(const QByteArray& body) {
        window =
            std::make_unique<QmlWindow>("import Keldrun\nimport QtQuick\nimport QtQuick.Controls\n"
                                        "Window { id: root; width: 1100; height: 1900; property var model\n" +
                                            body + "\n}",
                                        QVariantMap{{"model", QVariant::fromValue<QObject*>(model.get())}});
        settle();
    }
    // Waits for the next drawn frame, so that layouts have placed the items a click aims at.
    void settle() const {
        if (window && window->window()) {
            QSignalSpy frames(window->window(), &QQuickWindow::frameSwapped);
            window->window()->update();
            frames.wait(2000);
        }
        QCoreApplication::processEvents();
    }
    void showList(bool compact) {
        show(QByteArray("SmartOpportunitiesView { width: 1000; model: root.model; compact: ") +
             (compact ? "true" : "false") + " }");
    }
    bool enabled(const QString& name) const { return window->find(name)->property("enabled").toBool(); }
    // Replaces the model's groups and lets the cards of the old list go, so that names find new ones.
    void replace(std::vector<CleanupOpportunity> groups) const {
        Stager::setOpportunities(*model, std::move(groups));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
};

} // namespace brivane::ui::testing
