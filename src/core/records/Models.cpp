/*
 * Turns raw file status and paths into the values that scan records are built on, and converts
 * those records to JSON and back. A path yields a kind through its extension and an identity
 * through one lstat; a file record then takes its storage key from that identity. Report and
 * volume figures are computed on request from stored fields, preferring a precomputed total where
 * one is present. Each encode has a decode specialisation that reads the same keys, so a renamed
 * or added field has to change in both. The functions keep no state between calls apart from one
 * constant extension table.
 */
#include "core/records/Models.h"

#include "platform/SystemError.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace brivane {

// ---- FileKind ----

namespace {

// The initializer_list does not own its strings; it refers to an array that lives as long as the
// static table because the rows are brace-initialised in place. Building a row as a separate
// object and copying it into the table would leave the list dangling.
struct KindExtensions {
    FileKind kind;
    std::initializer_list<std::string_view> extensions;
};

// Built once, on the first call, and shared by reference afterwards. No extension stands in two
// rows, so row order does not affect the result now; if one were repeated, the earlier row would
// win. Entries must be lower case and without a dot, because the lookup lower-cases only the
// file's side.
const std::array<KindExtensions, 6>& kindTable() {
    static const std::array<KindExtensions, 6> table{{
        {FileKind::document,
         {"pdf", "txt", "rtf", "doc", "docx", "pages", "xls", "xlsx", "numbers", "ppt", "pptx", "key", "csv",
          "md"}},
        {FileKind::image, {"jpg", "jpeg", "png", "heic", "gif", "tiff", "webp", "raw", "svg"}},
        {FileKind::video, {"mov", "mp4", "mkv", "avi", "m4v", "webm"}},
        {FileKind::audio, {"mp3", "m4a", "wav", "aiff", "flac", "aac"}},
        {FileKind::archive, {"zip", "dmg", "pkg", "gz", "tar", "7z", "rar", "xz"}},
        {FileKind::code, {"swift", "js", "ts", "py", "cpp", "h", "c", "cs", "gd", "rs", "go", "java"}},
    }};
    return table;
}

// Changes only the bytes A to Z, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through untouched. For example 'Q' is 16 places after 'A',
// which gives 'a' + 16 = 'q'.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

// Separate from classifyFileKind, whose table has none of these extensions: a "deb" file is true
// here and FileKind::other there. An empty extension matches nothing.
bool isLinuxInstallerPackage(const FileUrl& url) {
    const std::string extension = asciiLower(url.pathExtension());
    return std::find(linuxInstallerExtensions.begin(), linuxInstallerExtensions.end(), extension) !=
           linuxInstallerExtensions.end();
}

FileKind classifyFileKind(const FileUrl& url) {
    std::string extension = asciiLower(url.pathExtension());
    // No row holds an empty string, so this only spares a search that would end in the same
    // answer.
    if (extension.empty()) {
        return FileKind::other;
    }
    // Rows are searched in turn up to the first match: "JPG" arrives as "jpg", is missed in the
    // document row and found in the image row.
    for (const auto& entry : kindTable()) {
        if (std::find(entry.extensions.begin(), entry.extensions.end(), extension) !=
            entry.extensions.end()) {
            return entry.kind;
        }
    }
    return FileKind::other;
}

// ---- FileIdentity ----

FileIdentity FileIdentity::read(const FileUrl& url) {
    // The struct keyword is required because stat also names a function.
    struct ::stat status {};
    // errno has to be read right after the failed call, before another library call can overwrite
    // it. Taking all fields from one lstat also keeps them from mixing two states of the file.
    if (::lstat(url.path().c_str(), &status) != 0) {
        platform::throwSystemError(errno);
    }
    return fromStat(status);
}

FileIdentity FileIdentity::fromStat(const struct ::stat& status) {
    FileIdentity identity;
    // Keeps the low 32 bits of st_dev and reads them as signed, so 0xFFFFFFFF becomes -1. Stored
    // keys and JSON carry this signed form, so another conversion would stop matching them.
    identity.device = static_cast<std::int32_t>(static_cast<std::uint32_t>(status.st_dev));
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::int64_t>(status.st_size);
    // Linux counts st_blocks in units of 512 bytes whatever the file system's block size: 8 blocks
    // are 4096 bytes. A sparse file can therefore have an allocated figure below its size.
    identity.allocated = static_cast<std::int64_t>(status.st_blocks) * 512;
    identity.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    identity.modifiedNanos = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    // The change time also moves on chmod, chown or a new hard link, so a snapshot can differ from
    // an earlier one although the content and modification time are the same.
    identity.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    identity.changedNanos = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    identity.owner = static_cast<std::uint32_t>(status.st_uid);
    identity.mode = static_cast<std::uint16_t>(status.st_mode);
    // The minimum is taken in 64 bits before narrowing. A plain cast would turn 65,537 links into
    // 1; here it becomes 65,535, and so does any larger count.
    identity.links = static_cast<std::uint16_t>(
        std::min<std::uint64_t>(status.st_nlink, std::numeric_limits<std::uint16_t>::max()));
    return identity;
}

// Uses only the two numbers that name an inode, so the key survives edits to the file and is equal
// for its hard links. The colon keeps device 1, inode 23 apart from device 12, inode 3.
std::string FileIdentity::storageKey() const {
    return std::to_string(device) + ":" + std::to_string(inode);
}

// The type is a number within the S_IFMT bits, not a flag of its own, so the mask must be followed
// by an equality test: a block device's type shares a bit with S_IFDIR. A default identity has
// mode 0 and answers false to all three type tests.
bool FileIdentity::isDirectory() const {
    return (mode & S_IFMT) == S_IFDIR;
}
// For example mode 0100644 masked with 0170000 leaves 0100000, which is S_IFREG; the permission
// bits drop out.
bool FileIdentity::isRegular() const {
    return (mode & S_IFMT) == S_IFREG;
}
// Can be true only when the status came from a call that does not follow links, as read makes with
// lstat.
bool FileIdentity::isSymbolicLink() const {
    return (mode & S_IFMT) == S_IFLNK;
}

// ---- FileRecord ----

std::string FileRecord::storageEstimateKey() const {
    // Both the flag and the ID are needed, and an absent flag counts as false. The ID is tested
    // for presence, so 0 is a usable value. With device 5 and ID 77 the key is "apfs:5:77"; the
    // prefix keeps it from ever equalling a storage key such as "5:77".
    if (mayShareContent.value_or(false) && sharedContentID) {
        return "apfs:" + std::to_string(identity.device) + ":" + std::to_string(*sharedContentID);
    }
    return identity.storageKey();
}

// ---- ScanReport, StorageMetrics ----

std::int64_t ScanReport::fileCount() const {
    // Presence decides, not size: an indexed count of 0 is returned even when files has entries.
    return indexedFileCount ? *indexedFileCount : static_cast<std::int64_t>(files.size());
}

namespace {

// Takes the count from one source only and never adds the two. Call it with review or assisted:
// the category totals have no protected column, so in that branch any risk other than review reads
// the assisted one.
std::int64_t countRisk(const ScanReport& report, RiskLevel risk) {
    // Totals that are present but empty give 0 without a look at files.
    if (report.categoryUsage) {
        std::int64_t sum = 0;
        for (const CategoryUsage& usage : *report.categoryUsage) {
            sum += risk == RiskLevel::review ? usage.review : usage.assisted;
        }
        return sum;
    }
    return std::count_if(report.files.begin(), report.files.end(),
                         [risk](const FileRecord& record) { return record.risk == risk; });
}

} // namespace

std::int64_t ScanReport::reviewCount() const {
    return countRisk(*this, RiskLevel::review);
}
std::int64_t ScanReport::assistedCount() const {
    return countRisk(*this, RiskLevel::assisted);
}

namespace {

// a - b, 0 when b is not smaller; saturated at the largest int64 (b may be negative).
std::int64_t differenceAbove(std::int64_t a, std::int64_t b) {
    // Past this test a is greater than b, so the subtraction can overflow only upwards and the
    // largest value is the right limit.
    if (b >= a) {
        return 0;
    }
    std::int64_t difference = 0;
    // Signed overflow in a plain subtraction is undefined behaviour; the builtin reports it
    // instead. With a at the largest int64 and b at -1 it returns true, and the result is held at
    // the maximum.
    if (__builtin_sub_overflow(a, b, &difference)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return difference;
}

} // namespace

// With total 1000, free 300 and available 250 the result is 700; without a free figure it is 750,
// because the reserved 50 can no longer be told from used space.
std::int64_t StorageMetrics::used() const {
    return differenceAbove(total, free.value_or(available));
}

// From free 300 and available 250 this gives 50. The availableForImportantUsage figure plays no
// part here or in used.
std::int64_t StorageMetrics::reserved() const {
    return free ? differenceAbove(*free, available) : 0;
}

double StorageMetrics::usedFraction() const {
    // Also guards the division below against a zero total.
    if (total <= 0) {
        return 0;
    }
    // The operands become doubles because integer division would drop the fraction. The cap
    // matters when available is negative: total 100 and available -20 give 120 used, a ratio of
    // 1.2 that is returned as 1.
    return std::min(1.0, static_cast<double>(used()) / static_cast<double>(total));
}

// ---- JSON ----

using namespace json;

// Writes all the fields that the equality comparison covers; leaving one out would make a restored
// snapshot differ from a fresh one of the same unchanged file.
Json encode(const FileIdentity& identity) {
    Json object = Json::object();
    object["device"] = identity.device;
    object["inode"] = identity.inode;
    object["size"] = identity.size;
    object["allocated"] = identity.allocated;
    object["modifiedSeconds"] = identity.modifiedSeconds;
    object["modifiedNanos"] = identity.modifiedNanos;
    object["changedSeconds"] = identity.changedSeconds;
    object["changedNanos"] = identity.changedNanos;
    object["owner"] = identity.owner;
    object["mode"] = identity.mode;
    object["links"] = identity.links;
    return object;
}

// Each requested integer type equals that of the field it fills, so no value is narrowed on
// assignment. The inode in particular is unsigned and may exceed the int64 range.
template <> FileIdentity decode<FileIdentity>(const Json& value) {
    const Json& object = requireObject(value, "identity");
    FileIdentity identity;
    identity.device = requireInt<std::int32_t>(object, "device");
    identity.inode = requireInt<std::uint64_t>(object, "inode");
    identity.size = requireInt<std::int64_t>(object, "size");
    identity.allocated = requireInt<std::int64_t>(object, "allocated");
    identity.modifiedSeconds = requireInt<std::int64_t>(object, "modifiedSeconds");
    identity.modifiedNanos = requireInt<std::int64_t>(object, "modifiedNanos");
    identity.changedSeconds = requireInt<std::int64_t>(object, "changedSeconds");
    identity.changedNanos = requireInt<std::int64_t>(object, "changedNanos");
    identity.owner = requireInt<std::uint32_t>(object, "owner");
    identity.mode = requireInt<std::uint16_t>(object, "mode");
    identity.links = requireInt<std::uint16_t>(object, "links");
    return identity;
}

// Writes stored fields only; the record's id, selectability and estimated bytes follow from url,
// risk and identity.
Json encode(const FileRecord& record) {
    Json object = Json::object();
    object["url"] = urlValue(record.url);
    object["root"] = urlValue(record.root);
    object["identity"] = encode(record.identity);
    object["category"] = toString(record.category);
    object["risk"] = toString(record.risk);
    object["ruleID"] = record.ruleID;
    object["explanationKey"] = record.explanationKey;
    object["confidence"] = toString(record.confidence);
    putOptional(object, "duplicateGroup", record.duplicateGroup);
    putOptional(object, "contentHash", record.contentHash);
    putOptional(object, "sharedContentID", record.sharedContentID);
    // An absent flag and false lead to the same storage key, yet they compare as different
    // records.
    putOptional(object, "mayShareContent", record.mayShareContent);
    // The URL and the date need converting first, so they are tested here; the key is left out
    // when there is no value.
    if (record.opportunityLocation) {
        object["opportunityLocation"] = urlValue(*record.opportunityLocation);
    }
    if (record.lastAccessed) {
        object["lastAccessed"] = dateValue(*record.lastAccessed);
    }
    return object;
}

// Fills a default record by field name, so the order of these statements does not matter, unlike
// in the decoders that use a braced list.
template <> FileRecord decode<FileRecord>(const Json& value) {
    const Json& object = requireObject(value, "record");
    FileRecord record;
    record.url = requireUrl(object, "url");
    record.root = requireUrl(object, "root");
    record.identity = decode<FileIdentity>(requireObjectKey(object, "identity"));
    record.category = requireEnum<FileCategory>(object, "category");
    record.risk = requireEnum<RiskLevel>(object, "risk");
    record.ruleID = requireString(object, "ruleID");
    record.explanationKey = requireString(object, "explanationKey");
    record.confidence = requireEnum<EvidenceConfidence>(object, "confidence");
    record.duplicateGroup = optionalString(object, "duplicateGroup");
    record.contentHash = optionalString(object, "contentHash");
    record.sharedContentID = optionalInt<std::int64_t>(object, "sharedContentID");
    record.mayShareContent = optionalBool(object, "mayShareContent");
    record.opportunityLocation = optionalUrl(object, "opportunityLocation");
    record.lastAccessed = optionalDate(object, "lastAccessed");
    return record;
}

Json encode(const ScanRoot& root) {
    Json object = Json::object();
    object["url"] = urlValue(root.url);
    return object;
}

template <> ScanRoot decode<ScanRoot>(const Json& value) {
    return ScanRoot{requireUrl(requireObject(value, "root"), "url")};
}

Json encode(const ScanIssue& issue) {
    Json object = Json::object();
    object["id"] = uuidValue(issue.id);
    // A Linux path can hold bytes that are not valid UTF-8, while JSON text is Unicode, so path
    // and message pass through validUtf8.
    object["path"] = validUtf8(issue.path);
    object["message"] = validUtf8(issue.message);
    return object;
}

template <> ScanIssue decode<ScanIssue>(const Json& value) {
    const Json& object = requireObject(value, "issue");
    // The list is positional and must follow the member order of ScanIssue. Path and message are
    // both strings, so swapping them would still compile.
    return ScanIssue{requireUuid(object, "id"), requireString(object, "path"),
                     requireString(object, "message")};
}

Json encode(const FolderUsage& usage) {
    Json object = Json::object();
    object["url"] = urlValue(usage.url);
    object["logicalBytes"] = usage.logicalBytes;
    object["allocatedBytes"] = usage.allocatedBytes;
    object["files"] = usage.files;
    return object;
}

template <> FolderUsage decode<FolderUsage>(const Json& value) {
    const Json& object = requireObject(value, "folder");
    // Three int64 values in a row follow the member order of FolderUsage; the compiler would not
    // notice an exchange.
    return FolderUsage{requireUrl(object, "url"), requireInt<std::int64_t>(object, "logicalBytes"),
                       requireInt<std::int64_t>(object, "allocatedBytes"),
                       requireInt<std::int64_t>(object, "files")};
}

Json encode(const CategoryUsage& usage) {
    Json object = Json::object();
    object["category"] = toString(usage.category);
    object["files"] = usage.files;
    object["logicalBytes"] = usage.logicalBytes;
    object["allocatedBytes"] = usage.allocatedBytes;
    object["assisted"] = usage.assisted;
    object["review"] = usage.review;
    return object;
}

template <> CategoryUsage decode<CategoryUsage>(const Json& value) {
    const Json& object = requireObject(value, "categoryUsage");
    // Follows the member order of CategoryUsage, with files before the byte counts and assisted
    // before review, the two columns countRisk reads.
    return CategoryUsage{
        requireEnum<FileCategory>(object, "category"),    requireInt<std::int64_t>(object, "files"),
        requireInt<std::int64_t>(object, "logicalBytes"), requireInt<std::int64_t>(object, "allocatedBytes"),
        requireInt<std::int64_t>(object, "assisted"),     requireInt<std::int64_t>(object, "review")};
}

Json encode(const ScanReport& report) {
    Json object = Json::object();
    object["id"] = uuidValue(report.id);
    object["date"] = dateValue(report.date);
    object["mode"] = toString(report.mode);
    object["roots"] = encodeArray(report.roots);
    object["files"] = encodeArray(report.files);
    object["folders"] = encodeArray(report.folders);
    object["issues"] = encodeArray(report.issues);
    object["visited"] = report.visited;
    object["logicalBytes"] = report.logicalBytes;
    object["allocatedBytes"] = report.allocatedBytes;
    object["cancelled"] = report.cancelled;
    object["limited"] = report.limited;
    object["duplicateComparisonLimited"] = report.duplicateComparisonLimited;
    object["elapsed"] = report.elapsed;
    object["issuesTruncated"] = report.issuesTruncated;
    if (report.scope) {
        object["scope"] = toString(*report.scope);
    }
    if (report.indexURL) {
        object["indexURL"] = urlValue(*report.indexURL);
    }
    putOptional(object, "indexedFileCount", report.indexedFileCount);
    // Tests presence rather than size, so an empty list is still written. Dropping it would make a
    // reloaded report count risks from files instead of returning 0.
    if (report.categoryUsage) {
        object["categoryUsage"] = encodeArray(*report.categoryUsage);
    }
    if (report.cleanupRoots) {
        object["cleanupRoots"] = encodeArray(*report.cleanupRoots);
    }
    putOptional(object, "accessDeniedCount", report.accessDeniedCount);
    putOptional(object, "excludedCount", report.excludedCount);
    putOptional(object, "totalIssueCount", report.totalIssueCount);
    return object;
}

// The optional keys decide later behaviour: without indexedFileCount or categoryUsage the counting
// methods fall back to the files list.
template <> ScanReport decode<ScanReport>(const Json& value) {
    const Json& object = requireObject(value, "report");
    ScanReport report;
    report.id = requireUuid(object, "id");
    report.date = requireDate(object, "date");
    report.mode = requireEnum<ScanMode>(object, "mode");
    report.roots = requireArrayOf<ScanRoot>(object, "roots");
    report.files = requireArrayOf<FileRecord>(object, "files");
    report.folders = requireArrayOf<FolderUsage>(object, "folders");
    report.issues = requireArrayOf<ScanIssue>(object, "issues");
    report.visited = requireInt<std::int64_t>(object, "visited");
    report.logicalBytes = requireInt<std::int64_t>(object, "logicalBytes");
    report.allocatedBytes = requireInt<std::int64_t>(object, "allocatedBytes");
    report.cancelled = requireBool(object, "cancelled");
    report.limited = requireBool(object, "limited");
    report.duplicateComparisonLimited = requireBool(object, "duplicateComparisonLimited");
    report.elapsed = requireDouble(object, "elapsed");
    report.issuesTruncated = requireBool(object, "issuesTruncated");
    report.scope = optionalEnum<ScanScope>(object, "scope");
    report.indexURL = optionalUrl(object, "indexURL");
    report.indexedFileCount = optionalInt<std::int64_t>(object, "indexedFileCount");
    report.categoryUsage = optionalArrayOf<CategoryUsage>(object, "categoryUsage");
    report.cleanupRoots = optionalArrayOf<ScanRoot>(object, "cleanupRoots");
    report.accessDeniedCount = optionalInt<std::int64_t>(object, "accessDeniedCount");
    report.excludedCount = optionalInt<std::int64_t>(object, "excludedCount");
    report.totalIssueCount = optionalInt<std::int64_t>(object, "totalIssueCount");
    return report;
}

// Stores the readings only; used, reserved and the fraction are worked out from them after
// loading.
Json encode(const StorageMetrics& metrics) {
    Json object = Json::object();
    object["total"] = metrics.total;
    object["available"] = metrics.available;
    putOptional(object, "availableForImportantUsage", metrics.availableForImportantUsage);
    putOptional(object, "free", metrics.free);
    return object;
}

template <> StorageMetrics decode<StorageMetrics>(const Json& value) {
    const Json& object = requireObject(value, "metrics");
    // The positional list ends in two optionals of the same type. Exchanging them would compile
    // and silently alter used and reserved, which read free.
    return StorageMetrics{requireInt<std::int64_t>(object, "total"),
                          requireInt<std::int64_t>(object, "available"),
                          optionalInt<std::int64_t>(object, "availableForImportantUsage"),
                          optionalInt<std::int64_t>(object, "free")};
}

} // namespace brivane
