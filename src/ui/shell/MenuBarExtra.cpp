/*
 * Keeps a tray icon, its menu and a small QML window in step with the model. The constructor
 * connects the model's signals to three update methods that read the current state again, so a
 * signal says only that something changed. A click on the icon runs togglePopup, which has
 * ensurePopup build the window when there is none; the page actions run openMain, which changes
 * the model's page before the main window is shown. Showing that window and ending the program are
 * left to the callbacks in the options.
 */
#include "ui/shell/MenuBarExtra.h"

#include "app/AppModel.h"
#include "app/QtText.h"
#include "ui/kit/DesignSystemTypes.h"
#include "ui/kit/KeldrunMark.h"
#include "ui/pages/home/DashboardPresenter.h"
#include "ui/pages/performance/PerformancePresenter.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cstdio>

namespace brivane::ui {

namespace {

// Holds one pixmap for each size, so that the tray can take a fitting one instead of scaling a
// single image.
QIcon markIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(keldrunMarkImage(size)));
    }
    return icon;
}

} // namespace

MenuBarExtra::MenuBarExtra(app::AppModel& model, QQmlEngine& engine, Options options, QObject* parent)
    : QObject(parent), model_(model), engine_(engine), options_(std::move(options)) {
    icon_.setIcon(markIcon());
    // The actions start without a text: updateTexts fills them below and again after a language
    // change. The object names stay the same in every language.
    open_ = menu_.addAction(QString());
    open_->setObjectName(QStringLiteral("menu.open"));
    performance_ = menu_.addAction(QString());
    performance_->setObjectName(QStringLiteral("menu.performance"));
    security_ = menu_.addAction(QString());
    security_->setObjectName(QStringLiteral("menu.security"));
    menu_.addSeparator();
    quit_ = menu_.addAction(QString());
    quit_->setObjectName(QStringLiteral("menu.quit"));
    connect(open_, &QAction::triggered, this, [this] { openMain({}); });
    connect(performance_, &QAction::triggered, this, [this] { openMain(QStringLiteral("performance")); });
    connect(security_, &QAction::triggered, this, [this] { openMain(QStringLiteral("security")); });
    connect(quit_, &QAction::triggered, this, &MenuBarExtra::quit);
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a request for the context menu, are passed over, because the icon
        // opens its menu by itself.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            togglePopup();
        }
    });

    connect(model_.settings(), &app::SettingsArea::menuBarEnabledChanged, this,
            &MenuBarExtra::updateVisibility);
    connect(model_.scan(), &app::ScanArea::metricsChanged, this, &MenuBarExtra::updateReadout);
    connect(model_.insight(), &app::InsightArea::resourceSnapshotChanged, this, &MenuBarExtra::updateReadout);
    connect(model_.settings(), &app::SettingsArea::languageChanged, this, &MenuBarExtra::updateTexts);
    updateTexts();
    updateVisibility();
}

MenuBarExtra::~MenuBarExtra() {
    // menu_ is declared after icon_ and so is destroyed before it; the icon has to let go of the
    // menu first. The popup gets no parent here, so it is deleted by hand, and the QPointer gives
    // null if it is already gone.
    icon_.setContextMenu(nullptr);
    delete popup_.data();
}

bool MenuBarExtra::iconShown() const {
    return icon_.isVisible();
}

QString MenuBarExtra::toolTip() const {
    return icon_.toolTip();
}

QQuickWindow* MenuBarExtra::popup() const {
    return popup_.data();
}

void MenuBarExtra::updateVisibility() {
    const bool shown =
        model_.settings()->menuBarEnabled() && options_.trayAvailable && options_.trayAvailable();
    if (!shown && popup_) {
        popup_->hide();
    }
    // Returning here keeps iconShownChanged for a real change of the icon.
    if (icon_.isVisible() == shown) {
        return;
    }
    icon_.setVisible(shown);
    emit iconShownChanged();
}

void MenuBarExtra::updateTexts() {
    const Texts texts;
    open_->setText(texts.t(QStringLiteral("menu.open")));
    performance_->setText(texts.t(QStringLiteral("performance.title")));
    security_->setText(texts.t(QStringLiteral("security.title")));
    quit_->setText(texts.t(QStringLiteral("menu.quit")));
    // The tooltip is made of translated text too, so a new language has to rebuild it.
    updateReadout();
}

void MenuBarExtra::updateReadout() {
    const KeyText t = [](std::string_view key) { return Texts().t(app::qtText(key)); };
    const TrayReadout readout =
        trayReadout(model_.scan()->metrics(), model_.insight()->resourceSnapshot(), t, QLocale());
    icon_.setToolTip(trayToolTip(readout, t));
}

QQuickWindow* MenuBarExtra::ensurePopup() {
    if (popup_) {
        return popup_;
    }
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/Keldrun/MenuBarPopup.qml")));
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model_)},
         {QStringLiteral("extra"), QVariant::fromValue<QObject*>(this)}});
    auto* window = qobject_cast<QQuickWindow*>(root);
    // A load error gives a null root, and a root that is no window fails the cast; the delete
    // covers both. popup_ stays null, so the next click tries again.
    if (window == nullptr) {
        std::fprintf(stderr, "keldrun: %s\n", qPrintable(component.errorString()));
        delete root;
        return nullptr;
    }
    popup_ = window;
    return window;
}

void MenuBarExtra::togglePopup() {
    QQuickWindow* window = ensurePopup();
    if (window == nullptr) {
        return;
    }
    if (window->isVisible()) {
        window->hide();
        return;
    }
    // Near the pointer (which is on the tray icon), kept inside the screen it is on.
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    QPoint position = pointer - QPoint(window->width() / 2, 0);
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        // With a screen from 0 to 1919, a window 300 wide and the pointer at 1900, x starts at
        // 1750 and is held at 1619. The inner max keeps the upper bound from falling below the
        // lower one, which std::clamp requires, when the window is wider than the screen.
        position.setX(
            std::clamp(position.x(), area.left(), std::max(area.left(), area.right() - window->width())));
        // A window that would run past the bottom goes above the pointer instead. With the bottom
        // at 1039, a height of 400 and the pointer at 1060 on a panel, y becomes 660, and the
        // clamp below then brings it to 639.
        if (position.y() + window->height() > area.bottom()) {
            position.setY(pointer.y() - window->height());
        }
        position.setY(
            std::clamp(position.y(), area.top(), std::max(area.top(), area.bottom() - window->height())));
    }
    window->setPosition(position);
    window->show();
    window->raise();
    window->requestActivate();
}

void MenuBarExtra::openMain(const QString& page) {
    if (!page.isEmpty()) {
        model_.navigate(page);
    }
    if (popup_) {
        popup_->hide();
    }
    if (options_.showMainWindow) {
        options_.showMainWindow();
    }
}

void MenuBarExtra::quit() {
    if (popup_) {
        popup_->hide();
    }
    if (options_.quit) {
        options_.quit();
    }
}

} // namespace brivane::ui
