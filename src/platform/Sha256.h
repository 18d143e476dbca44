#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace brivane::platform {

// Incremental SHA-256 through OpenSSL's EVP interface.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // The digest of everything given so far; the hasher must not be used afterwards.
    Digest finish();

    static Digest digest(std::string_view data);
    // Lower-case hexadecimal of any bytes.
    static std::string hex(std::span<const std::uint8_t> bytes);
    // The 64 lower-case hexadecimal digits of the digest of `data`.
    static std::string hexDigest(std::string_view data);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace brivane::platform
