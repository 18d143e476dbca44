#pragma once

#include "platform/FileUrl.h"

#include <memory>
#include <optional>

namespace brivane::platform {

// The file-system questions the safety checks ask beyond lstat, behind one small interface so that a
// test can stand in a mount table or a locked file. The system implementation answers from the
// process's mount table, access() and statx().
class FileQueries {
public:
    virtual ~FileQueries() = default;

    // The mount point of the file system that holds the path (its "volume"), or nothing. Throws
    // std::system_error when the mount table cannot be read.
    virtual std::optional<FileUrl> volumeUrl(const FileUrl& url) const = 0;
    // access(W_OK) and access(R_OK) for the real user, and whether stat() succeeds.
    virtual bool isWritable(const FileUrl& url) const = 0;
    virtual bool isReadable(const FileUrl& url) const = 0;
    virtual bool exists(const FileUrl& url) const = 0;
    // True when the item itself (a final symbolic link is not followed) carries the immutable or the
    // append-only attribute; an attribute the file system does not report counts as absent. Throws
    // std::system_error when statx fails.
    virtual bool isLocked(const FileUrl& url) const = 0;
};

class SystemFileQueries : public FileQueries {
public:
    std::optional<FileUrl> volumeUrl(const FileUrl& url) const override;
    bool isWritable(const FileUrl& url) const override;
    bool isReadable(const FileUrl& url) const override;
    bool exists(const FileUrl& url) const override;
    bool isLocked(const FileUrl& url) const override;
};

// The shared system implementation.
const std::shared_ptr<const FileQueries>& systemFileQueries();

} // namespace brivane::platform
