#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <vector>

class QQmlEngine;

namespace brivane::ui {

// The desktop's light or dark preference: the color-scheme setting of the desktop portal, read over
// the session bus without waiting on it, and followed when it changes; while the portal has given no
// answer (or there is no portal), whether the application palette's window colour is dark.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    static SystemAppearance& shared();

    bool dark() const { return portalDark_.isValid() ? portalDark_.toBool() : paletteDark(); }
    // The desktop turned its animations off (the portal's enable-animations setting is false).
    bool reduceMotion() const { return reduceMotion_; }

    // The portal's value: 1 prefers dark, 2 prefers light, 0 (or anything else) has no preference.
    static QVariant darkFromColorScheme(const QVariant& value);

signals:
    void changed();

private slots:
    void settingChanged(const QString& group, const QString& key, const QVariant& value);

private:
    SystemAppearance();
    static bool paletteDark();
    void readPortal(const QString& group, const QString& key);
    void apply(const QString& group, const QString& key, const QVariant& value);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QVariant portalDark_;
    bool reduceMotion_ = false;
};

// The colours of the interface. The appearance follows `scheme` ("dark", "light", anything else the
// system); every colour of the palette that depends on it is notified when the appearance changes, so
// bindings recolour without rebuilding anything.
class Colors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(QColor mint READ mint CONSTANT)
    Q_PROPERTY(QColor deepTeal READ deepTeal CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor coral READ coral CONSTANT)
    Q_PROPERTY(QColor teal READ teal NOTIFY appearanceChanged)
    Q_PROPERTY(QColor blue READ blue NOTIFY appearanceChanged)
    Q_PROPERTY(QColor amber READ amber NOTIFY appearanceChanged)
    Q_PROPERTY(QColor canvas READ canvas NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY appearanceChanged)
    Q_PROPERTY(QColor line READ line NOTIFY appearanceChanged)
    Q_PROPERTY(QColor label READ label NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor quaternaryFill READ quaternaryFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor separator READ separator NOTIFY appearanceChanged)
    Q_PROPERTY(QColor placeholder READ placeholder NOTIFY appearanceChanged)
    Q_PROPERTY(QColor chartLabel READ chartLabel NOTIFY appearanceChanged)
    Q_PROPERTY(QColor destructive READ destructive CONSTANT)
    Q_PROPERTY(QColor switchTrackOff READ switchTrackOff NOTIFY appearanceChanged)
    Q_PROPERTY(QColor switchKnobOn READ switchKnobOn NOTIFY appearanceChanged)
    Q_PROPERTY(QColor markRing READ markRing CONSTANT)
public:
    explicit Colors(QObject* parent = nullptr);

    QString scheme() const { return scheme_; }
    void setScheme(const QString& scheme);
    bool dark() const;
    bool reduceMotion() const { return SystemAppearance::shared().reduceMotion(); }

    QColor mint() const;
    QColor deepTeal() const;
    QColor ink() const;
    QColor coral() const;
    QColor teal() const;
    QColor blue() const;
    QColor amber() const;
    QColor canvas() const;
    QColor surface() const;
    QColor line() const;
    QColor label() const;
    QColor secondary() const;
    QColor tertiary() const;
    QColor quaternaryFill() const;
    QColor separator() const;
    QColor placeholder() const;
    QColor chartLabel() const;
    QColor destructive() const;
    QColor switchTrackOff() const;
    QColor switchKnobOn() const;
    QColor markRing() const;

    // `color` at `opacity` (0 to 1), for the tinted backgrounds of the kit.
    Q_INVOKABLE QColor faded(const QColor& color, double opacity) const;

signals:
    void appearanceChanged();
    void reduceMotionChanged();

private:
    QString scheme_;
    bool lastDark_ = false;
    bool lastReduceMotion_ = false;
    void update();
};

// The text styles as pixel sizes, and the monospaced family for paths.
class Typography : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int largeTitle MEMBER largeTitle_ CONSTANT)
    Q_PROPERTY(int title MEMBER title_ CONSTANT)
    Q_PROPERTY(int title2 MEMBER title2_ CONSTANT)
    Q_PROPERTY(int title3 MEMBER title3_ CONSTANT)
    Q_PROPERTY(int headline MEMBER headline_ CONSTANT)
    Q_PROPERTY(int body MEMBER body_ CONSTANT)
    Q_PROPERTY(int callout MEMBER callout_ CONSTANT)
    Q_PROPERTY(int subheadline MEMBER subheadline_ CONSTANT)
    Q_PROPERTY(int footnote MEMBER footnote_ CONSTANT)
    Q_PROPERTY(int caption MEMBER caption_ CONSTANT)
    Q_PROPERTY(int caption2 MEMBER caption2_ CONSTANT)
    Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)
public:
    explicit Typography(QObject* parent = nullptr) : QObject(parent) {}
    QString monospaceFamily() const;

private:
    int largeTitle_ = 26;
    int title_ = 22;
    int title2_ = 17;
    int title3_ = 15;
    int headline_ = 13;
    int body_ = 13;
    int callout_ = 12;
    int subheadline_ = 11;
    int footnote_ = 10;
    int caption_ = 10;
    int caption2_ = 10;
};

// The formatters and small view rules of the kit, for QML. Figures use the user's locale, paths the
// home folder of the run.
class Format : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString home READ home CONSTANT)
public:
    explicit Format(QObject* parent = nullptr) : QObject(parent) {}

    QString home() const;
    Q_INVOKABLE QString bytes(qint64 value) const;
    Q_INVOKABLE QString signedBytes(qint64 value) const;
    Q_INVOKABLE QString memory(double value) const;
    Q_INVOKABLE QString count(qint64 value) const;
    // A date given as seconds since 2001-01-01 UTC, the form of the stored records.
    Q_INVOKABLE QString date(double secondsSinceReference) const;
    Q_INVOKABLE QString elapsed(double seconds) const;
    // Seconds from a date given as seconds since 2001-01-01 UTC until now.
    Q_INVOKABLE double secondsSince(double secondsSinceReference) const;
    Q_INVOKABLE QString path(const QString& path) const;
    Q_INVOKABLE QString categorySymbol(const QString& category) const;
    Q_INVOKABLE QString riskLabelKey(const QString& risk) const;
    Q_INVOKABLE QString riskHelpKey(const QString& risk) const;
    Q_INVOKABLE QString riskSymbol(const QString& risk) const;
    // "teal", "amber" or "secondary".
    Q_INVOKABLE QString riskColor(const QString& risk) const;
    // The text of a menu command's shortcut as the desktop writes it ("Ctrl+R"), from a key sequence
    // text or a standard key; empty for none.
    Q_INVOKABLE QString shortcutText(const QVariant& shortcut) const;
};

// Symbol names to glyphs of the icon font.
class Symbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)
public:
    explicit Symbols(QObject* parent = nullptr) : QObject(parent) {}
    QString family() const;
    Q_INVOKABLE QString glyph(const QString& symbol) const;
};

// The sheets being shown, in the order they were presented: only the last one answers keys.
class SheetStack : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth NOTIFY changed)
public:
    explicit SheetStack(QObject* parent = nullptr) : QObject(parent) {}
    int depth() const { return static_cast<int>(sheets_.size()); }
    Q_INVOKABLE void push(QObject* sheet);
    Q_INVOKABLE void remove(QObject* sheet);
    Q_INVOKABLE bool isTop(QObject* sheet) const;
    // Which action a key calls on `sheet`: "default", "cancel", "dismiss" or "".
    Q_INVOKABLE QString keyAction(QObject* sheet, int key, bool hasDefault, bool defaultEnabled,
                                  bool hasCancel) const;

signals:
    void changed();

private:
    std::vector<QPointer<QObject>> sheets_;
    void prune();
};

// Texts looked up by key in the current language, for every view. A key the table lacks comes back
// unchanged (an English message of the core shows as it came).
class Texts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit Texts(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QString t(const QString& key) const;
    // A count and the word of `key` after it, in the form the count takes: "1 archivo", "3 archivos".
    Q_INVOKABLE QString count(qint64 value, const QString& key) const;
    // Looks texts up through this object's `t` (the application model, which reads the settings store
    // it was given); without one, through the program's standard store.
    static void setSource(QObject* source);
};

// The first object named `name` in the tree below `root`, through both the object children and the
// visual children of items (a sheet's content lives on the window's overlay); null when there is none.
// The view tests and the screenshot tool find items by name this way.
QObject* findObjectNamed(QObject* root, const QString& name);

// Lets `engine` find the module's QML files, which are built into the program.
void configureEngine(QQmlEngine& engine);

// Loads the icon font that the Debian package installs; returns the family name, or an empty text
// when the font is missing (icons then stay blank, nothing else changes).
QString loadSymbolFont();

} // namespace brivane::ui
