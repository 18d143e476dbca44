#pragma once

#include "platform/FileUrl.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace brivane::platform {

// Remembered folders. A bookmark holds the folder's path together with the device and inode it had
// when the bookmark was made, so that a later run can tell whether the path still names the same
// folder. Linux has no sandbox to grant access through a bookmark: the program reads what the user's
// account may read, so starting and stopping access change nothing.
//
// The data is a short text, "keldrun-bookmark 1", the device and the inode in decimal, each on a line
// of its own, followed by the path's bytes up to the end (a Linux path may hold any byte but NUL).

// Bookmark data that is not in the form above.
class BookmarkDataError : public std::runtime_error {
public:
    BookmarkDataError() : std::runtime_error("The folder bookmark is damaged.") {}
};

struct ResolvedBookmark {
    FileUrl url;
    // The path now names another file than the bookmarked one (it was moved away or replaced).
    bool stale = false;
};

// The bookmark of an existing item; lstat's failure is thrown as std::system_error. The item itself
// is recorded: a final symbolic link is not followed.
std::vector<std::uint8_t> createBookmark(const FileUrl& url);

// The bookmarked path, stale when its device or inode differ from the recorded ones. Throws
// BookmarkDataError for damaged data and std::system_error when nothing is at the path any more.
ResolvedBookmark resolveBookmark(std::span<const std::uint8_t> data);

// Access to a folder needs no grant on Linux: starting always succeeds and stopping does nothing.
inline bool startAccessingSecurityScopedResource(const FileUrl&) noexcept {
    return true;
}
inline void stopAccessingSecurityScopedResource(const FileUrl&) noexcept {}

} // namespace brivane::platform
