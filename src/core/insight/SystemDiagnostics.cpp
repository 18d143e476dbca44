/*
 * Turns a tool's raw output into an observation whose text is trimmed at both ends by whole code
 * points, not bytes. Invalid UTF-8 must be replaced before trimming, because the decoding helpers
 * trust the lead byte and check no bounds.
 */
#include "core/insight/SystemDiagnostics.h"

#include "core/records/Json.h"

namespace brivane {
namespace {

// Unicode's white space and line breaks (the characters with the White_Space property).
bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the UTF-8 sequence starting with `lead` (the text is valid UTF-8).
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return 4;
}

// Joins the payload bits of lead and continuation bytes: E2 80 A8 gives 0x2000 | 0x000 | 0x28 =
// 0x2028, a line separator.
char32_t decodeAt(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
               (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

std::string trimmedValidText(std::string text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = sequenceLength(static_cast<unsigned char>(text[begin]));
        if (!isWhitespace(decodeAt(text, begin, length))) {
            break;
        }
        begin += length;
    }
    // For empty or all-whitespace text begin already equals the size, so the loop is skipped and
    // the result is empty.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Continuation bytes have the form 10xxxxxx; stepping back over them finds the lead byte,
        // so C2 A0 is tested as one character, U+00A0.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!isWhitespace(decodeAt(text, start, end - start))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace

// The status is stored as given; a non-zero one does not stop the text from being kept.
CommandObservation CommandObservation::fromOutput(std::int32_t status, std::string_view bytes) {
    return CommandObservation{status, trimmedValidText(json::validUtf8(bytes))};
}

} // namespace brivane
