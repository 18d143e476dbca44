#pragma once

#include <utility>

namespace brivane::platform {

// Owns one open file descriptor and closes it when it goes. Moving hands the descriptor over; the
// destructor and `reset` ignore a failure to close, `close` reports it.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes `fd` in its place.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor; 0, or the errno of a failed close. The descriptor is released either way,
    // so it is never closed twice, and EINTR counts as closed (Linux has released it by then).
    int close() noexcept;

private:
    int fd_ = -1;
};

} // namespace brivane::platform
