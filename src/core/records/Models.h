#pragma once

#include "core/records/Enum.h"
#include "core/records/Json.h"
#include "platform/Date.h"
#include "platform/FileUrl.h"
#include "platform/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace brivane {

using platform::Date;
using platform::FileUrl;
using platform::Uuid;

// ---- Enumerations ----

enum class FileCategory {
    diagnostics,
    caches,
    downloads,
    duplicates,
    largeFiles,
    applicationData,
    developer,
    systemFiles,
    aiData,
    other,
};

// `protected` is a C++ keyword, so that case carries a trailing underscore; its text is "protected".
enum class RiskLevel { assisted, review, protected_ };

enum class EvidenceConfidence { verifiedRule, contextual, undetermined };

enum class FileKind { document, image, video, audio, archive, code, other };

enum class ScanScope { startupDisk, selectedFolders, userJunk };

enum class ScanMode { quick, deep };

template <> struct EnumTable<FileCategory> {
    static constexpr std::array<std::string_view, 10> names{
        "diagnostics",     "caches",    "downloads",   "duplicates", "largeFiles",
        "applicationData", "developer", "systemFiles", "aiData",     "other"};
};
template <> struct EnumTable<RiskLevel> {
    static constexpr std::array<std::string_view, 3> names{"assisted", "review", "protected"};
};
template <> struct EnumTable<EvidenceConfidence> {
    static constexpr std::array<std::string_view, 3> names{"verifiedRule", "contextual", "undetermined"};
};
template <> struct EnumTable<FileKind> {
    static constexpr std::array<std::string_view, 7> names{"document", "image", "video", "audio",
                                                           "archive",  "code",  "other"};
};
template <> struct EnumTable<ScanScope> {
    static constexpr std::array<std::string_view, 3> names{"startupDisk", "selectedFolders", "userJunk"};
};
template <> struct EnumTable<ScanMode> {
    static constexpr std::array<std::string_view, 2> names{"quick", "deep"};
};

// The kind of a file from the lower-cased extension of its last path component.
FileKind classifyFileKind(const FileUrl& url);
// The packages a Linux user downloads to install them, by extension compared lower-cased: "deb",
// "rpm", "appimage". In Downloads they count as installers beside the archive kinds.
inline constexpr std::array<std::string_view, 3> linuxInstallerExtensions{"deb", "rpm", "appimage"};
bool isLinuxInstallerPackage(const FileUrl& url);

// ---- File identity and records ----

// A path's lstat snapshot. Two equal snapshots mean the file is unchanged since the first one.
struct FileIdentity {
    std::int32_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t allocated = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanos = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanos = 0;
    std::uint32_t owner = 0;
    std::uint16_t mode = 0;
    std::uint16_t links = 0;

    // One lstat of the path (a symbolic link is not followed). Throws std::system_error with errno.
    static FileIdentity read(const FileUrl& url);
    // The snapshot of an lstat or fstat result: st_dev bit-cast to 32 bits, the link count saturated
    // at 65,535 so that a huge count can never read as a single link.
    static FileIdentity fromStat(const struct ::stat& status);

    // "device:inode", the device signed, the inode unsigned.
    std::string storageKey() const;
    bool isDirectory() const;
    bool isRegular() const;
    bool isSymbolicLink() const;
    // The modification time in whole seconds; the nanoseconds play no part.
    Date modified() const { return Date::fromUnixSeconds(static_cast<double>(modifiedSeconds)); }

    bool operator==(const FileIdentity&) const = default;
};

// One analysed file and the verdict of the classification rules; identified by its path.
struct FileRecord {
    FileUrl url;
    FileUrl root;
    FileIdentity identity;
    FileCategory category = FileCategory::other;
    RiskLevel risk = RiskLevel::review;
    std::string ruleID;
    std::string explanationKey;
    EvidenceConfidence confidence = EvidenceConfidence::undetermined;
    std::optional<std::string> duplicateGroup;
    std::optional<std::string> contentHash;
    std::optional<std::int64_t> sharedContentID;
    std::optional<bool> mayShareContent;
    std::optional<FileUrl> opportunityLocation;
    std::optional<Date> lastAccessed;

    const std::string& id() const noexcept { return url.path(); }
    bool canSelect() const noexcept { return risk != RiskLevel::protected_; }
    std::int64_t estimatedBytes() const noexcept { return identity.allocated; }
    // Files whose allocated space is counted once share this key: clones of one storage
    // ("apfs:device:id") and hard links of one inode (the storage key).
    std::string storageEstimateKey() const;

    bool operator==(const FileRecord&) const = default;
};

// A folder chosen for analysis; identified by its path.
struct ScanRoot {
    FileUrl url;

    // The root of a URL, standardized. Decoding keeps the stored URL as it is.
    static ScanRoot make(const FileUrl& url) { return ScanRoot{url.standardized()}; }

    const std::string& id() const noexcept { return url.path(); }
    bool operator==(const ScanRoot& other) const { return url == other.url; }
};

// ---- Scan and inventory records ----

struct ScanProgress {
    std::int64_t visited = 0;
    std::int64_t bytes = 0;
    std::string currentFolder;
    bool paused = false;
};

struct ScanIssue {
    Uuid id;
    std::string path;
    std::string message;

    // An issue with a fresh random identifier.
    static ScanIssue make(std::string path, std::string message) {
        return ScanIssue{Uuid::random(), std::move(path), std::move(message)};
    }

    bool operator==(const ScanIssue&) const = default;
};

struct FolderUsage {
    FileUrl url;
    std::int64_t logicalBytes = 0;
    std::int64_t allocatedBytes = 0;
    std::int64_t files = 0;

    const std::string& id() const noexcept { return url.path(); }
    bool operator==(const FolderUsage&) const = default;
};

struct CategoryUsage {
    FileCategory category = FileCategory::other;
    std::int64_t files = 0;
    std::int64_t logicalBytes = 0;
    std::int64_t allocatedBytes = 0;
    std::int64_t assisted = 0;
    std::int64_t review = 0;

    FileCategory id() const noexcept { return category; }
    bool operator==(const CategoryUsage&) const = default;
};

// The outcome of one scan.
struct ScanReport {
    Uuid id;
    Date date;
    ScanMode mode = ScanMode::quick;
    std::vector<ScanRoot> roots;
    std::vector<FileRecord> files;
    std::vector<FolderUsage> folders;
    std::vector<ScanIssue> issues;
    std::int64_t visited = 0;
    std::int64_t logicalBytes = 0;
    std::int64_t allocatedBytes = 0;
    bool cancelled = false;
    bool limited = false;
    bool duplicateComparisonLimited = false;
    double elapsed = 0;
    bool issuesTruncated = false;
    std::optional<ScanScope> scope;
    std::optional<FileUrl> indexURL;
    std::optional<std::int64_t> indexedFileCount;
    std::optional<std::vector<CategoryUsage>> categoryUsage;
    std::optional<std::vector<ScanRoot>> cleanupRoots;
    std::optional<std::int64_t> accessDeniedCount;
    std::optional<std::int64_t> excludedCount;
    std::optional<std::int64_t> totalIssueCount;

    // The indexed count when known, else the number of files carried.
    std::int64_t fileCount() const;
    // From the category totals when present (even empty), else from the risks of `files`.
    std::int64_t reviewCount() const;
    std::int64_t assistedCount() const;

    bool operator==(const ScanReport&) const = default;
};

struct StorageMetrics {
    std::int64_t total = 0;
    std::int64_t available = 0;
    std::optional<std::int64_t> availableForImportantUsage = std::nullopt;
    // All free bytes of the volume, the blocks the file system reserves for the administrator
    // included (statvfs f_bfree); absent where the reading gave none.
    std::optional<std::int64_t> free = std::nullopt;

    // What the file system counts as used: total less all free bytes (what df shows), else total less
    // available; never below 0.
    std::int64_t used() const;
    // used / total, 0 for a volume without capacity, never above 1.
    double usedFraction() const;
    // The free bytes that only the administrator may use: free less available, 0 without a free
    // figure and never below 0.
    std::int64_t reserved() const;

    bool operator==(const StorageMetrics&) const = default;
};

struct InstalledApplication {
    FileUrl url;
    std::string name;
    std::optional<std::string> bundleID;
    std::int64_t logicalBytes = 0;
    std::int64_t associatedBytes = 0;

    const std::string& id() const noexcept { return url.path(); }
    bool operator==(const InstalledApplication&) const = default;
};

struct Recommendation {
    FileCategory id = FileCategory::other;
    std::string messageKey;
    std::int64_t count = 0;
    std::int64_t estimatedBytes = 0;
    RiskLevel risk = RiskLevel::review;

    bool operator==(const Recommendation&) const = default;
};

// ---- JSON forms ----

Json encode(const FileIdentity& identity);
Json encode(const FileRecord& record);
Json encode(const ScanRoot& root);
Json encode(const ScanIssue& issue);
Json encode(const FolderUsage& usage);
Json encode(const CategoryUsage& usage);
Json encode(const ScanReport& report);
Json encode(const StorageMetrics& metrics);

template <> FileIdentity decode<FileIdentity>(const Json& value);
template <> FileRecord decode<FileRecord>(const Json& value);
template <> ScanRoot decode<ScanRoot>(const Json& value);
template <> ScanIssue decode<ScanIssue>(const Json& value);
template <> FolderUsage decode<FolderUsage>(const Json& value);
template <> CategoryUsage decode<CategoryUsage>(const Json& value);
template <> ScanReport decode<ScanReport>(const Json& value);
template <> StorageMetrics decode<StorageMetrics>(const Json& value);

} // namespace brivane

template <> struct std::hash<brivane::ScanRoot> {
    std::size_t operator()(const brivane::ScanRoot& root) const noexcept {
        return std::hash<brivane::platform::FileUrl>{}(root.url);
    }
};
