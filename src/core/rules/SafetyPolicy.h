#pragma once

#include "core/records/Models.h"
#include "platform/FileQueries.h"
#include "platform/FileUrl.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// The single authority on which paths the program may touch: canonical paths free of symbolic links,
// folders under which cleanup may be authorized, the per-file gate before a cleanup action, and the
// protected locations. Holds the user's home folder and the program's own storage folders; copies are
// cheap and every operation may run on any thread.
class SafetyPolicy {
public:
    // `home` is stored standardized. `queries` answers the volume, access and lock questions of the
    // checks; the system's answers when not given.
    explicit SafetyPolicy(platform::FileUrl home,
                          std::shared_ptr<const platform::FileQueries> queries = nullptr);

    const platform::FileUrl& home() const noexcept { return home_; }

    // Refuses a path that is not canonical or that passes through a symbolic link anywhere from the
    // root down to the item itself; a component that cannot be examined fails with its lstat error.
    void validateAncestors(const platform::FileUrl& url) const;

    // Refuses a folder that may not authorize cleanup below it: the root, the home folder, a volume's
    // own top, a non-canonical or linked path, anything but a directory, a protected folder.
    void validateRoot(const platform::FileUrl& url) const;

    // The gate before a cleanup action on one analysed file; throws the first failing step's error.
    void validate(const FileRecord& record, const std::vector<ScanRoot>& roots) const;

    // The English message that explains why a path is protected, or nothing. Pure path arithmetic.
    // The message is one of the constants below, so that a scan testing every file allocates nothing.
    std::optional<std::string_view> protectedReason(const platform::FileUrl& url) const;

    // The one containment test of the program: true when `item` is `folder` or lies below it, on
    // standardized paths, compared case-sensitively. Touches no file.
    static bool contains(const platform::FileUrl& item, const platform::FileUrl& folder);

    // ---- Messages ----
    static constexpr std::string_view noncanonicalMessage = "Noncanonical path.";
    static constexpr std::string_view symbolicLinkMessage = "Symbolic links are excluded.";
    static constexpr std::string_view wholeFolderMessage =
        "Select a specific folder, not an entire home folder or volume.";
    static constexpr std::string_view volumeRootMessage =
        "Select a folder inside the volume, not the volume itself.";
    static constexpr std::string_view outsideRootsMessage = "File is outside the authorized folders.";
    static constexpr std::string_view ineligibleFileMessage =
        "Only regular, single-link files owned by you are eligible.";
    static constexpr std::string_view writePermissionMessage = "Insufficient write permission.";
    static constexpr std::string_view lockedFileMessage = "Cloud, alias or locked file is excluded.";
    static constexpr std::string_view protectedItemMessage = "This item is protected.";
    static constexpr std::string_view mountedVolumeMessage =
        "Protected system or application location on a mounted volume.";
    static constexpr std::string_view systemMessage = "Protected system or application location.";
    static constexpr std::string_view personalDataMessage = "Protected personal or application data.";
    static constexpr std::string_view managedStorageMessage =
        "Trash, backup or tool-managed storage is excluded.";
    static constexpr std::string_view backupMessage =
        "Backups, game exports and application distributions are protected.";
    static constexpr std::string_view packageMessage =
        "Application bundle, library, virtual machine or project dependency.";

    // ---- Name tables: lower case, compared with lower-cased path text ----
    static constexpr std::array<std::string_view, 10> systemPaths{
        "/system", "/library", "/bin", "/sbin", "/usr", "/private", "/dev", "/etc", "/var", "/applications"};
    static constexpr std::array<std::string_view, 10> mountedSystemNames{
        "system", "library", "bin", "sbin", "usr", "private", "dev", "etc", "var", "applications"};
    static constexpr std::array<std::string_view, 20> sensitiveSequences{"library/keychains",
                                                                         "library/mail",
                                                                         "library/messages",
                                                                         "library/containers",
                                                                         "library/group containers",
                                                                         "library/application support",
                                                                         "library/preferences",
                                                                         "library/saved application state",
                                                                         "library/mobile documents",
                                                                         "library/cloudstorage",
                                                                         "library/autosave information",
                                                                         "library/developer/coresimulator",
                                                                         ".claude/projects",
                                                                         ".claude/todos",
                                                                         ".codex/sessions",
                                                                         ".codex/auth.json",
                                                                         ".ollama/models",
                                                                         ".trash",
                                                                         ".ssh",
                                                                         ".gnupg"};
    static constexpr std::array<std::string_view, 10> managedComponents{
        ".trash",  ".trashes", ".spotlight-v100", ".fseventsd",     ".documentrevisions-v100",
        ".docker", ".colima",  ".orbstack",       "codex-runtimes", "backups.backupdb"};
    static constexpr std::array<std::string_view, 4> backupComponents{"backup", "backups", "respaldo",
                                                                      "respaldos"};
    static constexpr std::array<std::string_view, 7> protectedExtensions{
        "bak", "backup", "backupbundle", "pck", "ipa", "exe", "unitypackage"};
    static constexpr std::array<std::string_view, 12> packageSuffixes{
        ".app",          ".photoslibrary", ".photolibrary", ".musiclibrary", ".bundle",    ".framework",
        ".sparsebundle", ".sparseimage",   ".vmwarevm",     ".pvm",          ".xcarchive", ".dsym"};
    static constexpr std::array<std::string_view, 4> projectComponents{".git", ".svn", ".hg", ".venv"};

    // ---- Linux additions, beside the tables above ----

    // System prefixes of a Linux system. /home and /tmp are where users keep their files.
    static constexpr std::array<std::string_view, 12> linuxSystemPaths{"/boot",   "/lib",  "/lib32", "/lib64",
                                                                       "/libx32", "/opt",  "/proc",  "/sys",
                                                                       "/run",    "/snap", "/srv",   "/root"};
    // Folders that hold mounted volumes: a volume V is the component after the folder, and the
    // component after V is compared with `mountedSystemNames`. "*" stands for any one component (the
    // user's name).
    static constexpr std::array<std::string_view, 3> linuxMountedVolumeParents{"/media/*", "/run/media/*",
                                                                               "/mnt"};
    // Personal or application data of Linux programs, like Library/Application Support.
    static constexpr std::array<std::string_view, 8> linuxSensitiveSequences{
        ".config",      ".local/share", ".local/state",    ".mozilla",
        ".thunderbird", ".pki",         ".password-store", ".var/app"};
    // Sequences that protect only what lies inside them, never the folder itself: ~/.config must stay
    // acceptable as the cleanup root that authorizes the editor caches inside it.
    static constexpr std::array<std::string_view, 1> linuxInsideOnlySequences{".config"};
    // The freedesktop.org trash folders: the home trash below home, and a volume's trash folders
    // (".Trash", already in `managedComponents`, and ".Trash-<uid>").
    static constexpr std::string_view linuxHomeTrash = ".local/share/trash";
    static constexpr std::string_view linuxVolumeTrashPrefix = ".trash-";
    // The program's own folders below home (normal and validation builds, default XDG places).
    static constexpr std::array<std::string_view, 6> linuxProgramFolders{
        ".cache/brivane",       ".cache/keldrunvalidation",
        ".local/share/brivane", ".local/share/keldrunvalidation",
        ".config/brivane",      ".config/keldrunvalidation"};

private:
    // Places known at construction that the name tables cannot express: the program's storage folders
    // and the home trash where the environment moves them out of their default places.
    struct Places {
        std::vector<std::string> programFolders;
        std::vector<std::string> trashFolders;
        // "/name" for the lower-cased last component of each folder above and of the fixed tables:
        // a path that holds none of them cannot lie in one of the folders.
        std::vector<std::string> programMarkers;
        std::vector<std::string> trashMarkers;
    };

    platform::FileUrl home_;
    std::shared_ptr<const platform::FileQueries> queries_;
    std::shared_ptr<const Places> places_;
};

} // namespace brivane
