#pragma once

#include "core/records/Models.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace brivane {

// Opens and reads the content of one analysed file without ever leaving its caller waiting on a hung
// system call: every blocking call (the ancestor check, open, fstat, lstat, seek, read, close) runs on
// the reader's own serial queue, and every step but closing is awaited through the timed blocking
// runner with a 5-second deadline. Before any byte is read, the reader proves that the open file is
// the very file the analysis recorded.
//
// Use: `open`, any number of `read` or `hashNext`, `validate` or `validatedDigest` after the last
// read, and `close` on every way out (also after a failed `open`). A reader is not reopened after
// `close`. A read that fits one step is `digest` alone, with nothing to close. Every step throws,
// besides its own errors, BrivaneError::limit or readTimeout and CancellationError as the runner
// reports them; a step that timed out keeps running on the queue, and the `close` queued behind it
// releases the descriptor once it returns.
class TimedHashReader {
public:
    static constexpr std::chrono::seconds stepTimeout{5};
    // The most bytes one `read` returns (16 MiB): a larger count reads that many, so that no count
    // becomes an allocation larger than this. Callers read again for more.
    static constexpr std::int64_t maximumReadCount = std::int64_t{1} << 24;

    // A part of the file that `digest` reads: up to `length` bytes from `offset`, fewer only where
    // the file ends.
    struct Extent {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    // The length of an extent that runs to the end of the file.
    static constexpr std::uint64_t toEnd = ~std::uint64_t{0};

    // Opens nothing.
    explicit TimedHashReader(FileRecord file);
    TimedHashReader(TimedHashReader&&) noexcept = default;
    TimedHashReader& operator=(TimedHashReader&&) noexcept = default;

    // The ancestor check of the safety policy (its error unchanged); then an open that is read-only,
    // non-blocking (a FIFO or device never holds it up), close-on-exec and refuses a final symbolic
    // link (BrivaneError::unavailable when it fails); then the identity proof: the open file is a
    // regular file with the recorded device, inode and size, and a fresh lstat snapshot of the path
    // equals the recorded identity (BrivaneError::changed, or the lstat's own error).
    void open(const std::stop_token& stop);

    // Up to `count` bytes (at most maximumReadCount) from `offset` when given, else from the current
    // position; fewer only at the end of the file, where the result is empty. A negative count is
    // EINVAL. BrivaneError::unavailable without an open file; seek and read failures as std::system_error.
    std::vector<std::uint8_t> read(std::int64_t count, std::optional<std::uint64_t> offset,
                                   const std::stop_token& stop);

    // A fresh lstat snapshot of the path must still equal the recorded identity, else
    // BrivaneError::changed: a change made while the content was read is caught here.
    void validate(const std::stop_token& stop);

    // The SHA-256 digest text (64 lower-case hexadecimal digits) of `extents` of the file, in their
    // order, read in one timed step: the checks and the open of `open`, the reads, and the check of
    // `validate`, with the descriptor closed before the step ends. The errors are theirs. It neither
    // uses nor changes what `open` opened. For a read short enough to be given one deadline.
    std::string digest(std::span<const Extent> extents, const std::stop_token& stop);

    // Up to `count` bytes (at most maximumReadCount) from the current position of the file that
    // `open` opened, added to the reader's running SHA-256 digest; the number of bytes, 0 at the end
    // of the file. Errors as `read`.
    std::int64_t hashNext(std::int64_t count, const std::stop_token& stop);

    // The check of `validate`, then the digest text of every byte that `hashNext` added.
    std::string validatedDigest(const std::stop_token& stop);

    // Queues the closing of the file behind every step already running or waiting, and returns at
    // once. Harmless when nothing is open or when called twice.
    void close();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace brivane
