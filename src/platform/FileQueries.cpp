/*
 * Answers each question with a fresh lookup by path and keeps no state of its own, so one shared
 * instance serves all callers. The yes/no checks turn any failure into false, while `isLocked`
 * throws.
 */
#include "platform/FileQueries.h"

#include "platform/Mounts.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brivane::platform {

std::optional<FileUrl> SystemFileQueries::volumeUrl(const FileUrl& url) const {
    return MountTable::watched()->mountPointOf(url);
}

bool SystemFileQueries::isWritable(const FileUrl& url) const {
    return ::access(url.path().c_str(), W_OK) == 0;
}

bool SystemFileQueries::isReadable(const FileUrl& url) const {
    return ::access(url.path().c_str(), R_OK) == 0;
}

bool SystemFileQueries::exists(const FileUrl& url) const {
    // stat follows links, so a symbolic link whose target is gone counts as missing.
    struct ::stat status {};
    return ::stat(url.path().c_str(), &status) == 0;
}

bool SystemFileQueries::isLocked(const FileUrl& url) const {
    struct ::statx status {};
    if (::statx(AT_FDCWD, url.path().c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS,
                &status) != 0) {
        throwSystemError(errno);
    }
    constexpr std::uint64_t lockAttributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    // An attribute bit counts only where the mask says the file system supports it; either of the
    // two is enough.
    return (status.stx_attributes & status.stx_attributes_mask & lockAttributes) != 0;
}

const std::shared_ptr<const FileQueries>& systemFileQueries() {
    static const std::shared_ptr<const FileQueries> queries = std::make_shared<SystemFileQueries>();
    return queries;
}

} // namespace brivane::platform
