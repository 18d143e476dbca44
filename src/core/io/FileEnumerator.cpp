/*
 * Lists a directory's children by opening a descriptor, handing it to a directory stream and
 * pulling entries until one passes the name filter or the stream ends.
 */
#include "core/io/FileEnumerator.h"

#include "platform/SystemError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace brivane {

FileEnumerator::FileEnumerator(const platform::FileUrl& directory, bool includeHidden)
    : includeHidden_(includeHidden) {
    // opendir() takes no flags, so the directory is opened here and the stream is built on the
    // descriptor.
    int descriptor = ::open(directory.path().c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        platform::throwSystemError(errno);
    }
    DIR* stream = ::fdopendir(descriptor);
    if (stream == nullptr) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        platform::throwSystemError(error);
    }
    directory_ = directory;
    stream_ = stream;
}

FileEnumerator::~FileEnumerator() {
    ::closedir(stream_);
}

std::optional<platform::FileUrl> FileEnumerator::next() {
    for (;;) {
        // readdir() returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(stream_);
        if (entry == nullptr) {
            if (errno != 0) {
                platform::throwSystemError(errno);
            }
            return std::nullopt;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        if (!includeHidden_ && name.front() == '.') {
            continue;
        }
        return directory_.appending(name);
    }
}

int FileEnumerator::descriptor() const {
    return ::dirfd(stream_);
}

} // namespace brivane
