#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::platform {

// A file URL: an absolute path kept as raw bytes (Linux names need not be UTF-8) plus whether the URL
// is in directory form (its text ends in "/"). The text form is "file://" followed by the
// percent-encoded path, so that it is always plain ASCII and survives any JSON document.
class FileUrl {
public:
    FileUrl() = default;

    // The URL of a path. A relative path is taken relative to the current directory; a trailing "/"
    // selects the directory form. The path is kept as given otherwise (no standardization).
    static FileUrl fromPath(std::string_view path, bool isDirectory = false);

    // Parses the text form ("file:///a%20b", "file://localhost/a/"). Anything else yields nothing:
    // another scheme, another host, a relative path, a query or fragment, a malformed escape, raw
    // bytes that a URL cannot hold, or an encoded NUL.
    static std::optional<FileUrl> parse(std::string_view text);

    bool empty() const noexcept { return path_.empty(); }

    // The file-system path: percent-decoded bytes, no trailing "/" except for the root itself.
    const std::string& path() const noexcept { return path_; }
    bool hasDirectoryPath() const noexcept { return directory_; }

    // "file://" followed by the percent-encoded path, with a trailing "/" in directory form.
    std::string absoluteString() const;

    // Dot and dot-dot components and repeated separators resolved lexically; ".." at the root stays
    // at the root. No file-system access.
    FileUrl standardized() const;

    // Components of the path, "/" first: /a/b gives "/", "a", "b"; the root gives "/".
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    // The text after the last dot of the last component; empty when there is no dot or when the only
    // dot is the component's first character.
    std::string pathExtension() const;

    FileUrl appending(std::string_view component, bool isDirectory = false) const;
    // The parent folder in directory form; the root's parent is the root.
    FileUrl deletingLastPathComponent() const;
    FileUrl directoryForm() const;

    bool operator==(const FileUrl&) const = default;
    auto operator<=>(const FileUrl&) const = default;

private:
    std::string path_;
    bool directory_ = false;
};

// Percent-encodes bytes for the path of a URL: unreserved characters, "/" and the sub-delimiters that
// a URL path allows stay as they are, every other byte becomes %XX (upper-case hexadecimal).
std::string percentEncodePath(std::string_view path);

} // namespace brivane::platform

template <> struct std::hash<brivane::platform::FileUrl> {
    std::size_t operator()(const brivane::platform::FileUrl& url) const noexcept {
        return std::hash<std::string>{}(url.path()) ^ static_cast<std::size_t>(url.hasDirectoryPath());
    }
};
