#pragma once

#include "platform/Environment.h"
#include "platform/FileUrl.h"

namespace brivane::platform {

// The program's entry in the desktop's autostart folder ($XDG_CONFIG_HOME/autostart/keldrun.desktop),
// which makes the session start it at login. Only reading lives here.
struct LoginItem {
    enum class Status {
        notRegistered,
        enabled,
        // Never reported on Linux, where an autostart entry needs nobody's approval; kept so that the
        // model reads the same four answers on every platform.
        requiresApproval,
        notFound,
    };

    static constexpr std::string_view fileName = "keldrun.desktop";

    // The entry's place below the user's configuration folder.
    static FileUrl entry(const FileUrl& home, const EnvironmentLookup& environment = processEnvironment);

    // enabled when the entry is a regular file of at most 64 KiB that starts a [Desktop Entry] group
    // and neither hides itself ("Hidden=true") nor is switched off by the desktop's startup settings
    // ("X-GNOME-Autostart-enabled=false"); notRegistered when there is no entry or it is switched off;
    // notFound when something is there that cannot be read as an entry (a folder, an unreadable or
    // oversized file, no [Desktop Entry] group).
    static Status status(const FileUrl& entry);
};

} // namespace brivane::platform
