/*
 * Makes the design system's plain functions usable from QML and holds the live state they lack.
 * SystemAppearance follows the desktop portal and the application palette and signals a change;
 * Colors listens to it, adds its own scheme setting and passes on only real differences. Format,
 * Texts and Symbols turn their arguments into calls of the shared functions, using the default
 * locale where one is needed. SheetStack tracks the open sheets so that a key goes to the top one
 * alone.
 */
#include "ui/kit/DesignSystemTypes.h"

#include "app/Localization.h"
#include "app/QtText.h"
#include "core/records/Enum.h"
#include "platform/HomeDirectory.h"
#include "ui/kit/DesignSystem.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDateTime>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>

#include <algorithm>

namespace brivane::ui {

using app::qtText;
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
// These group and key pairs serve twice: to ask the portal for a value and to recognise it when it
// arrives in apply().
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrapped(QVariant value) {
    // The exact type test ends the loop at the first value that is not a QDBusVariant, so a plain
    // value comes back unchanged. The depth limit bounds the loop however deeply a value is
    // nested.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                        value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

} // namespace

SystemAppearance& SystemAppearance::shared() {
    // Created on the first call and never deleted, so no destructor runs while the program's
    // statics are torn down.
    static SystemAppearance* instance = new SystemAppearance();
    return *instance;
}

SystemAppearance::SystemAppearance() {
    // Without an application object no filter is installed and palette changes go unnoticed, so
    // the application must exist before the first call of shared().
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Subscribes before the first reads, so a change made while they are under way is still
        // heard. The slot is named as text and matched at run time: its argument types must agree
        // with the declaration of settingChanged.
        bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QVariant)));
        readPortal(appearanceGroup, colorSchemeKey);
        readPortal(interfaceGroup, animationsKey);
    }
}

// Answers with three states: true for dark, false for light, and an invalid QVariant when the
// value is no number or names neither. Callers test isValid() to tell "no preference" from light.
QVariant SystemAppearance::darkFromColorScheme(const QVariant& value) {
    const QVariant plain = unwrapped(value);
    bool ok = false;
    const uint scheme = plain.toUInt(&ok);
    if (!ok) {
        return {};
    }
    if (scheme == 1) {
        return true;
    }
    if (scheme == 2) {
        return false;
    }
    return {};
}

bool SystemAppearance::paletteDark() {
    // The palette belongs to QGuiApplication, so a program with only a core application, or none,
    // counts as light.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    // Lightness runs from 0 to 255 and is split in the middle: a window colour of #202020 has 32
    // and counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void SystemAppearance::readPortal(const QString& group, const QString& key) {
    auto message =
        QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
    message << group << key;
    // Asynchronous with a short timeout: a slow or absent portal never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, 2000), this);
    // Passing this object as the context ends the connection with it, so the lambda cannot run on
    // a destroyed object.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, group, key](QDBusPendingCallWatcher* call) {
                // The watcher is still sending its signal here, so it is deleted later from the
                // event loop.
                call->deleteLater();
                const QDBusPendingReply<QVariant> reply = *call;
                // A failed or timed-out call changes nothing, and the value held before stays in
                // force.
                if (!reply.isError()) {
                    apply(group, key, reply.value());
                }
            });
}

void SystemAppearance::settingChanged(const QString& group, const QString& key, const QVariant& value) {
    // The portal signals other settings too; apply() ignores those whose group and key it does not
    // know.
    apply(group, key, value);
}

void SystemAppearance::apply(const QString& group, const QString& key, const QVariant& value) {
    if (group == appearanceGroup && key == colorSchemeKey) {
        // Compares the answer of dark() before and after, not the stored value, so a new
        // preference that leads to the same appearance sends no signal.
        const bool before = dark();
        portalDark_ = darkFromColorScheme(value);
        if (dark() != before) {
            emit changed();
        }
    } else if (group == interfaceGroup && key == animationsKey) {
        const QVariant plain = unwrapped(value);
        // Only a genuine boolean false asks for reduced motion. An empty or foreign value could
        // also convert to false, so the type is tested first.
        const bool reduce = plain.metaType() == QMetaType::fromType<bool>() && !plain.toBool();
        if (reduce != reduceMotion_) {
            reduceMotion_ = reduce;
            emit changed();
        }
    }
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event) {
    // A preference from the portal outranks the palette, so palette changes count only while there
    // is none.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange &&
        !portalDark_.isValid()) {
        emit changed();
    }
    // The event is only observed; returning false lets it go on to its usual handling.
    return false;
}

Colors::Colors(QObject* parent) : QObject(parent) {
    // Recorded before connecting, so that the first update() compares with the appearance in force
    // now.
    lastDark_ = dark();
    connect(&SystemAppearance::shared(), &SystemAppearance::changed, this, &Colors::update);
}

void Colors::setScheme(const QString& scheme) {
    if (scheme == scheme_) {
        return;
    }
    scheme_ = scheme;
    // Going from the system's scheme to "dark" on a dark desktop changes no colour, yet the
    // inverted value makes update() see a difference and emit appearanceChanged.
    lastDark_ = !dark(); // the scheme text itself changed: always tell its readers
    update();
}

bool Colors::dark() const {
    if (scheme_ == QLatin1String("dark")) {
        return true;
    }
    if (scheme_ == QLatin1String("light")) {
        return false;
    }
    // Any scheme text other than "dark" and "light" follows the system.
    return SystemAppearance::shared().dark();
}

// Each new value is stored before its signal goes out, so a handler that leads back here finds no
// difference and does not emit again.
void Colors::update() {
    if (reduceMotion() != lastReduceMotion_) {
        lastReduceMotion_ = reduceMotion();
        emit reduceMotionChanged();
    }
    const bool now = dark();
    if (now != lastDark_) {
        lastDark_ = now;
        emit appearanceChanged();
    }
}

QColor Colors::mint() const {
    // This colour has one form, so a fixed false is passed; the colours that vary pass dark().
    return paletteColor(PaletteColor::mint, false);
}
QColor Colors::deepTeal() const {
    return paletteColor(PaletteColor::deepTeal, false);
}
QColor Colors::ink() const {
    return paletteColor(PaletteColor::ink, false);
}
QColor Colors::coral() const {
    return paletteColor(PaletteColor::coral, false);
}
QColor Colors::teal() const {
    return paletteColor(PaletteColor::teal, dark());
}
QColor Colors::blue() const {
    return paletteColor(PaletteColor::blue, dark());
}
QColor Colors::amber() const {
    return paletteColor(PaletteColor::amber, dark());
}
QColor Colors::canvas() const {
    return paletteColor(PaletteColor::canvas, dark());
}
QColor Colors::surface() const {
    return paletteColor(PaletteColor::surface, dark());
}
QColor Colors::line() const {
    return paletteColor(PaletteColor::line, dark());
}
QColor Colors::label() const {
    return paletteColor(PaletteColor::label, dark());
}
QColor Colors::secondary() const {
    return paletteColor(PaletteColor::secondary, dark());
}
QColor Colors::tertiary() const {
    return paletteColor(PaletteColor::tertiary, dark());
}
QColor Colors::quaternaryFill() const {
    return paletteColor(PaletteColor::quaternaryFill, dark());
}
QColor Colors::separator() const {
    return paletteColor(PaletteColor::separator, dark());
}
QColor Colors::placeholder() const {
    return paletteColor(PaletteColor::placeholder, dark());
}
QColor Colors::chartLabel() const {
    return paletteColor(PaletteColor::chartLabel, dark());
}
QColor Colors::destructive() const {
    return paletteColor(PaletteColor::destructive, false);
}
QColor Colors::switchTrackOff() const {
    return paletteColor(PaletteColor::switchTrackOff, dark());
}
QColor Colors::switchKnobOn() const {
    return paletteColor(PaletteColor::switchKnobOn, dark());
}
QColor Colors::markRing() const {
    return paletteColor(PaletteColor::markRing, false);
}

QColor Colors::faded(const QColor& color, double opacity) const {
    QColor result = color;
    // Scales the opacity the colour already has: 0.5 applied to 0.56 gives 0.28. The clamp keeps
    // the factor from raising the opacity above its own.
    result.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0) * color.alphaF()));
    return result;
}

QString Format::shortcutText(const QVariant& shortcut) const {
    QKeySequence sequence;
    // Text is tested first, because a QString variant also reports that it can convert to int, and
    // "Ctrl+S" would then be read as a number.
    if (shortcut.typeId() == QMetaType::QString) {
        sequence = QKeySequence(shortcut.toString());
    } else if (shortcut.canConvert<int>()) {
        const QList<QKeySequence> bindings =
            QKeySequence::keyBindings(static_cast<QKeySequence::StandardKey>(shortcut.toInt()));
        // A standard key may have no binding on this platform; the sequence then stays empty and
        // so does the text.
        if (!bindings.isEmpty()) {
            sequence = bindings.first();
        }
    }
    return sequence.toString(QKeySequence::NativeText);
}

QString Typography::monospaceFamily() const {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QString Format::home() const {
    return QString::fromStdString(platform::homeDirectory().path());
}
QString Format::bytes(qint64 value) const {
    return byteCount(value, QLocale());
}
QString Format::signedBytes(qint64 value) const {
    return signedByteCount(value, QLocale());
}
QString Format::memory(double value) const {
    // Negative values become 0 first, as converting a double of -1 or less to an unsigned type is
    // undefined.
    return memoryBytes(value <= 0 ? 0 : static_cast<std::uint64_t>(value), QLocale());
}
QString Format::count(qint64 value) const {
    return integerText(value, QLocale());
}
QString Format::date(double secondsSinceReference) const {
    return dateText(platform::Date{secondsSinceReference}, QLocale());
}
QString Format::elapsed(double seconds) const {
    return elapsedText(seconds);
}
double Format::secondsSince(double secondsSinceReference) const {
    return platform::Date::now().secondsSince(platform::Date{secondsSinceReference});
}
QString Format::path(const QString& path) const {
    return displayPath(path, home());
}

QString Format::categorySymbol(const QString& category) const {
    const auto parsed = parse<FileCategory>(category.toStdString());
    // A category name that cannot be parsed is shown with the symbol of `other`.
    const auto symbol = ui::categorySymbol(parsed.value_or(FileCategory::other));
    return qtText(symbol);
}

namespace {
RiskBadgeStyle styleOf(const QString& risk) {
    // An unknown risk name is treated as protected, so a misspelt level never shows a milder
    // badge.
    return riskBadgeStyle(parse<RiskLevel>(risk.toStdString()).value_or(RiskLevel::protected_));
}
} // namespace

QString Format::riskLabelKey(const QString& risk) const {
    return qtText(styleOf(risk).labelKey);
}
QString Format::riskHelpKey(const QString& risk) const {
    return qtText(styleOf(risk).helpKey);
}
QString Format::riskSymbol(const QString& risk) const {
    return qtText(styleOf(risk).symbol);
}
QString Format::riskColor(const QString& risk) const {
    switch (styleOf(risk).color) {
    case BadgeColor::teal:
        return QStringLiteral("teal");
    case BadgeColor::amber:
        return QStringLiteral("amber");
    case BadgeColor::secondary:
        return QStringLiteral("secondary");
    }
    return QStringLiteral("secondary");
}

namespace {
// Shared by all Texts objects. The QPointer turns null when the source is destroyed, and t() then
// uses its fallback.
QPointer<QObject> textSource;
} // namespace

void Texts::setSource(QObject* source) {
    textSource = source;
}

QString Texts::t(const QString& key) const {
    if (!textSource.isNull()) {
        QString result;
        // The source needs an invokable "t" that takes and returns a QString; if none matches, the
        // call reports false and the lookup below is used. The direct connection runs it at once,
        // so the result is filled before it is returned.
        if (QMetaObject::invokeMethod(textSource.data(), "t", Qt::DirectConnection,
                                      Q_RETURN_ARG(QString, result), Q_ARG(QString, key))) {
            return result;
        }
    }
    return QString::fromStdString(app::t(key.toStdString()));
}

QString Texts::count(qint64 value, const QString& key) const {
    const std::string plural = key.toStdString();
    // The chosen form of the key is looked up through t(), so counted words come from the same
    // source as other texts.
    return countText(value, plural, QLocale(),
                     [this](std::string_view formKey) { return t(qtText(formKey)); });
}

// Searches depth first and returns the first match, the root included. A null root gives null.
QObject* findObjectNamed(QObject* root, const QString& name) {
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QObject* child : root->children()) {
        if (QObject* found = findObjectNamed(child, name)) {
            return found;
        }
    }
    // A Quick item's visual children can have another QObject parent, so the walk over children()
    // alone could miss them.
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* found = findObjectNamed(child, name)) {
                return found;
            }
        }
    }
    return nullptr;
}

void configureEngine(QQmlEngine& engine) {
    // Lets QML modules in the program's resources be found, so it must run before QML that imports
    // them is loaded.
    engine.addImportPath(QStringLiteral("qrc:/"));
}

QString loadSymbolFont() {
    // The font is loaded on the first call only. An empty result is kept as well, so a font
    // installed later is not picked up until the next start.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(
            "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    return family;
}

QString Symbols::family() const {
    return loadSymbolFont();
}

QString Symbols::glyph(const QString& symbol) const {
    const char32_t code = symbolGlyph(symbol.toStdString());
    // The length of 1 is needed because the code is a single character with no terminator after
    // it.
    return QString::fromUcs4(&code, 1);
}

// Drops the entries of sheets that were destroyed without being removed; their guarded pointers
// have turned null.
void SheetStack::prune() {
    sheets_.erase(
        std::remove_if(sheets_.begin(), sheets_.end(), [](const auto& sheet) { return sheet.isNull(); }),
        sheets_.end());
}

void SheetStack::push(QObject* sheet) {
    if (sheet == nullptr) {
        return;
    }
    // A sheet already on the stack is taken out first, so pushing it again moves it to the top and
    // never lists it twice. In that case `changed` is emitted twice.
    remove(sheet);
    sheets_.emplace_back(sheet);
    emit changed();
}

void SheetStack::remove(QObject* sheet) {
    // The count includes destroyed sheets, so the signal is also sent when only those were
    // dropped.
    const auto before = sheets_.size();
    sheets_.erase(std::remove(sheets_.begin(), sheets_.end(), sheet), sheets_.end());
    prune();
    if (sheets_.size() != before) {
        emit changed();
    }
}

bool SheetStack::isTop(QObject* sheet) const {
    for (auto it = sheets_.rbegin(); it != sheets_.rend(); ++it) {
        // This const method cannot prune, so it passes over destroyed sheets to the topmost living
        // one. A null sheet is therefore never the top.
        if (!it->isNull()) {
            return it->data() == sheet;
        }
    }
    return false;
}

QString SheetStack::keyAction(QObject* sheet, int key, bool hasDefault, bool defaultEnabled,
                              bool hasCancel) const {
    SheetKey which = SheetKey::other;
    // Qt reports the Enter key of the number pad separately, and both count as Return.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        which = SheetKey::returnKey;
    } else if (key == Qt::Key_Escape) {
        which = SheetKey::escapeKey;
    }
    // QML receives the action as a word; an empty string means that the sheet does nothing with
    // the key.
    switch (sheetKeyAction(which, isTop(sheet), hasDefault, defaultEnabled, hasCancel)) {
    case SheetKeyAction::none:
        return {};
    case SheetKeyAction::defaultAction:
        return QStringLiteral("default");
    case SheetKeyAction::cancelAction:
        return QStringLiteral("cancel");
    case SheetKeyAction::dismiss:
        return QStringLiteral("dismiss");
    }
    return {};
}

} // namespace brivane::ui
