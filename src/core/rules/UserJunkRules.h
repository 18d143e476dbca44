#pragma once

#include "core/records/Models.h"
#include "core/rules/RuleVerdict.h"

#include <array>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// Reclaimable clutter in the user's home folder that the developer-cache rules do not cover: local AI
// models, application caches, caches of sandboxed containers, caches of editor and assistant
// applications, download caches of developer tools, and user logs unchanged for two weeks. Works on
// paths only: nothing here opens, lists or stats a file.
struct UserJunkRules {
    // One recognised cache folder and the rule that applies inside it.
    struct Location {
        FileUrl root;
        std::string rule;
        std::string title;
        std::string reason;

        bool operator==(const Location&) const = default;
    };

    // The cache location whose root contains `url`, or nothing. `home` is the user's home folder.
    static std::optional<Location> location(const FileUrl& url, const FileUrl& home);

    // The record classified by these rules (only the fields the rules set are replaced), or nothing
    // when none applies. Uses the record's path and stored identity only.
    static std::optional<FileRecord> classify(const FileRecord& record, const FileUrl& home, Date now);

    // The verdict of `classify` for a file given by its standardized path, that path's ASCII-lower-cased
    // copy (same length), the standardized home path and the file's stored identity. Allocates only the
    // opportunity location of a decided verdict.
    static std::optional<RuleVerdict> verdict(std::string_view path, std::string_view loweredPath,
                                              std::string_view home, const FileIdentity& identity, Date now);

    // The rule id of the cache location of a path, or nothing: the form of `location` for callers that
    // already hold the standardized path, its ASCII-lower-cased copy (same length) and the standardized
    // home path. Allocates nothing.
    static std::optional<std::string_view> locationRule(std::string_view path, std::string_view loweredPath,
                                                        std::string_view home) noexcept;

    // Whether a path names a user log of an application's XDG state folder: a name ending in ".log"
    // or holding ".log." (rotated: ".log.1", ".log.gz") anywhere below ~/.local/state/APP/. Takes the
    // same three texts as `locationRule`; the folder names are compared lower-cased. Such a log is
    // judged by its age like those of `logFolders`, so the personal-data protection of ~/.local/state
    // leaves it to that rule.
    static bool isApplicationStateLog(std::string_view path, std::string_view loweredPath,
                                      std::string_view home) noexcept;

    // ---- Roots of a scan ----

    // The home folders a startup-disk scan walks before everything else, so that the usual cache, log
    // and download folders are indexed early: those of `priorityRootPaths`, in table order, that lie
    // inside one of `authorizedRoots` and are real directories (a symbolic link is left out). Never
    // fails; one lstat per candidate.
    static std::vector<ScanRoot> priorityRoots(const FileUrl& home,
                                               const std::vector<ScanRoot>& authorizedRoots);

    // Every root of the user-junk scope, sorted by path: the priority roots less Downloads and the whole
    // Code folder, the cache folders of the editor and assistant applications, the two yarn caches,
    // ~/.cache, and the cache folder of every application container and Flatpak application. Only
    // folders inside `authorizedRoots` that are real directories count. The container folders are
    // listed through timed directory readers; a listing that fails, times out or is cancelled ends that
    // listing and keeps what was found. Never fails.
    static std::vector<ScanRoot> scanRoots(const FileUrl& home, const std::vector<ScanRoot>& authorizedRoots,
                                           const std::stop_token& stop);

    static constexpr std::array<std::string_view, 9> priorityRootPaths{"Library/Caches",
                                                                       "Library/Logs",
                                                                       "Library/Developer/Xcode/DerivedData",
                                                                       ".npm",
                                                                       ".cache/uv",
                                                                       ".cache/pip",
                                                                       ".gradle/caches/modules-2/files-2.1",
                                                                       "Library/Application Support/Code",
                                                                       "Downloads"};
    // Last path components of priority roots that are not roots of the user-junk scope.
    static constexpr std::array<std::string_view, 2> droppedJunkRootNames{"Downloads", "Code"};
    static constexpr std::array<std::string_view, 2> yarnCaches{".yarn/berry/cache", ".yarn/cache"};
    static constexpr std::string_view containersFolder = "Library/Containers";
    static constexpr std::string_view containerCachePath = "Data/Library/Caches";
    static constexpr std::string_view editorCacheParent = "Library/Application Support";

    // ---- Rule ids ----
    static constexpr std::string_view aiModelRule = "ai-model-review-v2";
    static constexpr std::string_view appCacheRule = "user-app-cache-review-v2";
    static constexpr std::string_view containerCacheRule = "container-app-cache-review-v2";
    static constexpr std::string_view editorCacheRule = "electron-cache-review-v2";
    static constexpr std::string_view toolCacheRule = "tool-download-cache-review-v2";
    static constexpr std::string_view agedLogRule = "aged-user-log-review-v2";

    // ---- Tables ----

    // Folder names under Library/Application Support (and, on Linux, under .config), compared exactly.
    static constexpr std::array<std::string_view, 8> electronApps{
        "Code", "Code - Insiders", "Cursor", "Windsurf", "Codex", "Claude", "ChatGPT", "Antigravity"};
    // Cache folder names inside such an application folder, compared exactly.
    static constexpr std::array<std::string_view, 8> electronCaches{
        "Cache",      "Code Cache",          "GPUCache", "DawnCache", "DawnGraphiteCache", "DawnWebGPUCache",
        "CachedData", "CachedExtensionVSIXs"};
    // Lower-cased owner folder names that never form a cache location.
    static constexpr std::array<std::string_view, 9> excludedCacheOwners{
        "brivane",        "brivanevalidation", "brivanetests",
        "keldrun",        "keldrunvalidation", "cloudkit",
        "com.apple.bird", "com.apple.cloudd",  "com.apple.nsurlsessiond"};
    // Home-relative download caches of developer tools, searched in this order.
    static constexpr std::array<std::string_view, 7> toolDownloadCaches{".cache/uv",
                                                                        ".cache/pip/http-v2",
                                                                        ".cache/pip/http",
                                                                        ".cache/pip/wheels",
                                                                        ".gradle/caches/modules-2/files-2.1",
                                                                        ".yarn/berry/cache",
                                                                        ".yarn/cache"};
    // Lower-cased file or folder names that are never offered.
    static constexpr std::array<std::string_view, 13> sensitiveNames{
        "cookies",   "network persistent state", "login data", "web data",    "local storage",
        "indexeddb", "session storage",          "sessions",   "preferences", "keychains",
        "auth.json", "credentials.json",         ".env"};
    // Lower-cased extensions that are never offered.
    static constexpr std::array<std::string_view, 6> credentialExtensions{"pem", "key",      "p12",
                                                                          "pfx", "keychain", "keychain-db"};
    // Substrings of a location's components that make its files AI data.
    static constexpr std::array<std::string_view, 7> aiVendorKeywords{
        "openai", "anthropic", "chatgpt", "codex", "claude", "lmstudio", "ollama"};
    static constexpr std::array<std::string_view, 2> diagnosticExtensions{"ips", "crash"};
    static constexpr std::array<std::string_view, 4> partialDownloadSuffixes{".incomplete", ".download",
                                                                             ".partial", ".lock"};
    static constexpr std::string_view hiddenSettingsPrefix = ".env";
    // Home-relative log folders.
    static constexpr std::array<std::string_view, 2> logFolders{"Library/Logs", ".npm/_logs"};
    static constexpr double logAgeThreshold = 1'209'600; // 14 days, in seconds
    static constexpr std::string_view rotatedLogMarker = ".log.";
    static constexpr std::string_view aiModelExtension = "gguf";
    static constexpr std::array<std::string_view, 3> containerTail{"Data", "Library", "Caches"};
    static constexpr std::array<std::string_view, 2> editorPrefix{"Library", "Application Support"};

    // ---- Linux cache locations, beside the tables above ----

    // ~/.cache/OWNER: an application's cache, tried after the tool download caches.
    static constexpr std::string_view linuxCacheFolder = ".cache";
    // Owners of ~/.cache whose tool rows above decide, in addition to `excludedCacheOwners`.
    static constexpr std::array<std::string_view, 2> linuxExcludedCacheOwners{"pip", "uv"};
    // ~/.var/app/ID/cache: the cache folder of a Flatpak application.
    static constexpr std::array<std::string_view, 2> linuxContainerPrefix{".var", "app"};
    static constexpr std::string_view linuxContainerCache = "cache";
    // ~/.config/APP/CACHE, with `electronApps` and `electronCaches`.
    static constexpr std::string_view linuxEditorPrefix = ".config";
    // ~/.local/state/APP/...: the XDG place of applications' own logs (lower-cased).
    static constexpr std::string_view linuxStateFolder = ".local/state";
};

} // namespace brivane
