#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace brivane {

// String enumerations: each `enum class` whose values run 0..N-1 in declaration order specializes
// EnumTable with the stored text of every value, in the same order. toString, parse and allCases
// all read that one table.
template <class E> struct EnumTable;

template <class E>
concept TabledEnum = requires {
    EnumTable<E>::names;
};

template <TabledEnum E> constexpr std::string_view toString(E value) noexcept {
    return EnumTable<E>::names[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match against the table; any other text yields nothing.
template <TabledEnum E> constexpr std::optional<E> parse(std::string_view text) noexcept {
    const auto& names = EnumTable<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

template <TabledEnum E> constexpr auto allCases() noexcept {
    constexpr std::size_t count = EnumTable<E>::names.size();
    std::array<E, count> values{};
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<E>(i);
    }
    return values;
}

} // namespace brivane
