#include "core/io/TimedDirectoryReader.h"

#include "core/io/FileEnumerator.h"
#include "platform/Uuid.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace brivane {

// Shared by the reader and every batch body it submitted; `stream` is used only by batch bodies,
// which the serial queue runs one at a time.
struct TimedDirectoryReader::State {
    explicit State(platform::FileUrl folder)
        : directory(std::move(folder)),
          queue("com.brivane.directory." + platform::Uuid::random().toString()) {}

    const platform::FileUrl directory;
    platform::SerialQueue queue;
    std::unique_ptr<FileEnumerator> stream;
    // The stream has handed out its last entry: every later batch is empty without another read.
    std::atomic<bool> exhausted{false};

    std::vector<platform::FileUrl> readBatch() {
        if (!stream) {
            stream = std::make_unique<FileEnumerator>(directory, true);
        }
        std::vector<platform::FileUrl> batch;
        while (batch.size() < batchSize) {
            auto child = stream->next();
            if (!child) {
                exhausted.store(true, std::memory_order_release);
                break;
            }
            batch.push_back(std::move(*child));
        }
        return batch;
    }

    ExaminedBatch readExaminedBatch(const EntryExclusion& exclusion,
                                    std::chrono::steady_clock::time_point examineUntil) {
        if (!stream) {
            stream = std::make_unique<FileEnumerator>(directory, true);
        }
        bool ended = false;
        ExaminedBatch batch = readExamined(*stream, exclusion, examineUntil, ended);
        if (ended) {
            exhausted.store(true, std::memory_order_release);
        }
        return batch;
    }

    // Up to 256 children of an open stream, sorted and examined; `ended` when the stream handed out
    // its last entry.
    static ExaminedBatch readExamined(FileEnumerator& stream, const EntryExclusion& exclusion,
                                      std::chrono::steady_clock::time_point examineUntil, bool& ended) {
        ExaminedBatch batch;
        while (batch.size() < batchSize) {
            auto child = stream.next();
            if (!child) {
                ended = true;
                break;
            }
            batch.emplace_back().url = std::move(*child);
        }
        // In name order, so that a walk of these hands its paths to the index nearly in key order.
        std::sort(batch.begin(), batch.end(),
                  [](const ExaminedEntry& a, const ExaminedEntry& b) { return a.url.path() < b.url.path(); });
        const int descriptor = stream.descriptor();
        bool examining = true;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            ExaminedEntry& entry = batch[i];
            entry.exclusion = exclusion(entry.url);
            if (entry.exclusion || !examining) {
                continue;
            }
            // The clock is read on every 16th child only: a snapshot takes about a microsecond.
            if (i % 16 == 0 && std::chrono::steady_clock::now() >= examineUntil) {
                examining = false;
                continue;
            }
            const std::string& path = entry.url.path();
            if (path.size() >= PATH_MAX) {
                continue; // looked up by path, so that it fails as such a path always does
            }
            const char* name = path.c_str() + path.rfind('/') + 1;
            if (::fstatat(descriptor, name, &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
                entry.error = errno != 0 ? errno : EIO;
            }
            entry.examined = true;
        }
        return batch;
    }
};

TimedDirectoryReader::TimedDirectoryReader(platform::FileUrl directory)
    : state_(std::make_shared<State>(std::move(directory))) {}

std::vector<platform::FileUrl> TimedDirectoryReader::batch(const std::stop_token& stop) {
    // At the end of the directory a read would only find the end again; the caller's cancellation
    // is still answered as a timed call would answer it.
    if (state_->exhausted.load(std::memory_order_acquire)) {
        platform::throwIfCancelled(stop);
        return {};
    }
    return TimedFileRead::perform(batchTimeout, state_->queue, stop,
                                  [state = state_] { return state->readBatch(); });
}

std::function<TimedDirectoryReader::ExaminedBatch()>
TimedDirectoryReader::examinedRead(const std::shared_ptr<const EntryExclusion>& exclusion) const {
    // The read owns what it uses, since it may outlive its caller; its snapshots stop a fixed time
    // after the call was made, whenever the queue gets to it.
    return [state = state_, exclusion, until = std::chrono::steady_clock::now() + examineBudget] {
        return state->readExaminedBatch(*exclusion, until);
    };
}

TimedDirectoryReader::ExaminedBatch
TimedDirectoryReader::examinedBatch(const std::stop_token& stop,
                                    const std::shared_ptr<const EntryExclusion>& exclusion) {
    if (exhausted()) {
        platform::throwIfCancelled(stop);
        return {};
    }
    return TimedFileRead::perform(batchTimeout, state_->queue, stop, examinedRead(exclusion));
}

std::optional<TimedCall<TimedDirectoryReader::ExaminedBatch>>
TimedDirectoryReader::startExaminedBatch(const std::stop_token& stop,
                                         const std::shared_ptr<const EntryExclusion>& exclusion) {
    if (exhausted()) {
        return std::nullopt;
    }
    return TimedFileRead::tryStart(batchTimeout, state_->queue, stop, examinedRead(exclusion));
}

std::optional<TimedCall<bool>> TimedDirectoryReader::startReadAhead(
    std::vector<AheadRoot> roots, const std::stop_token& stop,
    const std::shared_ptr<const EntryExclusion>& exclusion, const std::shared_ptr<const Descend>& descend,
    std::size_t maximumDirectories, std::size_t maximumEntries, const std::shared_ptr<ListingStream>& into) {
    const auto until = std::chrono::steady_clock::now() + examineBudget;
    auto read = [roots = std::move(roots), exclusion, descend, until, maximumDirectories, maximumEntries,
                 into] {
        struct Close {
            ListingStream& stream;
            ~Close() { stream.close(); }
        } closeAtEnd{*into};
        // Directories still to read, the next one last.
        std::vector<AheadRoot> pending(roots.rbegin(), roots.rend());
        std::size_t directories = 0;
        std::size_t entries = 0;
        while (!pending.empty() && directories < maximumDirectories && entries < maximumEntries &&
               std::chrono::steady_clock::now() < until) {
            AheadRoot next = std::move(pending.back());
            pending.pop_back();
            DirectoryListing listing;
            listing.directory = next.directory;
            // Read here, on a stream nobody else holds; a reader, with its queue, takes the stream
            // over only when more entries follow.
            try {
                auto stream = std::make_unique<FileEnumerator>(listing.directory, true);
                bool ended = false;
                listing.batch = State::readExamined(*stream, *exclusion, until, ended);
                if (!ended) {
                    TimedDirectoryReader reader(std::move(next.directory));
                    reader.state_->stream = std::move(stream);
                    listing.reader.emplace(std::move(reader));
                }
            } catch (...) {
                listing.error = std::current_exception();
            }
            directories += 1;
            entries += listing.batch.size();
            for (auto child = listing.batch.rbegin(); child != listing.batch.rend(); ++child) {
                if (child->examined && child->error == 0 && (*descend)(child->status, next.depth + 1)) {
                    pending.push_back(AheadRoot{child->url.directoryForm(), next.depth + 1});
                }
            }
            into->push(std::move(listing));
        }
        return true;
    };
    return TimedFileRead::tryStart(batchTimeout, platform::UtilityPool::shared(), stop, std::move(read));
}

// ---- ListingStream ----

void ListingStream::push(DirectoryListing listing) {
    bool wake = false;
    {
        std::lock_guard guard(lock_);
        listings_.push_back(std::move(listing));
        wake = waiting_;
    }
    if (wake) {
        changed_.notify_all();
    }
}

void ListingStream::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool ListingStream::take(std::vector<DirectoryListing>& out) {
    std::lock_guard guard(lock_);
    for (DirectoryListing& listing : listings_) {
        out.push_back(std::move(listing));
    }
    listings_.clear();
    return closed_;
}

void ListingStream::wait(std::chrono::steady_clock::time_point due, const std::stop_token& stop) {
    std::unique_lock guard(lock_);
    waiting_ = true;
    changed_.wait_until(guard, stop, due, [this] { return closed_ || !listings_.empty(); });
    waiting_ = false;
}

bool TimedDirectoryReader::exhausted() const {
    return state_->exhausted.load(std::memory_order_acquire);
}

const platform::FileUrl& TimedDirectoryReader::directory() const {
    return state_->directory;
}

const std::string& TimedDirectoryReader::queueLabel() const {
    return state_->queue.label();
}

} // namespace brivane
