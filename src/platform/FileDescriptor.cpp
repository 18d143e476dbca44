/*
 * Closes owned descriptors, either reporting the error or ignoring it.
 */
#include "platform/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace brivane::platform {

void FileDescriptor::reset(int fd) noexcept {
    // Resetting to the descriptor already held must not close it.
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

int FileDescriptor::close() noexcept {
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

} // namespace brivane::platform
