#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

struct LZ4F_cctx_s;
struct LZ4F_dctx_s;

namespace brivane::platform {

// Data that is not a complete LZ4 frame, fails its checksum, or would expand beyond the caller's bound.
class Lz4Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// LZ4 in the frame format (magic number, header with the content size, blocks, end mark and content
// checksum), through liblz4. One compressor reuses its context for many small inputs.
class Lz4Compressor {
public:
    Lz4Compressor();
    ~Lz4Compressor();
    Lz4Compressor(const Lz4Compressor&) = delete;
    Lz4Compressor& operator=(const Lz4Compressor&) = delete;

    // Appends the frame of `input` to `output`.
    void compressAppending(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);

private:
    LZ4F_cctx_s* context_ = nullptr;
};

class Lz4Decompressor {
public:
    Lz4Decompressor();
    ~Lz4Decompressor();
    Lz4Decompressor(const Lz4Decompressor&) = delete;
    Lz4Decompressor& operator=(const Lz4Decompressor&) = delete;

    // Replaces `output` with the content of the one frame `input` holds. Fails when the input is not
    // exactly one complete, intact frame, or when the content would exceed `maxSize` bytes (checked
    // before the bytes are produced, so a small input can never make a huge allocation).
    void decompress(std::span<const std::uint8_t> input, std::size_t maxSize,
                    std::vector<std::uint8_t>& output);

private:
    LZ4F_dctx_s* context_ = nullptr;
};

std::vector<std::uint8_t> lz4Compress(std::span<const std::uint8_t> input);
std::vector<std::uint8_t> lz4Decompress(std::span<const std::uint8_t> input, std::size_t maxSize);

} // namespace brivane::platform
