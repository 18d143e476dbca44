#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QAction;
class QQmlEngine;
class QQuickWindow;

namespace brivane::app {
class AppModel;
}

namespace brivane::ui {

// The tray item of the desktop: the product mark as its icon, the available space, the CPU share and
// the memory in use in its tooltip (a Linux tray shows no text beside the icon), a small window with
// the same figures and the page buttons when the icon is clicked, and a menu with those buttons and
// Quit.
//
// The icon is shown while the model's menu-bar setting is on and the desktop has a system tray;
// without a tray nothing is shown and nothing else changes. The small window samples the resources
// every 5 seconds while it is shown, without the process list.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Brings the main window to the front (shows it when hidden).
        std::function<void()> showMainWindow;
        // The program's one way out: ends the event loop, after which the model shuts down.
        std::function<void()> quit;
        // Whether the desktop has a system tray.
        std::function<bool()> trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    };

    MenuBarExtra(app::AppModel& model, QQmlEngine& engine, Options options, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    bool iconShown() const;
    QString toolTip() const;
    QMenu& menu() { return menu_; }
    // The small window, once it was opened; null before.
    QQuickWindow* popup() const;

    // Opens the small window near the pointer, or closes it when it is open.
    void togglePopup();
    // Shows the main window, first switching it to `page` unless that is empty, and closes the small
    // window.
    Q_INVOKABLE void openMain(const QString& page);
    Q_INVOKABLE void quit();

signals:
    // The icon appeared or went away.
    void iconShownChanged();

private:
    void updateVisibility();
    void updateReadout();
    void updateTexts();
    QQuickWindow* ensurePopup();

    app::AppModel& model_;
    QQmlEngine& engine_;
    Options options_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* open_ = nullptr;
    QAction* performance_ = nullptr;
    QAction* security_ = nullptr;
    QAction* quit_ = nullptr;
    QPointer<QQuickWindow> popup_;
};

} // namespace brivane::ui
