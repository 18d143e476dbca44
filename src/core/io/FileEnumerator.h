#pragma once

#include "platform/FileUrl.h"

#include <dirent.h>

#include <optional>

namespace brivane {

// The children of one directory, read from an open directory stream one at a time, in the order the
// file system returns them. The directory is opened read-only, close-on-exec, without following a
// symbolic link in its last component and only if it is a directory. "." and ".." are never handed
// out, nor, unless `includeHidden`, any name beginning with ".". Names stay the bytes the file system
// holds. Every failure is the std::system_error of errno. The entries themselves are not examined.
// Used by one thread at a time.
class FileEnumerator {
public:
    // Opens the stream: throws ENOENT, EACCES, ENOTDIR (a symbolic link, or anything else that is not a
    // directory), ...
    // Nothing stays open on a failure.
    FileEnumerator(const platform::FileUrl& directory, bool includeHidden);
    ~FileEnumerator();
    FileEnumerator(const FileEnumerator&) = delete;
    FileEnumerator& operator=(const FileEnumerator&) = delete;

    // The next child (`directory` with the name appended), or nothing at the end of the directory.
    std::optional<platform::FileUrl> next();
    // The open directory's descriptor, for looking children up relative to it; owned by the stream.
    int descriptor() const;

private:
    platform::FileUrl directory_;
    bool includeHidden_;
    DIR* stream_ = nullptr;
};

} // namespace brivane
