/*
 * Hashes bytes piece by piece in an OpenSSL context held behind a pointer, or in one call through
 * the static helpers, which run the same construct, update, finish sequence on a temporary hasher.
 * Every OpenSSL failure surfaces as std::runtime_error.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace brivane::platform {

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
        // The destructor of a half-built hasher does not run, but the member context_ is already
        // complete and frees the OpenSSL context.
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

// Defaulted here, where Context is a complete type, as unique_ptr needs for deleting it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(context_->ctx, data, size) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error("SHA-256 finish failed");
    }
    return digest;
}

Sha256::Digest Sha256::digest(std::string_view data) {
    Sha256 hasher;
    hasher.update(data);
    return hasher.finish();
}

std::string Sha256::hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High half first: 0xA7 becomes "a7".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::string Sha256::hexDigest(std::string_view data) {
    return hex(digest(data));
}

} // namespace brivane::platform
