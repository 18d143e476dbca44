#pragma once

#include <string_view>
#include <vector>

namespace brivane::platform {

// ASCII white space: space, tab, newline, vertical tab, form feed and carriage return.
constexpr bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The fields of `text` between occurrences of `separator`, empty fields dropped, as views into it.
std::vector<std::string_view> nonEmptyFields(std::string_view text, char separator);

// The words of `text`, separated by runs of ASCII white space, as views into it.
std::vector<std::string_view> words(std::string_view text);

// `text` without any of `blanks` at either end.
std::string_view trimmed(std::string_view text, std::string_view blanks);

} // namespace brivane::platform
