#include "core/history/ServicesHistory.h"

#include "core/io/PrivateFileWriter.h"
#include "core/records/BrivaneError.h"
#include "core/records/Json.h"
#include "core/rules/OperationLimits.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/BuildInfo.h"
#include "platform/FileDescriptor.h"
#include "platform/HomeDirectory.h"
#include "platform/SmallFile.h"
#include "platform/StoragePaths.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace brivane {

using platform::FileUrl;

namespace {

[[noreturn]] void deny(std::string_view message) {
    throw BrivaneError::denied(std::string(message));
}

// The whole content of a file, opened without following a final symbolic link.
std::string readWholeFile(const std::string& path) {
    platform::SmallFile file = platform::readSmallFile(path, {.noFollow = true});
    if (!file) {
        platform::throwSystemError(file.error);
    }
    return std::move(file.content);
}

// An exclusive flock on the history's lock file, held for one read-merge-write. The lock file is
// opened without following a link and without waiting on something that is no regular file.
class HistoryLock {
public:
    HistoryLock(const FileUrl& file, const std::function<void()>& onWait) {
        fd_.reset(::open(file.path().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!fd_) {
            if (errno == ELOOP) {
                deny(ScanHistoryRepository::unsafeLocationMessage);
            }
            platform::throwSystemError(errno);
        }
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) {
            platform::throwSystemError(errno);
        }
        if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
            deny(ScanHistoryRepository::unsafeLocationMessage);
        }
        // Polled rather than blocking, so that a writer that never lets go (a hung program on a
        // network home) makes this save fail instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(ScanHistoryRepository::lockWaitMilliseconds);
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            // A file system without locks (a network home without a lock service) does not stop
            // the save; the read-merge still keeps what another writer saved before.
            if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL) {
                break;
            }
            if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                if (error == EWOULDBLOCK) {
                    deny("database is locked");
                }
                platform::throwSystemError(error);
            }
            if (onWait) {
                onWait();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;

private:
    platform::FileDescriptor fd_; // closing the only descriptor releases the lock
};

// Places every entry of `others` whose id `entries` lacks among `entries`, before the first one that
// is older, keeping the order of `entries` as it was given.
std::vector<HistoryEntry> mergedWith(std::vector<HistoryEntry> entries,
                                     const std::vector<HistoryEntry>& others) {
    std::unordered_set<platform::Uuid> ids;
    for (const HistoryEntry& entry : entries) {
        ids.insert(entry.id);
    }
    for (const HistoryEntry& other : others) {
        if (!ids.insert(other.id).second) {
            continue;
        }
        const auto older = std::find_if(entries.begin(), entries.end(),
                                        [&](const HistoryEntry& entry) { return entry.date < other.date; });
        entries.insert(older, other);
    }
    return entries;
}

} // namespace

ScanHistoryRepository::ScanHistoryRepository(std::optional<FileUrl> url)
    : url_(url ? std::move(*url)
               : platform::StoragePaths::forBuild(platform::bundleIdentifier, platform::homeDirectory())
                     .history) {}

ScanHistoryRepository::~ScanHistoryRepository() = default;

FileUrl ScanHistoryRepository::journalURL() const {
    const std::string name = url_.lastPathComponent();
    const std::string extension = url_.pathExtension();
    const std::string base = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    return url_.deletingLastPathComponent().appending(base + ".transactions.sqlite3");
}

FileUrl ScanHistoryRepository::lockURL() const {
    const std::string name = url_.lastPathComponent();
    const std::string extension = url_.pathExtension();
    const std::string base = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    return url_.deletingLastPathComponent().appending(base + ".lock");
}

void ScanHistoryRepository::setLockWaitHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    lockWaitHook_ = std::move(hook);
}

void ScanHistoryRepository::validateLocation(bool create) const {
    const FileUrl folder = url_.deletingLastPathComponent();
    if (create) {
        PrivateFileWriter::createFolders(folder);
    }
    SafetyPolicy(platform::homeDirectory().standardized()).validateAncestors(folder);
    // A symbolic link to an existing file is no regular file in its lstat snapshot and is refused;
    // a dangling one counts as missing, and the atomic rename of a save replaces the link itself.
    if (fileExists(url_.path()) && !isOwnSingleLinkFile(FileIdentity::read(url_), create)) {
        deny(unsafeLocationMessage);
    }
}

std::vector<HistoryEntry> ScanHistoryRepository::load() {
    std::lock_guard lock(mutex_);
    return loadLocked();
}

std::vector<HistoryEntry> ScanHistoryRepository::readHistoryFile() {
    if (!fileExists(url_.path())) {
        return {};
    }
    validateLocation(false);
    const Json document = json::parse(readWholeFile(url_.path()));
    if (!document.is_array()) {
        throw DecodingError("The history file does not hold a list of entries.");
    }
    return json::decodeArray<HistoryEntry>(document);
}

std::vector<HistoryEntry> ScanHistoryRepository::loadLocked() {
    std::vector<HistoryEntry> entries;
    try {
        entries = readHistoryFile();
        const FileUrl journalLocation = journalURL();
        if (fileExists(journalLocation.path())) {
            if (!journal_) {
                journal_ = std::make_unique<CleanupJournal>(journalLocation);
            }
            // An operation that never completed comes back with its results so far and its open
            // actions, in place of the in-progress entry saved when it started.
            for (CleanupReport& report : journal_->load()) {
                HistoryEntry entry{report.id, report.date, "cleanup", std::nullopt, std::move(report)};
                auto same = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& existing) {
                    return existing.id == entry.id;
                });
                if (same != entries.end()) {
                    *same = std::move(entry);
                } else {
                    entries.push_back(std::move(entry));
                }
            }
        }
    } catch (...) {
        writable_ = false;
        throw;
    }
    checkedExisting_ = true;
    for (const HistoryEntry& entry : entries) {
        seen_.insert(entry.id);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.date > b.date; });
    return OperationLimits::retainedHistory(entries);
}

void ScanHistoryRepository::save(const std::vector<HistoryEntry>& entries) {
    std::lock_guard lock(mutex_);
    saveLocked(entries);
}

void ScanHistoryRepository::saveLocked(const std::vector<HistoryEntry>& entries) {
    if (!checkedExisting_) {
        loadLocked();
    }
    if (!writable_) {
        deny(refusal_);
    }
    validateLocation(true);
    // Another program on the same home (a second session that the one-instance lock did not reach)
    // may have saved since this one loaded: what it saved is read again under the lock and kept.
    const HistoryLock lock(lockURL(), lockWaitHook_);
    std::vector<HistoryEntry> saved;
    try {
        saved = readHistoryFile();
    } catch (...) {
        writable_ = false;
        throw;
    }
    // What this repository's caller has never seen was added by another writer and stays; an entry
    // the caller had and left out (retention) stays out.
    std::erase_if(saved, [&](const HistoryEntry& entry) { return seen_.count(entry.id) != 0; });
    for (const HistoryEntry& entry : entries) {
        seen_.insert(entry.id);
    }
    const std::string text =
        json::dump(json::encodeArray(OperationLimits::retainedHistory(mergedWith(entries, saved))));
    // Owner-only from its creation on, flushed, then renamed into place: the paths in the history are
    // never readable by others and no reader ever sees a half-written file.
    try {
        PrivateFileWriter::write(std::vector<std::uint8_t>(text.begin(), text.end()), url_);
    } catch (const std::system_error&) {
        // A full disk or a folder that refuses the write: say that the history could not be saved.
        deny(saveFailedMessage);
    }
}

void ScanHistoryRepository::recordCleanupEvent(const CleanupEvent& event) {
    std::lock_guard lock(mutex_);
    if (!checkedExisting_) {
        loadLocked();
    }
    if (!writable_) {
        deny(refusal_);
    }
    try {
        if (!journal_) {
            validateLocation(true);
            journal_ = std::make_unique<CleanupJournal>(journalURL());
        }
        journal_->record(event);
    } catch (const BrivaneError& error) {
        writable_ = false;
        // An event the journal cannot place (no open report) is a fault of the run, not of the disk.
        if (error.kind() != BrivaneError::Kind::unavailable) {
            refusal_ = unsavedMessage;
        }
        throw;
    } catch (...) {
        // The history was read; what failed is writing the journal, and later refusals say so.
        writable_ = false;
        refusal_ = unsavedMessage;
        throw;
    }
}

void ScanHistoryRepository::completeCleanup(const platform::Uuid& id,
                                            const std::vector<HistoryEntry>& history) {
    std::lock_guard lock(mutex_);
    saveLocked(history);
    if (journal_) {
        journal_->discard(id);
    }
}

} // namespace brivane
