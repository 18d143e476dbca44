/*
 * Cuts and compares path text by its separators and bytes. A URL enters through standardizedPath,
 * whose result feeds isInside, and a yes from there is what makes below meaningful. The
 * containment test is a plain prefix test, so both operands must be standardized: "/a/../b" would
 * count as inside "/a". Most results are views, valid only as long as the text they were cut from.
 */
#include "core/records/PathText.h"
#include "platform/TextFields.h"

namespace brivane::pathtext {

bool isStandardized(std::string_view path) noexcept {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    if (path.size() == 1) {
        return true;
    }
    if (path.back() == '/') {
        return false;
    }
    std::size_t start = 1;
    // No trailing separator is left here, so the last part ends at size() and start becomes size()
    // + 1, which ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string_view standardizedPath(const platform::FileUrl& url, std::string& storage) {
    if (isStandardized(url.path())) {
        return url.path();
    }
    // The returned view points into the caller's string, which must outlive it and stay unchanged
    // while it is used.
    storage = url.standardized().path();
    return storage;
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    parts.reserve(16);
    parts.emplace_back("/");
    const std::vector<std::string_view> below = platform::nonEmptyFields(path, '/');
    parts.insert(parts.end(), below.begin(), below.end());
    return parts;
}

void lowerAscii(std::string_view text, std::string& out) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

std::string lowerAscii(std::string_view text) {
    std::string out;
    lowerAscii(text, out);
    return out;
}

bool isInside(std::string_view path, std::string_view folder) noexcept {
    if (path == folder) {
        return true;
    }
    if (folder == "/") {
        return path.starts_with('/');
    }
    // The separator test keeps siblings apart: "/a/bc" starts with "/a/b" but is not inside it.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string_view below(std::string_view path, std::string_view folder) noexcept {
    // Without this guard, substr could be asked to start past the end and throw, which ends the
    // program in a noexcept function.
    if (path.size() <= folder.size()) {
        return {};
    }
    return folder == "/" ? path.substr(1) : path.substr(folder.size() + 1);
}

std::string_view lastComponent(std::string_view path) noexcept {
    if (path == "/") {
        return path;
    }
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extensionOf(std::string_view name) noexcept {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

bool ComponentCursor::next(std::string_view& component, std::size_t& offset) noexcept {
    while (position_ < text_.size()) {
        std::size_t end = text_.find('/', position_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        std::size_t start = position_;
        // Moving on before the emptiness test lets empty segments be skipped: "a//b" yields "a" at
        // 0, then "b" at 3.
        position_ = end + 1;
        if (end > start) {
            component = text_.substr(start, end - start);
            offset = start;
            return true;
        }
    }
    return false;
}

} // namespace brivane::pathtext
