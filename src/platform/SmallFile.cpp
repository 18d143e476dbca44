/*
 * Opens a file, optionally checks its kind and size, then reads it in chunks up to a limit.
 * Success returns the content gathered so far; each failure goes through one helper that drops
 * partial content and records the reason. The descriptor is held by a local object for the whole
 * call.
 */
#include "platform/SmallFile.h"

#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

namespace brivane::platform {

SmallFile readSmallFile(const std::string& path, const SmallFileOptions& options) {
    SmallFile file;
    // The errno argument is copied at the call, before clearing the content could change it.
    const auto fail = [&file](SmallFile::Failure failure, int error) {
        file.content.clear();
        file.failure = failure;
        file.error = error;
        return std::move(file);
    };
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    if (options.nonBlocking) {
        flags |= O_NONBLOCK;
    }
    if (options.noFollow) {
        flags |= O_NOFOLLOW;
    }
    const FileDescriptor fd(::open(path.c_str(), flags));
    if (!fd) {
        return fail(SmallFile::Failure::open, errno);
    }
    const bool failOnOverflow = options.overflow == SmallFileOptions::Overflow::fail;
    if (options.regularOnly) {
        // Checked on the open descriptor, so the kind and size belong to the very file that is
        // read, even if the path is replaced meanwhile.
        struct ::stat status {};
        if (::fstat(fd.get(), &status) != 0) {
            return fail(SmallFile::Failure::status, errno);
        }
        if (!S_ISREG(status.st_mode)) {
            return fail(SmallFile::Failure::notRegular, 0);
        }
        // An early refusal that saves reading. A reported size of 0 proves nothing, as procfs
        // files show, so the count of bytes read decides later.
        if (failOnOverflow && status.st_size > 0 &&
            static_cast<std::uintmax_t>(status.st_size) > options.limit) {
            return fail(SmallFile::Failure::tooLarge, 0);
        }
    }
    // One byte beyond the limit is asked for when an overflow fails, so that a longer file is noticed.
    const std::size_t wanted = failOnOverflow && options.limit < std::numeric_limits<std::size_t>::max()
                                   ? options.limit + 1
                                   : options.limit;
    std::array<char, 16384> buffer;
    while (file.content.size() < wanted) {
        const ssize_t count =
            ::read(fd.get(), buffer.data(), std::min(buffer.size(), wanted - file.content.size()));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(SmallFile::Failure::read, errno != 0 ? errno : EIO);
        }
        if (count == 0) {
            break;
        }
        file.content.append(buffer.data(), static_cast<std::size_t>(count));
    }
    if (file.content.size() > options.limit) {
        return fail(SmallFile::Failure::tooLarge, 0); // grew while it was read
    }
    return file;
}

} // namespace brivane::platform
