#pragma once

#include "platform/Environment.h"
#include "platform/FileUrl.h"

#include <string_view>
#include <vector>

namespace brivane::platform {

// Where the program keeps its own data, in the XDG base folders of the user:
//   scan-index catalog  $XDG_CACHE_HOME/<name>/ScanIndexes     (default ~/.cache)
//   history and journal $XDG_DATA_HOME/<name>/history.json     (default ~/.local/share)
//   settings            $XDG_CONFIG_HOME/<name>/defaults.json  (default ~/.config)
// <name> is "KeldrunValidation" for a build whose bundle identifier ends in ".validation", so that
// such a build never mixes its data with a normal build's, and "Brivane" otherwise. Nothing here
// creates a folder; the values are worked out again at every call.
struct StoragePaths {
    static constexpr std::string_view normalDirectoryName = "Brivane";
    static constexpr std::string_view validationDirectoryName = "KeldrunValidation";
    static constexpr std::string_view validationSuffix = ".validation";

    FileUrl indexes;
    FileUrl history;
    FileUrl defaults;

    // The folder of the history file; the cleanup journal lives beside the history.
    FileUrl historyFolder() const { return history.deletingLastPathComponent(); }

    static std::string_view directoryName(std::string_view identifier);

    // The places of the build with this bundle identifier, for the given home folder.
    static StoragePaths forBuild(std::string_view identifier, const FileUrl& home,
                                 const EnvironmentLookup& environment = processEnvironment);

    // The XDG base folders: the variable when it holds an absolute path, else the default below home.
    // The part of the folder that exists is resolved with realpath(), so that no symbolic link stands
    // on the path of the program's files.
    static FileUrl cacheHome(const FileUrl& home, const EnvironmentLookup& environment = processEnvironment);
    static FileUrl dataHome(const FileUrl& home, const EnvironmentLookup& environment = processEnvironment);
    static FileUrl configHome(const FileUrl& home, const EnvironmentLookup& environment = processEnvironment);

    // Every folder in which a normal or a validation build keeps its data (the named folder in each
    // of the three base folders), each as resolved and, where that differs, as spelled before
    // resolution. The safety policy protects all of them.
    static std::vector<FileUrl> programFolders(const FileUrl& home,
                                               const EnvironmentLookup& environment = processEnvironment);
};

// `url` standardized, with its longest existing leading part resolved by realpath() and the rest
// appended as it stands.
FileUrl resolvingExistingPart(const FileUrl& url);

} // namespace brivane::platform
