#pragma once

#include "core/records/Models.h"

#include <array>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// The installed applications with their sizes, the problems met while listing them, and whether a
// limit cut the walk short or issues were dropped.
struct ApplicationInventory {
    // Sorted by name: localized, case-insensitive, stable.
    std::vector<InstalledApplication> applications;
    // At most `ApplicationAnalyzer::maximumIssues`.
    std::vector<ScanIssue> issues;
    bool limited = false;

    bool operator==(const ApplicationInventory&) const = default;
};

// Lists the applications installed in the application folders, with the logical size of each and the
// bytes of scanned data that carry its identifier. Reads metadata and, for the identifier and name,
// small description files of each application (size-capped; a malformed one falls through to the next
// source); never follows a symbolic link while walking, and is bounded in entries, pending folders and
// issues. Holds no state: create one for each inventory.
//
// Application folders: the classic ones ("/Applications", "~/Applications", "/System/Applications"),
// where a directory named "*.app" (exactly) is one application described by its Contents/Info.plist,
// and the Flatpak installations of the machine and of the user ("/var/lib/flatpak/app",
// "~/.local/share/flatpak/app"), where every directory is one application whose identifier is its
// name and whose display name comes from its exported desktop entry, else its metadata, else the
// identifier. A folder is taken for a Flatpak installation by its shape: a folder "app" inside a
// folder "flatpak".
class ApplicationAnalyzer {
public:
    // Entries of the application folders visited at most; the next one stops the walk.
    static constexpr std::int64_t maximumEntries = 10'000;
    // Entries examined at most inside one application; the size is then a lower bound.
    static constexpr std::int64_t maximumBundleEntries = 40'000;
    // More folders than this waiting abandon the current listing (inventory) or end a size walk.
    static constexpr std::size_t maximumPendingFolders = 9'999;
    static constexpr std::size_t maximumIssues = 200;

    ApplicationAnalyzer() = default;

    // The inventory of `roots`, or of `defaultRoots()` when none are given. `files` are the records of
    // the current analysis whose sizes count towards the application that their path names. Blocks
    // the calling worker thread; the only error is platform::CancellationError when `stop` is
    // requested (checked before every folder and every entry). Every other failure becomes an issue.
    ApplicationInventory analyze(const std::vector<FileRecord>& files,
                                 const std::optional<std::vector<FileUrl>>& roots = std::nullopt,
                                 const std::stop_token& stop = {}) const;

    // The application folders, in this order (the walk takes the last one first): "/Applications",
    // home/Applications, "/System/Applications", "/var/lib/flatpak/app",
    // home/.local/share/flatpak/app. Missing ones are skipped without an issue.
    static std::vector<FileUrl> defaultRoots(const FileUrl& home);
    static std::vector<FileUrl> defaultRoots();

    // The untranslated value of `key` in the [Desktop Entry] group of the desktop entry that the
    // Flatpak application of `folder` exports, read with the same size cap and rules as its name.
    static std::optional<std::string> exportedEntryValue(const FileUrl& folder, std::string_view key);
};

// The keys of the texts that explain what the system storage figure holds, in display order.
struct SystemStorageAnalyzer {
    static constexpr std::array<std::string_view, 5> explanationKeys{
        "system.accessible", "system.official", "system.protected", "system.purgeable", "system.unknown"};
};

} // namespace brivane
