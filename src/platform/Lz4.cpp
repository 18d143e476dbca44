/*
 * Compresses byte buffers into LZ4 frames and expands them again under a size bound set by the
 * caller. Each class owns one liblz4 context from construction to destruction and can use it for
 * one call after another, while the two free functions create a context for a single call. Library
 * error codes and broken size rules both surface as Lz4Error. The context is changed by each call,
 * so one object must not be used from two threads at once.
 */
#include "platform/Lz4.h"

#include <lz4frame.h>

#include <algorithm>
#include <string>

namespace brivane::platform {
namespace {

// The library's name of the error follows in parentheses, so that the sentence stays a key of the
// localisation table.
[[noreturn]] void fail(const char* what, std::size_t code) {
    throw Lz4Error(std::string(what) + " (" + LZ4F_getErrorName(code) + ")");
}

LZ4F_preferences_t preferences(std::size_t contentSize) {
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.blockSizeID = LZ4F_max64KB;
    prefs.frameInfo.blockMode = LZ4F_blockIndependent; // no history to keep between frames
    prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    // The frame format has no way to announce a size of zero here: liblz4 takes 0 as "unknown", so
    // the frame of an empty input carries no size.
    prefs.frameInfo.contentSize = contentSize;
    prefs.autoFlush = 1; // no staging copy inside the context: blocks go straight to the output
    return prefs;
}

} // namespace

Lz4Compressor::Lz4Compressor() {
    std::size_t code = LZ4F_createCompressionContext(&context_, LZ4F_VERSION);
    if (LZ4F_isError(code)) {
        fail("LZ4 compression is unavailable", code);
    }
}

Lz4Compressor::~Lz4Compressor() {
    LZ4F_freeCompressionContext(context_);
}

// Reserves the worst case up front, lets the library write header, blocks and end mark through a
// moving cursor, then trims to what was written. Bytes already in the output stay untouched, and a
// failure cuts it back to its former length, so several frames can be collected in one vector.
void Lz4Compressor::compressAppending(std::span<const std::uint8_t> input,
                                      std::vector<std::uint8_t>& output) {
    const LZ4F_preferences_t prefs = preferences(input.size());
    const std::size_t start = output.size();
    // The bound must be computed with the same preferences as the frame, since block size,
    // checksum and flushing affect it. The vector is not resized again until the end, which keeps
    // cursor and end valid.
    output.resize(start + LZ4F_HEADER_SIZE_MAX + LZ4F_compressBound(input.size(), &prefs));
    std::uint8_t* cursor = output.data() + start;
    std::uint8_t* end = output.data() + output.size();

    std::size_t written =
        LZ4F_compressBegin(context_, cursor, static_cast<std::size_t>(end - cursor), &prefs);
    if (LZ4F_isError(written)) {
        output.resize(start);
        fail("LZ4 compression failed", written);
    }
    cursor += written;
    written = LZ4F_compressUpdate(context_, cursor, static_cast<std::size_t>(end - cursor), input.data(),
                                  input.size(), nullptr);
    if (LZ4F_isError(written)) {
        output.resize(start);
        fail("LZ4 compression failed", written);
    }
    cursor += written;
    written = LZ4F_compressEnd(context_, cursor, static_cast<std::size_t>(end - cursor), nullptr);
    if (LZ4F_isError(written)) {
        output.resize(start);
        fail("LZ4 compression failed", written);
    }
    cursor += written;
    output.resize(static_cast<std::size_t>(cursor - output.data()));
}

Lz4Decompressor::Lz4Decompressor() {
    std::size_t code = LZ4F_createDecompressionContext(&context_, LZ4F_VERSION);
    if (LZ4F_isError(code)) {
        fail("LZ4 decompression is unavailable", code);
    }
}

Lz4Decompressor::~Lz4Decompressor() {
    LZ4F_freeDecompressionContext(context_);
}

void Lz4Decompressor::decompress(std::span<const std::uint8_t> input, std::size_t maxSize,
                                 std::vector<std::uint8_t>& output) {
    // An earlier call may have thrown in the middle of a frame; without the reset its leftover
    // state would be applied to this input.
    LZ4F_resetDecompressionContext(context_);
    output.clear();

    const std::uint8_t* source = input.data();
    std::size_t remaining = input.size();

    LZ4F_frameInfo_t info{};
    // Passed in as the bytes available and handed back as the bytes the header took; the block
    // data starts right after them.
    std::size_t consumed = remaining;
    std::size_t hint = LZ4F_getFrameInfo(context_, &info, source, &consumed);
    if (LZ4F_isError(hint)) {
        fail("LZ4 frame is invalid", hint);
    }
    source += consumed;
    remaining -= consumed;
    if (info.contentSize > maxSize) {
        throw Lz4Error("LZ4 content exceeds " + std::to_string(maxSize) + " bytes");
    }

    // With the content size known the output is sized once; otherwise it grows up to the bound.
    std::size_t capacity = info.contentSize > 0
                               ? static_cast<std::size_t>(info.contentSize)
                               : std::min(maxSize, std::max<std::size_t>(input.size() * 4, 256));
    output.resize(capacity);
    std::size_t produced = 0;
    // The hint is zero once the end mark and the checksum have been processed, so it marks the end
    // of the frame, not merely of the content.
    while (hint != 0) {
        if (produced == output.size()) {
            if (output.size() >= maxSize) {
                throw Lz4Error("LZ4 content exceeds " + std::to_string(maxSize) + " bytes");
            }
            // Doubling keeps the number of copies low: with a bound of 1000, a start of 400 grows
            // to 800 and then to 1000.
            output.resize(std::min(maxSize, output.size() * 2));
        }
        // Both sizes go in as what is available and come back as what was used, so they are set
        // afresh for each round.
        std::size_t room = output.size() - produced;
        std::size_t taken = remaining;
        hint = LZ4F_decompress(context_, output.data() + produced, &room, source, &taken, nullptr);
        if (LZ4F_isError(hint)) {
            output.clear();
            fail("LZ4 frame is invalid", hint);
        }
        produced += room;
        source += taken;
        remaining -= taken;
        // No input left and no output made means that another round could not progress. If output
        // was made, the context may still hold more, so the loop goes on.
        if (hint != 0 && remaining == 0 && room == 0) {
            output.clear();
            throw Lz4Error("LZ4 frame is truncated");
        }
    }
    if (remaining != 0) {
        output.clear();
        throw Lz4Error("LZ4 frame is followed by other data");
    }
    // A size of 0 means that the header announced none, so there is nothing to compare.
    if (info.contentSize > 0 && produced != info.contentSize) {
        output.clear();
        throw Lz4Error("LZ4 content size does not match its frame header");
    }
    output.resize(produced);
}

std::vector<std::uint8_t> lz4Compress(std::span<const std::uint8_t> input) {
    Lz4Compressor compressor;
    std::vector<std::uint8_t> output;
    compressor.compressAppending(input, output);
    return output;
}

std::vector<std::uint8_t> lz4Decompress(std::span<const std::uint8_t> input, std::size_t maxSize) {
    Lz4Decompressor decompressor;
    std::vector<std::uint8_t> output;
    decompressor.decompress(input, maxSize, output);
    return output;
}

} // namespace brivane::platform
