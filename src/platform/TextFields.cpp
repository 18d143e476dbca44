/*
 * Splits and trims text without copying characters: each result points into the caller's buffer,
 * which must outlive it.
 */
#include "platform/TextFields.h"

namespace brivane::platform {

std::vector<std::string_view> nonEmptyFields(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            fields.push_back(text.substr(start, end - start));
        }
        // Steps past the separator; after the last field this is size + 1, which ends the loop.
        // "a,,b" starts fields at 0, 2 and 3, and the empty one at 2 is dropped.
        start = end + 1;
    }
    return fields;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isAsciiSpace(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !isAsciiSpace(text[i])) {
            ++i;
        }
        // Trailing white space leaves start at the end of the text, so no empty word is added.
        if (i > start) {
            fields.push_back(text.substr(start, i - start));
        }
    }
    return fields;
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // A kept character exists here, so last is at least first: "  ab " gives 2 and 3, length 2.
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace brivane::platform
