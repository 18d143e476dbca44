#pragma once

#include "app/QtText.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivane::app {

class AppModel;
// The tests' stager of the fields that only the operations write.
struct Stager;

enum class ColorScheme { light, dark };

// The settings the user chooses and the login item's status: what the settings page shows and
// changes. Seven settings are read from the settings store when the area is made and written back on
// every assignment of their setter, also of an equal value; a stored value of the wrong type reads as
// the setting's default. The excluded folders are read the same way but stored by the folder
// operations that change them. A field notifies only when an assignment changes it.
class SettingsArea : public QObject {
    Q_OBJECT

    Q_PROPERTY(bool menuBarEnabled READ menuBarEnabled WRITE setMenuBarEnabled NOTIFY menuBarEnabledChanged)
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY loginEnabledChanged)
    Q_PROPERTY(bool loginNeedsApproval READ loginNeedsApproval NOTIFY loginNeedsApprovalChanged)
    Q_PROPERTY(bool showHiddenResults READ showHiddenResults WRITE setShowHiddenResults NOTIFY
                   showHiddenResultsChanged)
    Q_PROPERTY(int unusedDays READ unusedDaysProperty WRITE setUnusedDaysProperty NOTIFY unusedDaysChanged)
    Q_PROPERTY(int largeFileMinimumMB READ largeFileMinimumMBProperty WRITE setLargeFileMinimumMBProperty
                   NOTIFY largeFileMinimumMBChanged)
    Q_PROPERTY(
        QStringList excludedFolderPaths READ excludedFolderPathsProperty NOTIFY excludedFolderPathsChanged)
    Q_PROPERTY(QString language READ languageProperty WRITE setLanguageProperty NOTIFY languageChanged)
    Q_PROPERTY(
        QString appearance READ appearanceProperty WRITE setAppearanceProperty NOTIFY appearanceChanged)
    Q_PROPERTY(bool dryRun READ dryRun WRITE setDryRun NOTIFY dryRunChanged)
    // "dark" or "light" from the appearance; empty follows the system.
    Q_PROPERTY(QString scheme READ schemeProperty NOTIFY schemeChanged)

public:
    // Reads the settings from `defaults` and the login item's status from the model's environment. A
    // validation build starts without the menu-bar extra unless a choice is stored.
    // `preferredLanguages` decide the figures' locale when the language is "system".
    SettingsArea(AppModel& model, std::shared_ptr<platform::UserDefaults> defaults, bool validation,
                 std::vector<std::string> preferredLanguages);

    bool menuBarEnabled() const noexcept { return menuBarEnabled_; }
    bool loginEnabled() const noexcept { return loginEnabled_; }
    bool loginNeedsApproval() const noexcept { return loginNeedsApproval_; }
    bool showHiddenResults() const noexcept { return showHiddenResults_; }
    std::int64_t unusedDays() const noexcept { return unusedDays_; }
    std::int64_t largeFileMinimumMB() const noexcept { return largeFileMinimumMB_; }
    const std::vector<std::string>& excludedFolderPaths() const noexcept { return excludedFolderPaths_; }
    const std::string& language() const noexcept { return language_; }
    const std::string& appearance() const noexcept { return appearance_; }
    bool dryRun() const noexcept { return dryRun_; }

    // "dark" and "light" choose a scheme; anything else follows the system.
    std::optional<ColorScheme> scheme() const noexcept;

    // Registers (true) or unregisters (false) the program as a login item, then reads the status
    // back; a refusal becomes the model's error.
    Q_INVOKABLE void setLoginEnabled(bool enabled);
    // Reads the login item's status into loginEnabled and loginNeedsApproval.
    Q_INVOKABLE void refreshLoginStatus();

    // Property forms for the views.
    // The two numbers as the views' integers; a stored value beyond their range reads as its end.
    int unusedDaysProperty() const { return clampedInt(unusedDays_); }
    int largeFileMinimumMBProperty() const { return clampedInt(largeFileMinimumMB_); }
    QStringList excludedFolderPathsProperty() const;
    QString languageProperty() const { return qtText(language_); }
    QString appearanceProperty() const { return qtText(appearance_); }
    QString schemeProperty() const;

signals:
    void menuBarEnabledChanged();
    void loginEnabledChanged();
    void loginNeedsApprovalChanged();
    void showHiddenResultsChanged();
    void unusedDaysChanged();
    void largeFileMinimumMBChanged();
    void excludedFolderPathsChanged();
    void languageChanged();
    void appearanceChanged();
    void dryRunChanged();
    void schemeChanged();

private:
    // The model's operations set the login status they read; the scan area's folder commands change the
    // exclusions.
    friend class AppModel;
    friend class ScanArea;
    friend struct Stager;
    // The user's choices: the views write them through the properties (moc calls these private
    // members), and each one goes to the store at once.
    void setMenuBarEnabled(bool value);
    void setShowHiddenResults(bool value);
    void setUnusedDays(std::int64_t value);
    void setLargeFileMinimumMB(std::int64_t value);
    // The store holds the new language, and the figures' locale follows it, before anyone is told.
    void setLanguage(std::string value);
    void setAppearance(std::string value);
    void setDryRun(bool value);
    void setUnusedDaysProperty(int value) { setUnusedDays(value); }
    void setLargeFileMinimumMBProperty(int value) { setLargeFileMinimumMB(value); }
    void setLanguageProperty(const QString& value) { setLanguage(value.toStdString()); }
    void setAppearanceProperty(const QString& value) { setAppearance(value.toStdString()); }
    void assignLoginEnabled(bool value);
    void assignLoginNeedsApproval(bool value);
    // The field alone.
    void setExcludedFolderPaths(std::vector<std::string> value);
    // The field, then the whole list into the store.
    void storeExcludedFolderPaths(std::vector<std::string> value);

    platform::LoginItem::Status loginItemStatus() const;
    QCoro::Task<> runLoginChange(bool enabled);

    template <class T> bool assign(T& field, T value);
    static int clampedInt(std::int64_t value) noexcept {
        return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    }
    void store(std::string_view key, platform::UserDefaults::Value value);

    AppModel& model_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::vector<std::string> preferredLanguages_;

    bool menuBarEnabled_{false};
    bool loginEnabled_{false};
    bool loginNeedsApproval_{false};
    bool showHiddenResults_{true};
    std::int64_t unusedDays_{365};
    std::int64_t largeFileMinimumMB_{100};
    std::vector<std::string> excludedFolderPaths_{};
    std::string language_{"system"};
    std::string appearance_{"system"};
    bool dryRun_{false};
};

} // namespace brivane::app
