/*
 * Shows one file at a time in a shared preview window and paints image previews. preview() resets
 * the state, shows the window and starts a read; deliver() takes the answer and emits changed(),
 * on which the QML properties and the image item refresh. A generation number ties each answer to
 * its request, so only the latest one is accepted. create() must have supplied an engine before a
 * window can be built.
 */
#include "ui/sheets/QuickLookController.h"

#include "ui/kit/DesignSystemTypes.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

namespace brivane::ui {

QuickLookController& QuickLookController::shared() {
    // Created on first use and never released: the window and a read still running outlive any page.
    static QuickLookController* controller = new QuickLookController();
    return *controller;
}

QuickLookController* QuickLookController::create(QQmlEngine* engine, QJSEngine*) {
    QuickLookController& controller = shared();
    // QML would otherwise take ownership of the singleton and delete it along with the engine,
    // leaving shared() with a dangling pointer.
    QJSEngine::setObjectOwnership(&controller, QJSEngine::CppOwnership);
    // The window belongs to the engine that built it; once that engine is gone (a test's, or a
    // rebuilt window's), the next engine builds its own.
    if (!controller.engine_) {
        controller.engine_ = engine;
        // window_ is a QPointer, so it becomes null here and ensureWindow() builds a new window at
        // the next preview. Deleting a null pointer does nothing.
        delete controller.window_.data();
    }
    return &controller;
}

QuickLookController::QuickLookController() = default;

QString QuickLookController::kind() const {
    if (loading_) {
        return QStringLiteral("loading");
    }
    switch (content_.kind) {
    case PreviewContent::Kind::text:
        return QStringLiteral("text");
    case PreviewContent::Kind::image:
        return QStringLiteral("image");
    case PreviewContent::Kind::message:
        break;
    }
    return QStringLiteral("message");
}

QString QuickLookController::text() const {
    if (loading_) {
        return Texts().t(QStringLiteral("preview.loading"));
    }
    // For a message, content_.text holds a translation key; for the other kinds it is passed on
    // untranslated.
    return content_.kind == PreviewContent::Kind::message ? Texts().t(content_.text) : content_.text;
}

QString QuickLookController::notice() const {
    return !loading_ && content_.truncated ? Texts().t(QStringLiteral("preview.truncated")) : QString();
}

QObject* QuickLookController::window() const {
    return window_.data();
}

void QuickLookController::ensureWindow() {
    if (window_ || !engine_) {
        return;
    }
    QQmlComponent component(engine_.data());
    component.setData("import Keldrun\nPreviewWindow {}\n",
                      QUrl(QStringLiteral("qrc:/keldrun-preview/Window.qml")));
    QObject* object = component.create();
    auto* window = qobject_cast<QQuickWindow*>(object);
    // The cast is null both when creation failed and when the root object is not a window; in the
    // second case the object still has to be deleted.
    if (window == nullptr) {
        qWarning("preview window: %s", qPrintable(component.errorString()));
        delete object;
        return;
    }
    QJSEngine::setObjectOwnership(window, QJSEngine::CppOwnership);
    window_ = window;
    // The first time, the window is centred on the screen; later previews keep where the user put it.
    if (const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On an available area of 1920 by 1040 at the origin, the centre is (959, 519), so a 760
        // by 560 window goes to (579, 239).
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    emit windowChanged();
}

void QuickLookController::preview(const QString& path) {
    if (running_) {
        // This is only a request: the older read may still answer, which is why deliver() checks
        // the generation as well.
        running_->request_stop();
    }
    const std::uint64_t generation = ++generation_;
    std::stop_source source;
    running_ = source;
    path_ = path;
    title_ = path;
    // Trailing slashes go first, so "/tmp/photos/" gives the title "photos". A path without a
    // slash is kept whole, because lastIndexOf() returns -1 and the cut starts at 0.
    while (title_.size() > 1 && title_.endsWith(QLatin1Char('/'))) {
        title_.chop(1);
    }
    title_ = title_.mid(title_.lastIndexOf(QLatin1Char('/')) + 1);
    // Cleared before changed() is emitted, so the previous file's image is not painted while the
    // new one loads.
    content_ = PreviewContent{};
    loading_ = true;
    emit changed();

    ensureWindow();
    if (window_) {
        window_->setTitle(title_);
        window_->show();
        window_->raise();
        window_->requestActivate();
    }

    // The read runs off the GUI thread; the window only ever waits for the answer to be posted back.
    app::readPreview(path.toStdString(), source.get_token(), this,
                     [this, generation](PreviewContent content) { deliver(generation, std::move(content)); });
}

void QuickLookController::deliver(std::uint64_t generation, PreviewContent content) {
    // If a second preview starts during the first, generation_ is 2 and the answer carrying 1 is
    // dropped here, before it can reset the stop source of the newer read.
    if (generation != generation_) {
        return;
    }
    running_.reset();
    content_ = std::move(content);
    loading_ = false;
    ++completed_;
    emit changed();
}

PreviewImage::PreviewImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    connect(&QuickLookController::shared(), &QuickLookController::changed, this, [this] { update(); });
}

void PreviewImage::paint(QPainter* painter) {
    const QImage& image = QuickLookController::shared().image();
    if (image.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    const QSizeF fitted = QSizeF(image.size()).scaled(size(), Qt::KeepAspectRatio);
    // Images are only ever scaled down. In a 760 by 560 item, a 200 by 100 image keeps its size,
    // while one of 1520 by 560 shrinks to 760 by 280 and is drawn 140 from the top.
    const QSizeF shown =
        image.width() <= width() && image.height() <= height() ? QSizeF(image.size()) : fitted;
    const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(),
                        shown.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image);
}

} // namespace brivane::ui
