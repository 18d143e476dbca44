/*
 * Converts between absolute byte paths and their percent-encoded URL text, and derives new URLs by
 * text handling alone; only a relative path in `fromPath` asks the system, for the current
 * directory. `fromPath`, `parse` and `appending` finish with `stripTrailingSlashes`, so the paths
 * they store end in "/" only at the root, and the dropped slash lives on in `directory_`.
 * `absoluteString` puts it back, which is how `parse` can recover the directory form.
 */
#include "platform/FileUrl.h"
#include "platform/TextFields.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace brivane::platform {
namespace {

// Explicit ASCII ranges keep the result independent of the locale. "%" is not in the list, so a
// literal one is written as "%25" and cannot be mistaken for an escape.
bool allowedInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
        return true;
    default:
        return false;
    }
}

std::string currentDirectory() {
    std::string buffer(PATH_MAX, '\0');
    // ERANGE means the buffer is too small, so it doubles and tries again; any other failure, such
    // as a deleted current directory, falls back to the root.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return "/";
        }
        buffer.resize(buffer.size() * 2);
    }
    // Cuts the NUL padding, which would otherwise become part of the path.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// Drops trailing separators (keeping a lone "/") and reports whether there were any.
bool stripTrailingSlashes(std::string& path) {
    bool had = false;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        had = true;
    }
    return had;
}

} // namespace

std::string percentEncodePath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() + 8);
    for (char ch : path) {
        // Unsigned, because a byte such as 0xC3 may be negative as a char and would then index
        // outside `digits`. Here it gives 12 and 3, hence "%C3".
        auto c = static_cast<unsigned char>(ch);
        if (allowedInPath(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

FileUrl FileUrl::fromPath(std::string_view path, bool isDirectory) {
    FileUrl url;
    // An empty path also lands here: with the current directory /srv it becomes "/srv/", then
    // "/srv" in directory form.
    if (path.empty() || path.front() != '/') {
        std::string base = currentDirectory();
        if (base.back() != '/') {
            base.push_back('/');
        }
        url.path_ = base + std::string(path);
    } else {
        url.path_ = std::string(path);
    }
    bool trailing = stripTrailingSlashes(url.path_);
    url.directory_ = isDirectory || trailing || url.path_ == "/";
    return url;
}

std::optional<FileUrl> FileUrl::parse(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != scheme[i]) {
            return std::nullopt;
        }
    }
    std::string_view rest = text.substr(scheme.size());
    // The first slash ends the host and begins the path: "localhost/a/" splits into "localhost"
    // and "/a/", and an empty host puts the slash at 0.
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") {
        return std::nullopt;
    }
    std::string_view encoded = rest.substr(slash);

    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        auto c = static_cast<unsigned char>(encoded[i]);
        if (c == '%') {
            // Both digits must lie inside the text. In "/a%20b" the "%" is at 2 and the size is 6,
            // so 4 is a valid index; the digits give 2 * 16 + 0 = 32, a space.
            if (i + 2 >= encoded.size()) {
                return std::nullopt;
            }
            int high = hexDigitValue(encoded[i + 1]);
            int low = hexDigitValue(encoded[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            char byte = static_cast<char>(high * 16 + low);
            // A NUL would end the path early once it is passed to a system call as a C string.
            if (byte == '\0') {
                return std::nullopt;
            }
            decoded.push_back(byte);
            i += 2;
        } else if (c <= 0x20 || c >= 0x7F || c == '?' || c == '#') {
            return std::nullopt;
        } else {
            decoded.push_back(static_cast<char>(c));
        }
    }
    FileUrl url;
    url.path_ = std::move(decoded);
    bool trailing = stripTrailingSlashes(url.path_);
    url.directory_ = trailing || url.path_ == "/";
    return url;
}

std::string FileUrl::absoluteString() const {
    std::string text = "file://" + percentEncodePath(path_);
    if (directory_ && text.back() != '/') {
        text.push_back('/');
    }
    return text;
}

FileUrl FileUrl::standardized() const {
    // The parts are views into `path_`, so nothing is copied until the result is built. For
    // /a/./b/../c the list grows to a, b, loses b at "..", then takes c, giving /a/c.
    std::vector<std::string_view> parts;
    std::string_view view = path_;
    std::size_t start = 0;
    while (start <= view.size()) {
        std::size_t end = view.find('/', start);
        if (end == std::string_view::npos) {
            end = view.size();
        }
        std::string_view part = view.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    FileUrl url;
    url.directory_ = directory_;
    // Everything cancelled out, as in /a/.., or the path was empty; both become the root, which is
    // always in directory form.
    if (parts.empty()) {
        url.path_ = "/";
        url.directory_ = true;
        return url;
    }
    for (std::string_view part : parts) {
        url.path_.push_back('/');
        url.path_.append(part);
    }
    return url;
}

std::vector<std::string> FileUrl::pathComponents() const {
    std::vector<std::string> components;
    if (path_.empty()) {
        return components;
    }
    components.emplace_back("/");
    for (const std::string_view component : nonEmptyFields(path_, '/')) {
        components.emplace_back(component);
    }
    return components;
}

std::string FileUrl::lastPathComponent() const {
    if (path_.empty()) {
        return {};
    }
    if (path_ == "/") {
        return "/";
    }
    return path_.substr(path_.rfind('/') + 1);
}

std::string FileUrl::pathExtension() const {
    std::string name = lastPathComponent();
    std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".profile" gives nothing, "a.tar.gz"
    // gives "gz", and "a." gives an empty string as well.
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

FileUrl FileUrl::appending(std::string_view component, bool isDirectory) const {
    FileUrl url;
    // An empty URL is treated as the root. The component is added as it stands, so ".." remains
    // until `standardized` is called.
    url.path_ = path_.empty() ? std::string("/") : path_;
    if (url.path_.back() != '/') {
        url.path_.push_back('/');
    }
    url.path_.append(component);
    bool trailing = stripTrailingSlashes(url.path_);
    url.directory_ = isDirectory || trailing || url.path_ == "/";
    return url;
}

FileUrl FileUrl::deletingLastPathComponent() const {
    FileUrl url;
    url.directory_ = true;
    std::size_t slash = path_.rfind('/');
    // The only slash is the leading one, as in /a, so cutting there would leave an empty path
    // instead of the root.
    if (slash == std::string::npos || slash == 0) {
        url.path_ = "/";
    } else {
        url.path_ = path_.substr(0, slash);
    }
    return url;
}

FileUrl FileUrl::directoryForm() const {
    FileUrl url = *this;
    url.directory_ = true;
    return url;
}

} // namespace brivane::platform
