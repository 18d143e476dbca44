#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

class QQmlEngine;
class QJSEngine;
class QQuickWindow;

namespace brivane::ui {

// What the preview shows of one file, read without trusting the path: the file is opened read-only
// with O_NOFOLLOW (a symbolic link planted where the analysed file was is refused, not followed) and
// O_NONBLOCK (a FIFO or device never holds the open up), and only a regular file is read, at most
// `limit` bytes of it.
struct PreviewContent {
    enum class Kind { text, image, message };
    Kind kind = Kind::message;
    // The file's text (valid UTF-8, possibly cut at the limit), or the key of the message shown.
    QString text;
    QImage image;
    // The text was longer than what is shown.
    bool truncated = false;
};

namespace preview {

// The most bytes of text shown, and the largest image file decoded.
inline constexpr std::int64_t textLimit = std::int64_t{1} << 20;
inline constexpr std::int64_t imageLimit = std::int64_t{32} << 20;
// How long the open and the read may take before the preview gives up.
inline constexpr std::chrono::seconds deadline{5};

// Opens and reads the file on the calling thread; every failure becomes a message. Blocking: call it
// off the GUI thread, through `load`.
PreviewContent readFile(const std::string& path);
// `readFile` under the timed blocking runner's deadline, so that a dead mount answers with the timeout
// message instead of holding the caller; blocking, for a worker thread.
PreviewContent load(const std::string& path, const std::stop_token& stop,
                    std::chrono::steady_clock::duration timeout = deadline);

} // namespace preview

// The one shared file-preview window of the program. `preview(path)` shows the file read-only in a
// window of its own (760 by 560, centred the first time, then where the user left it; closing it only
// hides it): the file is read on a worker thread, so a slow disk never holds the window up, and a
// later preview supersedes an earlier one still reading.
class QuickLookController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool truncated READ truncated NOTIFY changed)
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QObject* window READ window NOTIFY windowChanged)

public:
    static QuickLookController& shared();
    static QuickLookController* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // Shows `path` in the shared window; returns at once.
    Q_INVOKABLE void preview(const QString& path);

    QString title() const { return title_; }
    QString kind() const;
    QString text() const;
    bool loading() const { return loading_; }
    bool truncated() const { return content_.truncated; }
    QString path() const { return path_; }
    // The note above a text cut at the limit; empty otherwise.
    QString notice() const;
    QObject* window() const;
    const QImage& image() const { return content_.image; }
    // The number of previews whose content has arrived (for tests).
    int completed() const { return completed_; }

signals:
    void changed();
    void windowChanged();

private:
    QuickLookController();
    void ensureWindow();
    void deliver(std::uint64_t generation, PreviewContent content);

    QPointer<QQuickWindow> window_;
    QPointer<QQmlEngine> engine_;
    QString title_;
    QString path_;
    PreviewContent content_;
    bool loading_ = false;
    std::uint64_t generation_ = 0;
    std::optional<std::stop_source> running_;
    int completed_ = 0;
};

// Draws the preview's image scaled to fit, keeping its proportions.
class PreviewImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit PreviewImage(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

} // namespace brivane::ui
