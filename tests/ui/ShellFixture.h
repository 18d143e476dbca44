#pragma once

#include "app/AppDefaults.h"
#include "app/AppModel.h"
#include "support/AppStager.h"
#include "support/TempTree.h"
#include "ui/QmlTestSupport.h"
#include "ui/kit/DesignSystemTypes.h"
#include "ui/shell/BrivaneApp.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace brivane::ui::testing {

// The main window over a real model whose settings live in a temporary folder and which has no core
// services, shown offscreen.
struct ShellFixture {
    test::TempTree tree;
    std::unique_ptr<app::AppModel> model;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    // `services` builds the model's services; absent, the model has none.
    explicit ShellFixture(const std::string& language = "en",
                          std::function<app::AppServices()> services = {}) {
        app::AppEnvironment environment;
        environment.home = platform::FileUrl::fromPath(tree.folder("home"), true);
        environment.environment = [](std::string_view) { return std::nullopt; };
        environment.defaults = app::openUserDefaults(tree.url("config/Brivane/defaults.json"));
        environment.preferredLanguages = std::vector<std::string>{language};
        environment.loginItemStatus = [] { return platform::LoginItem::Status::notRegistered; };
        environment.makeServices = [services](const app::AppEnvironment&) {
            return services ? services() : app::AppServices{};
        };
        model = std::make_unique<app::AppModel>(std::move(environment));
        // The tests drive the start-up state themselves: the window's start-up load does nothing.
        app::Stager::setDidLoad(*model, true);
        engine = std::make_unique<QQmlApplicationEngine>();
        window = loadMainWindow(*engine, *model);
        if (window == nullptr) {
            ADD_FAILURE() << "the main window did not load";
            return;
        }
        window->show();
        window->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }

    ~ShellFixture() {
        engine.reset();
        Texts::setSource(nullptr);
        model.reset();
    }

    QObject* find(const QString& name) const { return findObjectNamed(window->contentItem(), name); }
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(find(name)); }
    bool shown(const QString& name) const {
        QQuickItem* found = item(name);
        return found != nullptr && found->isVisible() && found->width() > 0 && found->height() > 0;
    }
    // Whether a person would see the item (QmlTestSupport's seenInWindow).
    bool seen(const QString& name, bool wholly = false) const {
        return seenInWindow(window, item(name), wholly);
    }
    // Resizes the window to a real screen size and lets the layout follow.
    void resize(int width, int height) const {
        window->resize(width, height);
        QTest::qWait(50);
        QCoreApplication::processEvents();
    }
    QString text(const QString& name) const {
        QObject* found = find(name);
        return found == nullptr ? QString() : found->property("text").toString();
    }
    void click(const QString& name) const {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        clickAtCentre(window, target);
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(window, static_cast<Qt::Key>(key), modifiers);
        QCoreApplication::processEvents();
    }
    // Creates `qml` (a sheet or a panel of the module) over the window's content, with `properties`.
    QObject* create(const QByteArray& qml, QVariantMap properties = {}) const {
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl("qrc:/keldrun-test/Part.qml"));
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
        properties.insert("parent", QVariant::fromValue<QObject*>(window->contentItem()));
        QObject* object = component.createWithInitialProperties(properties);
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        return object;
    }
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 2000); }
};

} // namespace brivane::ui::testing
