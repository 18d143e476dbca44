#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace brivane::platform {

// How a small file is read whole.
struct SmallFileOptions {
    // What happens to a file longer than `limit` bytes.
    enum class Overflow {
        truncate, // the first `limit` bytes are the content
        fail,     // the read fails with `tooLarge`
    };

    std::size_t limit = std::numeric_limits<std::size_t>::max();
    Overflow overflow = Overflow::truncate;
    // Only a regular file is read (links are followed unless `noFollow`); anything else is `notRegular`.
    bool regularOnly = false;
    // Opened without waiting, so that a FIFO or a device in the file's place cannot block the reader.
    bool nonBlocking = false;
    // A final symbolic link is not followed: the open fails with ELOOP.
    bool noFollow = false;
};

// The content of a small file, or what stopped its reading.
struct SmallFile {
    enum class Failure { none, open, status, notRegular, tooLarge, read };

    std::string content;
    Failure failure = Failure::none;
    int error = 0; // the errno of a failed open, fstat or read

    explicit operator bool() const noexcept { return failure == Failure::none; }
};

// Reads the file at `path` whole, retrying reads that a signal interrupts. Never throws for the file's
// sake; the caller says what a failure means to it.
SmallFile readSmallFile(const std::string& path, const SmallFileOptions& options = {});

} // namespace brivane::platform
