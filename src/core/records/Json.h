#pragma once

#include "core/records/Enum.h"
#include "platform/Date.h"
#include "platform/FileUrl.h"
#include "platform/Uuid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brivane {

// JSON documents keep their keys in insertion order, so records are written in field order.
using Json = nlohmann::ordered_json;

// A document that does not follow its record's form: a missing or null required key, a value of the
// wrong type or width, an unknown enumeration text, an unparsable URL or UUID, or broken JSON.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each record type T has `Json encode(const T&)` and a specialization of `decode<T>`.
template <class T> T decode(const Json& value);

namespace json {

// Compact text; bytes that are not valid UTF-8 are replaced, so writing never fails.
std::string dump(const Json& value);
// Parses a whole document; broken JSON is a DecodingError.
Json parse(std::string_view text);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string validUtf8(std::string_view text);

// Reading. `object` must be a JSON object (checked by requireObject); a key holding null counts as
// missing. Every required reader throws DecodingError naming the key.
const Json& requireObject(const Json& value, std::string_view what);
const Json* find(const Json& object, std::string_view key);
[[noreturn]] void fail(std::string_view key, std::string_view problem);

template <class T> T integerValue(const Json& value, std::string_view key) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            fail(key, "is out of range");
        }
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) {
                fail(key, "is out of range");
            }
        } else {
            if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                number > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                fail(key, "is out of range");
            }
        }
        return static_cast<T>(number);
    }
    fail(key, "is not an integer");
}

template <class T> std::optional<T> optionalInt(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return integerValue<T>(*value, key);
}

template <class T> T requireInt(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (value == nullptr) {
        fail(key, "is missing");
    }
    return integerValue<T>(*value, key);
}

std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key);
std::optional<platform::Date> optionalDate(const Json& object, std::string_view key);
platform::Date requireDate(const Json& object, std::string_view key);
platform::Uuid requireUuid(const Json& object, std::string_view key);
platform::FileUrl urlValue(const Json& value, std::string_view key);
std::optional<platform::FileUrl> optionalUrl(const Json& object, std::string_view key);
platform::FileUrl requireUrl(const Json& object, std::string_view key);
const Json* optionalArray(const Json& object, std::string_view key);
const Json& requireArray(const Json& object, std::string_view key);
const Json* optionalObject(const Json& object, std::string_view key);
const Json& requireObjectKey(const Json& object, std::string_view key);

template <TabledEnum E> E enumValue(const Json& value, std::string_view key) {
    if (!value.is_string()) {
        fail(key, "is not a string");
    }
    auto parsed = brivane::parse<E>(value.get_ref<const std::string&>());
    if (!parsed) {
        fail(key, "is not a known value");
    }
    return *parsed;
}

template <TabledEnum E> E requireEnum(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (value == nullptr) {
        fail(key, "is missing");
    }
    return enumValue<E>(*value, key);
}

template <TabledEnum E> std::optional<E> optionalEnum(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return enumValue<E>(*value, key);
}

// Every element of an array decoded as T; one element that fails fails the whole array.
template <class T> std::vector<T> decodeArray(const Json& array) {
    std::vector<T> values;
    values.reserve(array.size());
    for (const Json& element : array) {
        values.push_back(decode<T>(element));
    }
    return values;
}

template <class T> std::vector<T> requireArrayOf(const Json& object, std::string_view key) {
    return decodeArray<T>(requireArray(object, key));
}

template <class T> std::optional<std::vector<T>> optionalArrayOf(const Json& object, std::string_view key) {
    const Json* array = optionalArray(object, key);
    if (array == nullptr) {
        return std::nullopt;
    }
    return decodeArray<T>(*array);
}

std::vector<platform::FileUrl> urlArray(const Json& array, std::string_view key);

// Writing.
inline Json dateValue(platform::Date date) {
    return date.secondsSinceReferenceDate;
}
inline Json uuidValue(const platform::Uuid& uuid) {
    return uuid.toString();
}
inline Json urlValue(const platform::FileUrl& url) {
    return url.absoluteString();
}

template <class T> Json encodeArray(const std::vector<T>& values) {
    Json array = Json::array();
    for (const T& value : values) {
        array.push_back(encode(value));
    }
    return array;
}

template <class T> void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

} // namespace json

// The text form of any record, and a record from its text.
template <class T> std::string encodeText(const T& value) {
    return json::dump(encode(value));
}

// A failure of the JSON library while a record is read is a DecodingError like every other.
template <class T> T decodeText(std::string_view text) {
    Json document = json::parse(text);
    try {
        return decode<T>(document);
    } catch (const Json::exception& error) {
        throw DecodingError(std::string("The data does not have the record's form. (") + error.what() + ")");
    }
}

} // namespace brivane
