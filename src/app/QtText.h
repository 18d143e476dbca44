#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace brivane::app {

// A text of the core (UTF-8, any length, possibly holding NUL bytes) as a QString.
inline QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// Spelled out so that a std::string picks this one over other conversions a caller may add.
inline QString qtText(const std::string& text) {
    return qtText(std::string_view(text));
}

} // namespace brivane::app
