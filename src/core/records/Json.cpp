/*
 * Reads typed values out of JSON objects and turns each mismatch into a DecodingError that names
 * the key. The readers are layered: find looks a key up, required rejects its absence, a value
 * helper checks the type, and the public optional and require functions combine these. Dates,
 * UUIDs and URLs build on the number and string readers. Text going out passes through dump, and
 * validUtf8 repairs raw bytes on its own, without the JSON library.
 */
#include "core/records/Json.h"

namespace brivane::json {

std::string dump(const Json& value) {
    // An indent of -1 puts everything on one line. The library's default error handler would throw
    // on invalid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        // Every failure of the library's reader (broken syntax, and numbers too large for it, which it
        // reports as out of range) is the same decoding error to the callers.
        // The library's own words follow in parentheses, which the window keeps after the translation.
        throw DecodingError(std::string("The data is not valid JSON. (") + error.what() + ")");
    }
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // U+FFFD in UTF-8. It takes three bytes in place of one, so the output can outgrow the
    // reserved size.
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes
        // to 0, which is below 0x80.
        std::uint32_t minimum = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, code = c & 0x07;
        }
        // Length is still 0 for a stray continuation byte or a lead byte of F8 and above. The
        // bounds test must come before the loop, which reads up to length - 1 bytes ahead.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            code = (code << 6) | (next & 0x3F);
        }
        // Surrogates and values above 0x10FFFF are not valid in UTF-8 even when the bit pattern is
        // well formed.
        valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append(replacement);
            // Moves on by one byte, not by length, so a valid character after a broken sequence
            // survives: E2 82 41 becomes two replacements and then "A".
            ++i;
        }
    }
    return out;
}

void fail(std::string_view key, std::string_view problem) {
    throw DecodingError("The value of \"" + std::string(key) + "\" " + std::string(problem) + ".");
}

const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        fail(what, "is not an object");
    }
    return value;
}

const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        fail(key, "belongs to a value that is not an object");
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into the object itself, so it is usable only while that object lives and is not
    // modified.
    return &*it;
}

namespace {

const Json& required(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (value == nullptr) {
        fail(key, "is missing");
    }
    return *value;
}

std::string stringValue(const Json& value, std::string_view key) {
    if (!value.is_string()) {
        fail(key, "is not a string");
    }
    return value.get<std::string>();
}

bool boolValue(const Json& value, std::string_view key) {
    if (!value.is_boolean()) {
        fail(key, "is not a boolean");
    }
    return value.get<bool>();
}

double doubleValue(const Json& value, std::string_view key) {
    // Integers pass as well, so 3 is read as 3.0.
    if (!value.is_number()) {
        fail(key, "is not a number");
    }
    return value.get<double>();
}

} // namespace

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    // Only a missing or null key gives nullopt; a present value of the wrong type still throws.
    // The other optional readers follow the same rule.
    return value ? std::optional(stringValue(*value, key)) : std::nullopt;
}

std::string requireString(const Json& object, std::string_view key) {
    return stringValue(required(object, key), key);
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    return value ? std::optional(boolValue(*value, key)) : std::nullopt;
}

bool requireBool(const Json& object, std::string_view key) {
    return boolValue(required(object, key), key);
}

std::optional<double> optionalDouble(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    return value ? std::optional(doubleValue(*value, key)) : std::nullopt;
}

double requireDouble(const Json& object, std::string_view key) {
    return doubleValue(required(object, key), key);
}

std::optional<platform::Date> optionalDate(const Json& object, std::string_view key) {
    auto seconds = optionalDouble(object, key);
    // The number is taken as seconds since the reference date, matching what dateValue writes.
    return seconds ? std::optional(platform::Date{*seconds}) : std::nullopt;
}

platform::Date requireDate(const Json& object, std::string_view key) {
    return platform::Date{requireDouble(object, key)};
}

platform::Uuid requireUuid(const Json& object, std::string_view key) {
    // A missing key or a non-string value has already thrown here, so an empty result means only
    // that the text did not parse.
    auto uuid = platform::Uuid::parse(requireString(object, key));
    if (!uuid) {
        fail(key, "is not a UUID");
    }
    return *uuid;
}

platform::FileUrl urlValue(const Json& value, std::string_view key) {
    auto url = platform::FileUrl::parse(stringValue(value, key));
    if (!url) {
        fail(key, "is not a file URL");
    }
    return *url;
}

std::optional<platform::FileUrl> optionalUrl(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    return value ? std::optional(urlValue(*value, key)) : std::nullopt;
}

platform::FileUrl requireUrl(const Json& object, std::string_view key) {
    return urlValue(required(object, key), key);
}

// Returns nullptr for a missing or null key, while an empty array gives a valid pointer.
const Json* optionalArray(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (value != nullptr && !value->is_array()) {
        fail(key, "is not an array");
    }
    return value;
}

const Json& requireArray(const Json& object, std::string_view key) {
    const Json& value = required(object, key);
    if (!value.is_array()) {
        fail(key, "is not an array");
    }
    return value;
}

const Json* optionalObject(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (value != nullptr && !value->is_object()) {
        fail(key, "is not an object");
    }
    return value;
}

const Json& requireObjectKey(const Json& object, std::string_view key) {
    const Json& value = required(object, key);
    if (!value.is_object()) {
        fail(key, "is not an object");
    }
    return value;
}

// Every element is checked under the array's own key, so an error does not tell which element
// failed, and one bad element discards the whole list.
std::vector<platform::FileUrl> urlArray(const Json& array, std::string_view key) {
    std::vector<platform::FileUrl> urls;
    urls.reserve(array.size());
    for (const Json& element : array) {
        urls.push_back(urlValue(element, key));
    }
    return urls;
}

} // namespace brivane::json
