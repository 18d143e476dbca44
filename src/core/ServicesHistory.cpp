/*
 * Keeps the history file and the cleanup journal beside it in step. Loading merges both into one
 * list, newest first, while saving rewrites only the file. The public operations that touch the
 * files take the mutex and leave the work to the Locked methods, which expect it to be held. Two
 * flags carry state between calls: one says that a load has succeeded, the other that writing is
 * still allowed. The first save or journal event therefore loads first, and a failed load or event
 * blocks later writes.
 */
#include "core/ServicesHistory.h"

#include "core/BrivaneError.h"
#include "core/Json.h"
#include "core/OperationLimits.h"
#include "core/PrivateFileWriter.h"
#include "core/SafetyPolicy.h"
#include "platform/BuildInfo.h"
#include "platform/HomeDirectory.h"
#include "platform/StoragePaths.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace brivane {

using platform::FileUrl;

namespace {

[[noreturn]] void deny(std::string_view message) { throw BrivaneError::denied(std::string(message)); }

// The whole content of a file, opened without following a final symbolic link.
std::string readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        platform::throwSystemError(errno);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // A signal interrupted the read before any byte arrived, so the same read is simply
            // tried again.
            if (errno == EINTR) {
                continue;
            }
            // Saved before the close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            platform::throwSystemError(error);
        }
        if (count == 0) {
            break;
        }
        // A read may return fewer bytes than asked for, so only the count received is appended;
        // the end of the file is a count of 0.
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

} // namespace

ScanHistoryRepository::ScanHistoryRepository(std::optional<FileUrl> url)
    : url_(url ? std::move(*url)
               : platform::StoragePaths::forBuild(platform::bundleIdentifier, platform::homeDirectory()).history) {}

ScanHistoryRepository::~ScanHistoryRepository() = default;

FileUrl ScanHistoryRepository::journalURL() const {
    const std::string name = url_.lastPathComponent();
    const std::string extension = url_.pathExtension();
    // The extra 1 removes the dot. For "history.json" that is 12 - 4 - 1 = 7 characters,
    // "history", so the journal becomes "history.transactions.sqlite3".
    const std::string base = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    return url_.deletingLastPathComponent().appending(base + ".transactions.sqlite3");
}

void ScanHistoryRepository::validateLocation(bool create) const {
    const FileUrl folder = url_.deletingLastPathComponent();
    if (create) {
        // Created first, so that the ancestor check below sees the folder that will really be
        // written to. A load passes false and leaves the disk as it is.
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

// Expects the caller to hold mutex_. The lock is not recursive, so calling load() from saveLocked
// or recordCleanupEvent would lock it twice.
std::vector<HistoryEntry> ScanHistoryRepository::loadLocked() {
    std::vector<HistoryEntry> entries;
    try {
        if (fileExists(url_.path())) {
            validateLocation(false);
            const Json document = json::parse(readWholeFile(url_.path()));
            if (!document.is_array()) {
                throw DecodingError("The history file does not hold a list of entries.");
            }
            entries = json::decodeArray<HistoryEntry>(document);
        }
        const FileUrl journalLocation = journalURL();
        if (fileExists(journalLocation.path())) {
            if (!journal_) {
                journal_ = std::make_unique<CleanupJournal>(journalLocation);
            }
            // An operation that never completed comes back with its results so far and its open
            // actions, in place of the in-progress entry saved when it started.
            for (CleanupReport& report : journal_->load()) {
                HistoryEntry entry{report.id, report.date, "cleanup", std::nullopt, std::move(report)};
                // Entries are matched by id, so a cleanup found in both places appears once, with
                // the journal's version.
                auto same = std::find_if(entries.begin(), entries.end(),
                                         [&](const HistoryEntry& existing) { return existing.id == entry.id; });
                if (same != entries.end()) {
                    *same = std::move(entry);
                } else {
                    entries.push_back(std::move(entry));
                }
            }
        }
    } catch (...) {
        // Nothing in this class sets the flag back to true, so one failed load blocks writes for
        // the life of the object, even if a later load succeeds.
        writable_ = false;
        throw;
    }
    checkedExisting_ = true;
    // The sort is stable: entries with equal dates keep their order, with those from the file
    // before those appended from the journal.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.date > b.date; });
    return OperationLimits::retainedHistory(entries);
}

void ScanHistoryRepository::save(const std::vector<HistoryEntry>& entries) {
    std::lock_guard lock(mutex_);
    saveLocked(entries);
}

void ScanHistoryRepository::saveLocked(const std::vector<HistoryEntry>& entries) {
    // The loaded entries are dropped here; only the check matters. An unreadable history throws at
    // this point, before it could be overwritten.
    if (!checkedExisting_) {
        loadLocked();
    }
    if (!writable_) {
        deny(refusedMessage);
    }
    validateLocation(true);
    const std::string text = json::dump(json::encodeArray(OperationLimits::retainedHistory(entries)));
    // Owner-only from its creation on, flushed, then renamed into place: the paths in the history are
    // never readable by others and no reader ever sees a half-written file.
    PrivateFileWriter::write(std::vector<std::uint8_t>(text.begin(), text.end()), url_);
}

void ScanHistoryRepository::recordCleanupEvent(const CleanupEvent& event) {
    std::lock_guard lock(mutex_);
    if (!checkedExisting_) {
        loadLocked();
    }
    if (!writable_) {
        deny(refusedMessage);
    }
    try {
        if (!journal_) {
            validateLocation(true);
            journal_ = std::make_unique<CleanupJournal>(journalURL());
        }
        journal_->record(event);
    } catch (...) {
        writable_ = false;
        throw;
    }
}

void ScanHistoryRepository::completeCleanup(const platform::Uuid& id, const std::vector<HistoryEntry>& history) {
    // Held across the save and the discard, so no other operation runs between them.
    std::lock_guard lock(mutex_);
    // The save must come first. If it throws, the journal rows are still there and a later load
    // can bring the cleanup back.
    saveLocked(history);
    if (journal_) {
        journal_->discard(id);
    }
}

} // namespace brivane
