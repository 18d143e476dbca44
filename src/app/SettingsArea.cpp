/*
 * Keeps the user's settings in memory in front of the defaults store. The constructor reads each
 * stored value or its fallback; afterwards a setter changes the field, signals only a real change,
 * and writes the store even when the value stayed the same. The language setter reverses that
 * order, because texts are looked up through the store. The two login flags are not stored here:
 * they mirror the login item's status and are read again after each attempt to change it, which
 * runs on a worker.
 */
#include "app/SettingsArea.h"

#include "app/QtText.h"

#include "app/AppModel.h"
#include "app/AppModelWork.h"
#include "app/Localization.h"
#include "app/LoginItemRegistration.h"
#include "app/WindowLocale.h"

#include <QPointer>

namespace brivane::app {

SettingsArea::SettingsArea(AppModel& model, std::shared_ptr<platform::UserDefaults> defaults, bool validation,
                           std::vector<std::string> preferredLanguages)
    : QObject(&model), model_(model), defaults_(std::move(defaults)),
      preferredLanguages_(std::move(preferredLanguages)) {
    // The fallback applies only to a missing value, so a stored false stays false even outside a
    // validation build. The login reads below go through the model's environment, which must
    // therefore be ready before this object is built.
    menuBarEnabled_ = defaults_->boolValue("menuBarEnabled").value_or(!validation);
    // Asked once for each field.
    loginEnabled_ = loginItemStatus() == platform::LoginItem::Status::enabled;
    loginNeedsApproval_ = loginItemStatus() == platform::LoginItem::Status::requiresApproval;
    showHiddenResults_ = defaults_->boolValue("showHiddenResults").value_or(true);
    unusedDays_ = defaults_->integerValue("unusedDays").value_or(365);
    largeFileMinimumMB_ = defaults_->integerValue("largeFileMinimumMB").value_or(100);
    excludedFolderPaths_ = defaults_->stringArray("excludedFolderPaths").value_or(std::vector<std::string>{});
    language_ = defaults_->stringValue("language").value_or("system");
    appearance_ = defaults_->stringValue("appearance").value_or("system");
    dryRun_ = defaults_->boolValue("dryRun").value_or(false);
    // The scheme is computed from the appearance and has no field of its own, so its notification
    // has to be forwarded from there.
    connect(this, &SettingsArea::appearanceChanged, this, &SettingsArea::schemeChanged);
}

// The result tells the caller whether to emit its own signal, which then goes out with the new
// value already in the field.
template <class T> bool SettingsArea::assign(T& field, T value) {
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

void SettingsArea::store(std::string_view key, platform::UserDefaults::Value value) {
    defaults_->set(key, std::move(value));
}

void SettingsArea::setMenuBarEnabled(bool value) {
    if (assign(menuBarEnabled_, value)) {
        emit menuBarEnabledChanged();
    }
    // Written even without a change, so that choosing the fallback makes it permanent: with
    // nothing stored and true showing, setting true emits nothing but stores true.
    store("menuBarEnabled", menuBarEnabled_);
}

void SettingsArea::assignLoginEnabled(bool value) {
    if (assign(loginEnabled_, value)) {
        emit loginEnabledChanged();
    }
}

void SettingsArea::assignLoginNeedsApproval(bool value) {
    if (assign(loginNeedsApproval_, value)) {
        emit loginNeedsApprovalChanged();
    }
}

void SettingsArea::setShowHiddenResults(bool value) {
    if (assign(showHiddenResults_, value)) {
        emit showHiddenResultsChanged();
    }
    store("showHiddenResults", showHiddenResults_);
}

void SettingsArea::setUnusedDays(std::int64_t value) {
    if (assign(unusedDays_, value)) {
        emit unusedDaysChanged();
    }
    store("unusedDays", unusedDays_);
}

void SettingsArea::setLargeFileMinimumMB(std::int64_t value) {
    if (assign(largeFileMinimumMB_, value)) {
        emit largeFileMinimumMBChanged();
    }
    store("largeFileMinimumMB", largeFileMinimumMB_);
}

QStringList SettingsArea::excludedFolderPathsProperty() const {
    QStringList list;
    list.reserve(static_cast<qsizetype>(excludedFolderPaths_.size()));
    for (const std::string& path : excludedFolderPaths_) {
        list.append(qtText(path));
    }
    return list;
}

// Changes memory and notifies without touching the store; storeExcludedFolderPaths is the variant
// that also persists.
void SettingsArea::setExcludedFolderPaths(std::vector<std::string> value) {
    if (assign(excludedFolderPaths_, std::move(value))) {
        emit excludedFolderPathsChanged();
    }
}

void SettingsArea::storeExcludedFolderPaths(std::vector<std::string> value) {
    setExcludedFolderPaths(std::move(value));
    // Stores from the field because the argument has been moved away by now.
    store("excludedFolderPaths", excludedFolderPaths_);
}

void SettingsArea::setLanguage(std::string value) {
    // Texts are looked up through the settings store, so it holds the new language before anyone is
    // told of the change.
    store("language", value);
    // Figures follow the texts' language; the locale is set before the views rebuild.
    applyWindowLocale(Localization::effectiveLanguage(value, preferredLanguages_));
    // Moved only here, since the store and the locale above still need the text. Both are applied
    // even when the language is unchanged.
    if (assign(language_, std::move(value))) {
        emit languageChanged();
    }
}

void SettingsArea::setAppearance(std::string value) {
    if (assign(appearance_, std::move(value))) {
        emit appearanceChanged();
    }
    // Writes the field rather than the argument: if a listener set another appearance during the
    // signal, the newer one is what stays stored.
    store("appearance", appearance_);
}

void SettingsArea::setDryRun(bool value) {
    if (assign(dryRun_, value)) {
        emit dryRunChanged();
    }
    store("dryRun", dryRun_);
}

// Every text other than "dark" and "light", "system" among them, means that no scheme is forced;
// schemeProperty passes that on as an empty string.
std::optional<ColorScheme> SettingsArea::scheme() const noexcept {
    if (appearance_ == "dark") {
        return ColorScheme::dark;
    }
    if (appearance_ == "light") {
        return ColorScheme::light;
    }
    return std::nullopt;
}

QString SettingsArea::schemeProperty() const {
    const auto chosen = scheme();
    if (!chosen) {
        return {};
    }
    return *chosen == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// ---- Login item ----

platform::LoginItem::Status SettingsArea::loginItemStatus() const {
    const AppEnvironment& environment = model_.environment();
    // A status function supplied by the environment takes precedence over asking the platform.
    if (environment.loginItemStatus) {
        return environment.loginItemStatus();
    }
    return platform::LoginItem::status(platform::LoginItem::entry(environment.home, environment.environment));
}

void SettingsArea::setLoginEnabled(bool enabled) {
    // Returns without waiting for the disk. The flags keep their old values until
    // refreshLoginStatus runs at the end of the task.
    runLoginChange(enabled);
}

QCoro::Task<> SettingsArea::runLoginChange(bool enabled) {
    QPointer<SettingsArea> self(this);
    const AppEnvironment& environment = model_.environment();
    // Worked out before the worker starts and captured by value, so the worker does not reach into
    // the model.
    const FileUrl entry = platform::LoginItem::entry(environment.home, environment.environment);
    // The entry is written with a flush to the disk, which a slow disk may take its time over.
    auto change = onWorker([entry, enabled] {
        if (enabled) {
            LoginItemRegistration::registerProgram(entry, LoginItemRegistration::runningProgram());
        } else {
            LoginItemRegistration::unregister(entry);
        }
        return true;
    });
    const WorkOutcome<bool> changed = co_await change;
    if (!self) {
        co_return;
    }
    if (changed.error) {
        model_.setError(describeFailure(changed.error, model_));
    }
    // Runs after a failure too, so the flags show the state the login item is really in and not
    // the one that was asked for.
    refreshLoginStatus();
}

void SettingsArea::refreshLoginStatus() {
    // Read once for each field, as at start-up.
    assignLoginEnabled(loginItemStatus() == platform::LoginItem::Status::enabled);
    // An entry awaiting approval shows as not enabled but needing approval; a status that is
    // neither of the two clears both flags.
    assignLoginNeedsApproval(loginItemStatus() == platform::LoginItem::Status::requiresApproval);
}

} // namespace brivane::app
