#pragma once

#include "core/io/TimedFileRead.h"
#include "platform/Cancellation.h"
#include "platform/Dispatch.h"
#include "platform/FileUrl.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace brivane {

// Lists one directory in batches of at most 256 child URLs (hidden names included, "." and ".."
// never), each batch read on the reader's own serial queue through the timed blocking runner with a
// 5-second deadline, so an unresponsive volume costs the caller a bounded wait.
//
// Nothing is opened until the first batch. A batch that fails to open the directory leaves the reader
// without a stream, so the next batch tries again; a failure while reading loses that batch's entries
// and keeps the stream where it stopped. An empty batch marks the end; every later batch is empty.
// Once the stream has handed out its last entry, the next batch is answered empty at once, without
// another timed read.
// Call `batch` once at a time. The reader and its open stream live until the last of its holder and a
// batch still running after its deadline lets it go; the stream is closed then.
// One child from `TimedDirectoryReader::examinedBatch`: the message why it is skipped, or else, when
// `examined`, its lstat snapshot (`status`) or the errno of taking it (`error`, 0 on success).
struct ExaminedEntry {
    platform::FileUrl url;
    std::optional<std::string> exclusion;
    bool examined = false;
    int error = 0;
    struct ::stat status {};
};

// Tells why a child is skipped without being looked at, or nothing. It runs on the reader's queue, so
// it must own what it uses and be safe to call from any thread.
using EntryExclusion = std::function<std::optional<std::string>(const platform::FileUrl&)>;

struct DirectoryListing;
class ListingStream;

class TimedDirectoryReader {
public:
    static constexpr std::size_t batchSize = 256;
    static constexpr std::chrono::seconds batchTimeout{5};
    // How long after its call was made an examined batch goes on taking snapshots; the rest of the
    // batch is left unexamined, so that a slow file system costs the caller no timeout a plain
    // listing would not.
    static constexpr std::chrono::seconds examineBudget{1};
    using ExaminedBatch = std::vector<ExaminedEntry>;

    // Touches no file.
    explicit TimedDirectoryReader(platform::FileUrl directory);
    TimedDirectoryReader(TimedDirectoryReader&&) noexcept = default;
    TimedDirectoryReader& operator=(TimedDirectoryReader&&) noexcept = default;

    // The next 0 to 256 children. Throws the std::system_error of a failed open or read (errno),
    // BrivaneError::limit or readTimeout, or CancellationError.
    std::vector<platform::FileUrl> batch(const std::stop_token& stop);

    // The next batch as `batch` reads it, sorted by name, each child with the message of `exclusion`
    // or else its lstat snapshot, taken in the same timed read relative to the open directory (one
    // name to look up, as a listing tool does). A child whose path is PATH_MAX or longer, and every
    // child once the budget has passed, is left unexamined. Fails as `batch` does.
    ExaminedBatch examinedBatch(const std::stop_token& stop,
                                const std::shared_ptr<const EntryExclusion>& exclusion);
    // The same read started ahead (TimedFileRead::tryStart); nothing when no slot is free or the
    // directory has handed out its last entry. Until it is awaited or dropped, start no other batch.
    std::optional<TimedCall<ExaminedBatch>>
    startExaminedBatch(const std::stop_token& stop, const std::shared_ptr<const EntryExclusion>& exclusion);
    // The stream has handed out its last entry: every later batch is empty, without a timed read.
    bool exhausted() const;

    // A directory to read ahead, and its depth: the number of directories from the walk's root down
    // to it, both included.
    struct AheadRoot {
        platform::FileUrl directory;
        std::size_t depth = 0;
    };
    // Whether a read ahead goes on into a child: its snapshot and the depth it would have.
    using Descend = std::function<bool(const struct ::stat&, std::size_t depth)>;
    // Reads the first examined batch of several directories in one timed call on the shared utility
    // pool, each by a new reader: `roots` in order, each followed by the children `descend` accepts
    // (depth first, in listing order, as a walk would enter them), until `maximumDirectories` are
    // read, `maximumEntries` listed or the examine budget has passed. Each listing goes to `into` as
    // soon as it is read, so that its caller need not wait for the rest; one that failed carries its
    // error, as its reader's first batch would have thrown it. Started as `tryStart` starts a call:
    // nothing when no slot is free; the call's value is true once `into` is closed.
    static std::optional<TimedCall<bool>>
    startReadAhead(std::vector<AheadRoot> roots, const std::stop_token& stop,
                   const std::shared_ptr<const EntryExclusion>& exclusion,
                   const std::shared_ptr<const Descend>& descend, std::size_t maximumDirectories,
                   std::size_t maximumEntries, const std::shared_ptr<ListingStream>& into);

    const platform::FileUrl& directory() const;
    // "com.brivane.directory." followed by a random UUID: every reader has its own.
    const std::string& queueLabel() const;

private:
    struct State;
    std::function<ExaminedBatch()> examinedRead(const std::shared_ptr<const EntryExclusion>& exclusion) const;
    std::shared_ptr<State> state_;
};

// The first batch of one directory read ahead, with a reader holding the directory's stream when
// more entries follow (none when the batch ended the directory); or the error of that first batch.
struct DirectoryListing {
    platform::FileUrl directory;
    std::optional<TimedDirectoryReader> reader;
    TimedDirectoryReader::ExaminedBatch batch;
    std::exception_ptr error;
};

// Where a read ahead hands over its listings one by one, from the thread that reads them to the one
// that walks.
class ListingStream {
public:
    void push(DirectoryListing listing);
    // The read has ended: no listing follows.
    void close();
    // Moves the listings handed over so far to the end of `out`; true when the read has ended and
    // every listing was taken.
    bool take(std::vector<DirectoryListing>& out);
    // Waits until a listing is handed over or the read ends, at most until `due` or until `stop` is
    // requested.
    void wait(std::chrono::steady_clock::time_point due, const std::stop_token& stop);

private:
    std::mutex lock_;
    std::condition_variable_any changed_;
    std::vector<DirectoryListing> listings_;
    bool closed_ = false;
    // Whether the walk waits: the reading thread wakes it only then.
    bool waiting_ = false;
};

// One directory being listed by the scanner's depth-first walk: its reader, the last batch read and
// the position of the next entry to take from it.
struct DirectoryFrame {
    platform::FileUrl url;
    TimedDirectoryReader reader;
    std::vector<platform::FileUrl> buffered;
    std::size_t offset = 0;

    // A new frame: a fresh reader, nothing buffered yet.
    explicit DirectoryFrame(platform::FileUrl directory) : url(directory), reader(std::move(directory)) {}
};

} // namespace brivane
