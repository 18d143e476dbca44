#include "ui/sheets/QuickLookController.h"

#include "core/records/BrivaneError.h"
#include "core/io/TimedFileRead.h"
#include "platform/Cancellation.h"
#include "platform/Dispatch.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImageReader>
#include <QJSEngine>
#include <QMetaObject>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace brivane::ui {

namespace preview {

namespace {

PreviewContent message(const char* key) {
    PreviewContent content;
    content.kind = PreviewContent::Kind::message;
    content.text = QString::fromLatin1(key);
    return content;
}

// Reads up to `count` bytes from the current position; false on a read error.
bool readUpTo(int fd, std::int64_t count, QByteArray& into) {
    const auto start = into.size();
    into.resize(start + static_cast<qsizetype>(count));
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t got = ::read(fd, into.data() + start + filled, static_cast<std::size_t>(count - filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    into.resize(start + filled);
    return true;
}

// The length of the longest prefix that does not end inside a UTF-8 sequence.
qsizetype completeUtf8Prefix(const QByteArray& bytes) {
    qsizetype end = bytes.size();
    qsizetype back = 0;
    while (back < 4 && end - back - 1 >= 0 &&
           (static_cast<unsigned char>(bytes[end - back - 1]) & 0xC0) == 0x80) {
        ++back;
    }
    if (end - back - 1 < 0) {
        return end;
    }
    const auto lead = static_cast<unsigned char>(bytes[end - back - 1]);
    const int needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return needed > back + 1 ? end - back - 1 : end;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

PreviewContent readFile(const std::string& path) {
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        if (errno == ELOOP) {
            return message("preview.link");
        }
        return errno == ENOENT ? message("preview.missing") : message("preview.unreadable");
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        return message("preview.unreadable");
    }
    if (!S_ISREG(status.st_mode)) {
        return message("preview.notRegular");
    }
    const std::int64_t size = status.st_size;

    QByteArray bytes;
    constexpr std::int64_t head = 64 * 1024;
    if (!readUpTo(file.fd, std::min<std::int64_t>(head, textLimit), bytes)) {
        return message("preview.unreadable");
    }
    QBuffer probe(&bytes);
    probe.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&probe);
    if (!format.isEmpty()) {
        if (size > imageLimit) {
            return message("preview.tooLarge");
        }
        if (!readUpTo(file.fd, imageLimit + 1 - bytes.size(), bytes)) {
            return message("preview.unreadable");
        }
        if (bytes.size() > imageLimit) {
            return message("preview.tooLarge");
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        PreviewContent content;
        content.image = reader.read();
        if (content.image.isNull()) {
            return message("preview.unsupported");
        }
        content.kind = PreviewContent::Kind::image;
        return content;
    }

    if (!readUpTo(file.fd, textLimit + 1 - bytes.size(), bytes)) {
        return message("preview.unreadable");
    }
    PreviewContent content;
    content.kind = PreviewContent::Kind::text;
    if (bytes.size() > textLimit) {
        bytes.truncate(textLimit);
        bytes.truncate(completeUtf8Prefix(bytes));
        content.truncated = true;
    }
    if (bytes.contains('\0')) {
        return message("preview.unsupported");
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    content.text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return message("preview.unsupported");
    }
    return content;
}

PreviewContent load(const std::string& path, const std::stop_token& stop, std::chrono::steady_clock::duration timeout) {
    try {
        return TimedFileRead::perform(timeout, platform::UtilityPool::shared(), stop,
                                      [path] { return readFile(path); });
    } catch (const BrivaneError& error) {
        return message(error.kind() == BrivaneError::Kind::readTimeout ? "preview.timeout" : "preview.busy");
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return message("preview.unreadable");
    }
}

} // namespace preview

QuickLookController& QuickLookController::shared() {
    // Created on first use and never released: the window and a read still running outlive any page.
    static QuickLookController* controller = new QuickLookController();
    return *controller;
}

QuickLookController* QuickLookController::create(QQmlEngine* engine, QJSEngine*) {
    QuickLookController& controller = shared();
    QJSEngine::setObjectOwnership(&controller, QJSEngine::CppOwnership);
    // The window belongs to the engine that built it; once that engine is gone (a test's, or a
    // rebuilt window's), the next engine builds its own.
    if (!controller.engine_) {
        controller.engine_ = engine;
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
    return content_.kind == PreviewContent::Kind::message ? Texts().t(content_.text) : content_.text;
}

QString QuickLookController::notice() const {
    return !loading_ && content_.truncated ? Texts().t(QStringLiteral("preview.truncated")) : QString();
}

QObject* QuickLookController::window() const { return window_.data(); }

void QuickLookController::ensureWindow() {
    if (window_ || !engine_) {
        return;
    }
    QQmlComponent component(engine_.data());
    component.setData("import Keldrun\nPreviewWindow {}\n", QUrl(QStringLiteral("qrc:/keldrun-preview/Window.qml")));
    QObject* object = component.create();
    auto* window = qobject_cast<QQuickWindow*>(object);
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
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    emit windowChanged();
}

void QuickLookController::preview(const QString& path) {
    if (running_) {
        running_->request_stop();
    }
    const std::uint64_t generation = ++generation_;
    std::stop_source source;
    running_ = source;
    path_ = path;
    title_ = path;
    while (title_.size() > 1 && title_.endsWith(QLatin1Char('/'))) {
        title_.chop(1);
    }
    title_ = title_.mid(title_.lastIndexOf(QLatin1Char('/')) + 1);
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

    // The read runs on its own thread, which waits on the timed runner; the window only ever waits
    // for the answer to be posted back.
    std::thread([this, generation, file = path.toStdString(), stop = source.get_token()] {
        std::optional<PreviewContent> content;
        try {
            content = preview::load(file, stop);
        } catch (...) {
            return; // superseded by a later preview
        }
        QMetaObject::invokeMethod(
            this, [this, generation, value = std::move(*content)]() mutable { deliver(generation, std::move(value)); },
            Qt::QueuedConnection);
    }).detach();
}

void QuickLookController::deliver(std::uint64_t generation, PreviewContent content) {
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
    const QSizeF shown = image.width() <= width() && image.height() <= height() ? QSizeF(image.size()) : fitted;
    const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image);
}

} // namespace brivane::ui
