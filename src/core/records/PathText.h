#pragma once

#include "platform/FileUrl.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Path arithmetic on plain text, shared by the policies and rules that run once per scanned file: they
// work on views of one standardized path and one lower-cased copy instead of building component lists.
namespace brivane::pathtext {

// True when `path` is absolute and already standardized: no empty, "." or ".." component and no
// trailing separator (the root "/" itself is standardized).
bool isStandardized(std::string_view path) noexcept;

// The standardized path of `url`: a view of the URL's own path when it is standardized already,
// otherwise of `storage`, which then receives the standardized text.
std::string_view standardizedPath(const platform::FileUrl& url, std::string& storage);

// `text` with ASCII letters lower-cased; other bytes (also those of non-ASCII names) stay as they are,
// so the result has the same length and every offset keeps its meaning.
void lowerAscii(std::string_view text, std::string& out);
std::string lowerAscii(std::string_view text);

// Containment on standardized paths: equal, or below the folder on a component boundary.
bool isInside(std::string_view path, std::string_view folder) noexcept;

// The part of a standardized path below a standardized folder that contains it, without a leading
// separator: "" when the path is the folder. Only meaningful when isInside(path, folder).
std::string_view below(std::string_view path, std::string_view folder) noexcept;

// The last component of a standardized path ("/" for the root).
std::string_view lastComponent(std::string_view path) noexcept;

// The text after the last dot of a component; empty when there is no dot or when the only dot is the
// first character (the extension rule of FileUrl::pathExtension).
std::string_view extensionOf(std::string_view name) noexcept;

// The components of an absolute path, "/" first, as views into it (empty segments dropped, as in
// FileUrl::pathComponents).
std::vector<std::string_view> components(std::string_view path);

// Iterates over the components of a relative path ("a/b/c"), skipping empty ones.
class ComponentCursor {
public:
    explicit ComponentCursor(std::string_view relative) noexcept : text_(relative) {}
    // The next component, or false at the end. `offset` receives its position in the relative text.
    bool next(std::string_view& component, std::size_t& offset) noexcept;

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace brivane::pathtext
