#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brivane::platform {

// A UUID: 16 bytes, written in the canonical 8-4-4-4-12 form in upper case, read in either case.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default; // the nil UUID
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A random version-4 UUID from the kernel's random source.
    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;
    const Bytes& bytes() const noexcept { return bytes_; }

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    Bytes bytes_{};
};

} // namespace brivane::platform

template <> struct std::hash<brivane::platform::Uuid> {
    std::size_t operator()(const brivane::platform::Uuid& uuid) const noexcept {
        std::size_t value = 0;
        for (std::uint8_t byte : uuid.bytes()) {
            value = value * 131 + byte;
        }
        return value;
    }
};
