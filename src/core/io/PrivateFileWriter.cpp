/*
 * Replaces a file by filling a uniquely named temporary sibling, syncing and closing it, and then
 * renaming it over the destination; a guard object deletes the sibling if any step throws. A
 * separate routine creates a folder path from the root downwards.
 */
#include "core/io/PrivateFileWriter.h"

#include "core/records/BrivaneError.h"
#include "platform/FileDescriptor.h"
#include "platform/SystemError.h"
#include "platform/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace brivane {
namespace {

// Removes the temporary file on every way out, unless the rename has consumed it.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    ~TemporaryName() {
        if (!consumed_) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    const std::string& path() const noexcept { return path_; }
    void consumed() noexcept { consumed_ = true; }

private:
    std::string path_;
    bool consumed_ = false;
};

void writeAll(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t written = 0;
    // A write may take fewer bytes than offered: if 6 of 10 are accepted, the next call starts at
    // offset 6 with 4 left. An interrupted call is simply repeated.
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::throwSystemError(errno);
        }
        written += static_cast<std::size_t>(count);
    }
}

} // namespace

void PrivateFileWriter::write(const std::vector<std::uint8_t>& data, const platform::FileUrl& destination) {
    const std::string& path = destination.path();
    // An embedded NUL would make the C calls see a shorter path than the one given.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || path == "/") {
        throw BrivaneError::denied("Invalid export destination.");
    }

    // The temporary file sits in the destination's own folder because rename() cannot cross file
    // systems.
    const platform::FileUrl temporaryUrl = destination.deletingLastPathComponent().appending(
        ".Brivane-" + platform::Uuid::random().toString() + ".partial");

    const int fd =
        ::open(temporaryUrl.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        platform::throwSystemError(errno);
    }
    // The guard is set up only after the exclusive open succeeded, so a file that already had this
    // name is never deleted.
    TemporaryName temporary(temporaryUrl.path());
    platform::FileDescriptor handle(fd);

    writeAll(handle.get(), data);
    // The data is flushed before the rename, so that a crash cannot leave the destination's name
    // on incomplete content.
    if (::fsync(handle.get()) != 0) {
        platform::throwSystemError(errno);
    }
    // The descriptor is released even when close reports an error, so it is never closed twice.
    if (const int error = handle.close(); error != 0) {
        platform::throwSystemError(error);
    }
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
        platform::throwSystemError(errno);
    }
    temporary.consumed();
}

void PrivateFileWriter::createFolders(const platform::FileUrl& folder) {
    std::string cursor;
    for (const std::string& component : folder.standardized().pathComponents()) {
        if (component == "/") {
            continue;
        }
        // For /a/b the cursor becomes "/a" and then "/a/b", so a parent exists before its child is
        // created.
        cursor += "/";
        cursor += component;
        if (::mkdir(cursor.c_str(), 0700) == 0) {
            // The umask can strip bits from the mode given to mkdir: 0177 would leave 0600, a
            // folder its owner cannot enter.
            if (::chmod(cursor.c_str(), 0700) != 0) {
                platform::throwSystemError(errno);
            }
            continue;
        }
        // Kept because stat() may overwrite errno.
        int error = errno;
        struct ::stat status {};
        // stat() follows symbolic links, so a link to a folder is accepted.
        if (error != EEXIST || ::stat(cursor.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            platform::throwSystemError(error == EEXIST ? ENOTDIR : error);
        }
    }
}

} // namespace brivane
