/*
 * Turns a file's path, device and inode into bytes and back, and on the way back checks whether
 * the path still leads to the same inode. Both directions take a fresh lstat, so the item must
 * exist at that moment. Resolving consumes the text front to back and rejects malformed data
 * before it touches the file system.
 */
#include "platform/Bookmarks.h"

#include "platform/SystemError.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

namespace brivane::platform {

namespace {

constexpr std::string_view header = "keldrun-bookmark 1\n";

struct stat lstatOrThrow(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        throwSystemError(errno);
    }
    return info;
}

// Reads one decimal number ended by a line feed, advancing `text` past it.
std::uint64_t readNumberLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || end == 0) {
        throw BookmarkDataError();
    }
    std::uint64_t value = 0;
    auto [last, error] = std::from_chars(text.data(), text.data() + end, value);
    // Both tests are needed: an overflowing value sets the error, while "12x" parses as 12 without
    // one and is caught only because parsing stopped short of the line feed.
    if (error != std::errc() || last != text.data() + end) {
        throw BookmarkDataError();
    }
    text.remove_prefix(end + 1);
    return value;
}

} // namespace

std::vector<std::uint8_t> createBookmark(const FileUrl& url) {
    const struct stat info = lstatOrThrow(url.path());
    std::string text(header);
    text += std::to_string(static_cast<std::uint64_t>(info.st_dev));
    text += '\n';
    text += std::to_string(static_cast<std::uint64_t>(info.st_ino));
    text += '\n';
    // The path goes last with no terminator, so a line feed inside it is not taken for a
    // separator.
    text += url.path();
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

ResolvedBookmark resolveBookmark(std::span<const std::uint8_t> data) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (!text.starts_with(header)) {
        throw BookmarkDataError();
    }
    text.remove_prefix(header.size());
    const std::uint64_t device = readNumberLine(text);
    const std::uint64_t inode = readNumberLine(text);
    // A NUL would end the C string given to lstat early, so another path would be checked.
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) {
        throw BookmarkDataError();
    }
    const std::string path(text);
    const struct stat info = lstatOrThrow(path);
    // A folder comes back in directory form, as a folder chosen in the folder dialog does.
    const bool stale =
        static_cast<std::uint64_t>(info.st_dev) != device || static_cast<std::uint64_t>(info.st_ino) != inode;
    return {FileUrl::fromPath(path, S_ISDIR(info.st_mode)), stale};
}

} // namespace brivane::platform
