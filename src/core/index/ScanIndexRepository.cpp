// The repository that answers queries from index files, and the catalog folder: size, clearing, pruning.
#include "core/index/ScanIndex.h"

#include "platform/SystemError.h"
#include "platform/Uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace brivane {

using platform::FileUrl;

namespace {

constexpr std::int64_t folderLimit = 100;
// When the table holds this many totals, `remember` empties it completely instead of picking
// single entries to evict.
constexpr std::size_t maxCachedTotals = 64;

// The running seed is shifted into each step, so the result depends on the order of the calls: two
// fields that swap their values normally give a different hash.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

// Presence is hashed before the value, so an absent value and a present one that hashes to zero
// take different paths. Enums are hashed through their `toString` name, other types through
// `std::hash`.
template <class T> void combineOptional(std::size_t& seed, const std::optional<T>& value) {
    combine(seed, value.has_value());
    if (value) {
        if constexpr (std::is_enum_v<T>) {
            combine(seed, std::hash<std::string_view>{}(toString(*value)));
        } else {
            combine(seed, std::hash<T>{}(*value));
        }
    }
}

// The names of a folder's entries, hidden ones included, without "." and "..".
std::vector<std::string> listFolder(const FileUrl& folder) {
    DIR* directory = ::opendir(folder.path().c_str());
    if (directory == nullptr) {
        platform::throwSystemError(errno);
    }
    std::vector<std::string> names;
    while (true) {
        // `readdir` returns null both at the end of the folder and on failure; only an `errno`
        // cleared beforehand tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            // Saved before `closedir`, which may overwrite `errno`.
            int error = errno;
            ::closedir(directory);
            if (error != 0) {
                platform::throwSystemError(error);
            }
            return names;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
}

// Follows symbolic links, so a dangling link counts as absent. Any other `stat` failure, such as a
// refused parent folder, gives false as well.
bool itemExists(const FileUrl& url) {
    struct ::stat status {};
    return ::stat(url.path().c_str(), &status) == 0;
}

// Up to `count` bytes from the start of a regular file, opened without following a symbolic link.
std::vector<std::uint8_t> readHead(const FileUrl& url, std::size_t count) {
    int fd = ::open(url.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        platform::throwSystemError(errno);
    }
    std::vector<std::uint8_t> bytes(count);
    std::size_t got = 0;
    // `read` may deliver fewer bytes than asked for, so the loop goes on until `count` is reached
    // or the file ends. An interrupted call is simply repeated.
    while (got < count) {
        ssize_t n = ::read(fd, bytes.data() + got, count - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            ::close(fd);
            platform::throwSystemError(error);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        platform::throwSystemError(errno);
    }
    // A file shorter than `count` gives a shorter vector, not zero padding; `isOwnIndexHeader`
    // relies on this to reject it by size.
    bytes.resize(got);
    return bytes;
}

// Accepts a file only if it is a SQLite database carrying this program's application ID. SQLite
// stores that ID big-endian in bytes 68 to 71, which is why exactly 72 bytes are needed: bytes 01
// 02 03 04 give 0x01020304.
bool isOwnIndexHeader(const std::vector<std::uint8_t>& header) {
    static constexpr char sqliteHeader[16] = "SQLite format 3"; // with its terminating zero byte
    if (header.size() != 72 || std::memcmp(header.data(), sqliteHeader, 16) != 0) {
        return false;
    }
    std::uint32_t id = (std::uint32_t{header[68]} << 24) | (std::uint32_t{header[69]} << 16) |
                       (std::uint32_t{header[70]} << 8) | std::uint32_t{header[71]};
    return id == static_cast<std::uint32_t>(ScanIndex::applicationID);
}

void removeFile(const std::string& path, bool missingIsFine) {
    if (::unlink(path.c_str()) != 0 && !(missingIsFine && errno == ENOENT)) {
        platform::throwSystemError(errno);
    }
}

} // namespace

// ---- Pruning ----

void ScanIndex::pruneOwnedIndexes(const FileUrl& folder, const FileUrl& keeping) {
    checkFolder(folder);

    struct Candidate {
        FileUrl url;
        double modified;
    };
    std::vector<Candidate> candidates;
    // Both sides of the later comparison are standardized, so another spelling of the same path
    // still protects the kept index.
    const std::string kept = keeping.standardized().path();
    for (const std::string& name : listFolder(folder)) {
        FileUrl entry = folder.appending(name);
        if (entry.pathExtension() != "sqlite3") {
            continue;
        }
        std::string_view stem(name);
        // The extension check above guarantees that the name is long enough for this cut. What
        // remains must parse as a UUID, so a name like "notes.sqlite3" is never a candidate.
        stem.remove_suffix(std::string_view(".sqlite3").size());
        if (!platform::Uuid::parse(stem) || entry.standardized().path() == kept) {
            continue;
        }
        // An entry whose `lstat` fails keeps this value and sorts behind every dated one.
        double modified = -std::numeric_limits<double>::infinity();
        struct ::stat status {};
        if (::lstat(entry.path().c_str(), &status) == 0) {
            modified = static_cast<double>(status.st_mtim.tv_sec) +
                       static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
        }
        candidates.push_back(Candidate{std::move(entry), modified});
    }
    // Newest first; entries with equal times stay in listing order. Removal below follows the same
    // order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });

    // Every candidate is examined before the first one is deleted, so an exception while reading
    // an identity or a header leaves the folder unchanged.
    std::vector<FileUrl> owned;
    for (const Candidate& candidate : candidates) {
        FileIdentity identity = FileIdentity::read(candidate.url);
        // Links, folders and files of other users are passed over before anything is opened.
        if (!identity.isRegular() || identity.owner != ::getuid()) {
            continue;
        }
        if (isOwnIndexHeader(readHead(candidate.url, 72))) {
            owned.push_back(candidate.url);
        }
    }
    for (const FileUrl& url : owned) {
        // Here a missing file is an error: it throws and ends the loop, and the indexes after it
        // stay in place.
        removeFile(url.path(), false);
        // A journal left by an interrupted transaction belongs to the deleted index; left behind it
        // would keep the catalog from ever emptying.
        removeFile(url.path() + "-journal", true);
    }
}

// ---- Repository ----

std::size_t ScanIndexRepository::CountKeyHash::operator()(const CountKey& key) const noexcept {
    std::size_t seed = std::hash<FileUrl>{}(key.url);
    combine(seed, std::hash<ResultFilter>{}(key.filter));
    return seed;
}

std::vector<CleanupOpportunity> ScanIndexRepository::opportunities(const FileUrl& url, std::stop_token stop) {
    ScanIndex index(url, false, std::move(stop));
    return index.opportunities();
}

std::vector<FolderUsage> ScanIndexRepository::folders(const FileUrl& url, const std::optional<FileUrl>& under,
                                                      const std::vector<ScanRoot>& roots,
                                                      std::stop_token stop) {
    ScanIndex index(url, false, std::move(stop));
    return index.folders(under, roots, folderLimit);
}

// Adds up the allocated size of each direct entry, whether or not it is an index, and does not
// descend into subfolders. A missing folder counts as 0, where `listFolder` would throw.
std::int64_t ScanIndexRepository::cacheSize(const FileUrl& folder) {
    if (!itemExists(folder)) {
        return 0;
    }
    std::int64_t total = 0;
    for (const std::string& name : listFolder(folder)) {
        total += FileIdentity::read(folder.appending(name)).allocated;
    }
    return total;
}

void ScanIndexRepository::clearOwnedCache(const FileUrl& folder) {
    {
        // The lock covers only the totals and the generation; the file work below runs without it,
        // so other queries need not wait for the disk.
        std::lock_guard lock(mutex_);
        counts_.clear();
        ++generation_;
    }
    if (!itemExists(folder)) {
        return;
    }
    // This name lacks the "sqlite3" extension, so it matches no candidate and every owned index is
    // removed.
    ScanIndex::pruneOwnedIndexes(folder, folder.appending("no-active-index"));
}

// Returns the generation under the same lock as the lookup. The caller hands it back to
// `remember`, which can then tell whether the totals were invalidated in between.
std::optional<std::int64_t> ScanIndexRepository::knownTotal(const CountKey& key, std::uint64_t& generation) {
    std::lock_guard lock(mutex_);
    generation = generation_;
    if (auto found = counts_.find(key); found != counts_.end()) {
        return found->second;
    }
    return std::nullopt;
}

void ScanIndexRepository::remember(CountKey key, std::int64_t total, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // Suppose a query took generation 4 and `remove` has since raised it to 5: its total may
    // describe the old contents, so it is dropped.
    if (generation == generation_) {
        if (counts_.size() >= maxCachedTotals) {
            counts_.clear();
        }
        counts_[std::move(key)] = total;
    }
}

FilePage ScanIndexRepository::page(const FileUrl& url, const ResultFilter& filter, std::int64_t offset,
                                   std::int64_t limit, std::stop_token stop) {
    CountKey key{url, filter};
    ScanIndex index(url, false, std::move(stop));
    std::uint64_t generation = 0;
    // On a miss the generation is still filled in, and the empty `known` goes on to the index; the
    // total that comes back is stored either way.
    const std::optional<std::int64_t> known = knownTotal(key, generation);
    FilePage page = index.page(filter, offset, limit, known, true);
    remember(std::move(key), page.total, generation);
    return page;
}

ScanIndexRepository::RowPage ScanIndexRepository::rows(const FileUrl& url, const ResultFilter& filter,
                                                       std::int64_t offset, std::int64_t limit,
                                                       std::stop_token stop) {
    CountKey key{url, filter};
    ScanIndex index(url, false, std::move(stop));
    std::uint64_t generation = 0;
    const std::optional<std::int64_t> known = knownTotal(key, generation);
    RowPage page = index.rows(filter, offset, limit, known, true);
    // The total is optional here, and without one there is nothing to remember.
    if (page.total) {
        remember(std::move(key), *page.total, generation);
    }
    return page;
}

std::int64_t ScanIndexRepository::count(const FileUrl& url, const ResultFilter& filter,
                                        std::stop_token stop) {
    CountKey key{url, filter};
    std::uint64_t generation = 0;
    // A remembered total is returned without opening the index at all.
    if (const std::optional<std::int64_t> known = knownTotal(key, generation)) {
        return *known;
    }
    ScanIndex index(url, false, std::move(stop));
    const std::int64_t total = index.count(filter, true);
    remember(std::move(key), total, generation);
    return total;
}

void ScanIndexRepository::remove(const FileUrl& url, const std::vector<std::string>& paths,
                                 std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        // Only this index loses its totals, but the generation is shared: running queries on other
        // indexes also fail to store theirs, which costs no more than a later recount.
        std::erase_if(counts_, [&url](const auto& entry) { return entry.first.url == url; });
        ++generation_;
    }
    ScanIndex index = ScanIndex::modifying(url, std::move(stop));
    index.remove(paths);
}

} // namespace brivane

// Feeds the lookup of remembered totals through `CountKeyHash`. Filters that compare equal must
// hash alike, so a field may be added here only if it also takes part in equality.
std::size_t std::hash<brivane::ResultFilter>::operator()(const brivane::ResultFilter& filter) const noexcept {
    using namespace brivane;
    std::size_t seed = std::hash<std::string>{}(filter.query);
    combine(seed, filter.sortByAllocated);
    combineOptional(seed, filter.risk);
    combineOptional(seed, filter.category);
    combineOptional(seed, filter.kind);
    combine(seed, std::hash<std::int64_t>{}(filter.minimumSize));
    combineOptional(seed, filter.location);
    combine(seed, filter.duplicatesOnly);
    combineOptional(seed, filter.opportunityID);
    combine(seed, std::hash<std::int64_t>{}(filter.unusedDays));
    combine(seed, filter.hideHidden);
    return seed;
}
