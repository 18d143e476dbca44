/*
 * Makes, reads and prints 16-byte UUIDs; parse() accepts what toString() prints, and failing to
 * get random bytes throws instead of giving a weak value.
 */
#include "platform/Uuid.h"

#include "platform/SystemError.h"
#include "platform/TextFields.h"

#include <sys/random.h>

#include <cerrno>

namespace brivane::platform {

Uuid Uuid::random() {
    Bytes bytes{};
    std::size_t filled = 0;
    // A signal may interrupt the call before it delivers anything, and a short result is topped up
    // on the next round.
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemError(errno);
        }
        filled += static_cast<std::size_t>(got);
    }
    // Only the high bits are fixed: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The groups between dashes have even lengths, so a digit pair never straddles a dash and
        // text[i + 1] stays in range, at most index 35.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        int high = hexDigitValue(text[i]);
        int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::toString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Counted in bytes, not characters: a dash before byte 4 follows 8 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

} // namespace brivane::platform
