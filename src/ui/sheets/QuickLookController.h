#pragma once

#include "app/FilePreview.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>
#include <stop_token>

class QQmlEngine;
class QJSEngine;
class QQuickWindow;

namespace brivane::ui {

using app::PreviewContent;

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
