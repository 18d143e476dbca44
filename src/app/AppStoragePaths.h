#pragma once

#include "platform/BuildInfo.h"
#include "platform/Environment.h"
#include "platform/FileUrl.h"
#include "platform/HomeDirectory.h"

#include <string_view>

namespace brivane::app {

// Where the program keeps its own data, worked out again at every use and never touching the disk:
// the history file (the cleanup journal lives beside it), the scan-index catalog folder and the
// settings file, in the user's XDG base folders. A build whose bundle identifier ends with
// ".validation" keeps all three under "KeldrunValidation" instead of "Brivane", so that its data
// never mixes with a normal build's; a bundle identifier that merely contains ".validation" is a
// normal build.
//
//   history   $XDG_DATA_HOME/Brivane/history.json    (default ~/.local/share)
//   indexes   $XDG_CACHE_HOME/Brivane/ScanIndexes    (default ~/.cache)
//   defaults  $XDG_CONFIG_HOME/Brivane/defaults.json (default ~/.config)
struct AppStoragePaths {
    static std::string_view directoryName(std::string_view bundleIdentifier = platform::bundleIdentifier);

    static platform::FileUrl
    history(std::string_view bundleIdentifier = platform::bundleIdentifier,
            const platform::FileUrl& home = platform::homeDirectory(),
            const platform::EnvironmentLookup& environment = platform::processEnvironment);
    static platform::FileUrl
    indexes(std::string_view bundleIdentifier = platform::bundleIdentifier,
            const platform::FileUrl& home = platform::homeDirectory(),
            const platform::EnvironmentLookup& environment = platform::processEnvironment);
    static platform::FileUrl
    defaults(std::string_view bundleIdentifier = platform::bundleIdentifier,
             const platform::FileUrl& home = platform::homeDirectory(),
             const platform::EnvironmentLookup& environment = platform::processEnvironment);

    // True for a bundle identifier that ends with ".validation".
    static bool isValidationBuild(std::string_view bundleIdentifier = platform::bundleIdentifier) noexcept;
};

} // namespace brivane::app
