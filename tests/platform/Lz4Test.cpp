/*
 * Compresses texts into LZ4 frames and decompresses them again, then hands the decoder oversized,
 * damaged and foreign input. The round trip drives one compressor and one decompressor object over
 * several texts, while the refusals go through the free functions and expect Lz4Error.
 */
#include "platform/Lz4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivane::platform {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(Lz4, FramesRoundTripWithTheirMagicNumber) {
    Lz4Compressor compressor;
    Lz4Decompressor decompressor;
    std::string repetitive;
    for (int i = 0; i < 5000; ++i) {
        repetitive += "{\"url\":\"file:///home/a/" + std::to_string(i) + "\"}";
    }
    // No content, one byte and a long text pass through the same two objects, so state left over
    // from one frame would spoil the next.
    for (const std::string& text : {std::string(), std::string("x"), repetitive}) {
        // The buffer starts with a byte of its own, so the frame begins at index 1 and the calls
        // below skip one byte.
        std::vector<std::uint8_t> frame = {0xAA};
        compressor.compressAppending(bytes(text), frame);
        ASSERT_GE(frame.size(), 5u);
        EXPECT_EQ(frame[0], 0xAA) << "appends after what the buffer holds";
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 1, frame.begin() + 5),
                  (std::vector<std::uint8_t>{0x04, 0x22, 0x4D, 0x18}));
        std::vector<std::uint8_t> out;
        decompressor.decompress(std::span(frame).subspan(1), text.size() + 1, out);
        EXPECT_EQ(std::string(out.begin(), out.end()), text);
    }
    EXPECT_LT(lz4Compress(bytes(repetitive)).size(), repetitive.size() / 4);
}

TEST(Lz4, RefusesDamagedOrOversizedFrames) {
    const std::string text(100'000, 'z');
    const std::vector<std::uint8_t> frame = lz4Compress(bytes(text));

    EXPECT_THROW(lz4Decompress(frame, text.size() - 1), Lz4Error) << "beyond the bound";
    EXPECT_NO_THROW(lz4Decompress(frame, text.size()));

    // Six bytes take away the four-byte content checksum and half of the four-byte end mark before
    // it.
    std::vector<std::uint8_t> truncated(frame.begin(), frame.end() - 6);
    EXPECT_THROW(lz4Decompress(truncated, text.size()), Lz4Error);

    std::vector<std::uint8_t> trailing = frame;
    trailing.push_back(0);
    EXPECT_THROW(lz4Decompress(trailing, text.size()), Lz4Error);

    std::vector<std::uint8_t> corrupted = frame;
    corrupted[corrupted.size() - 2] ^= 0xFF; // the content checksum
    EXPECT_THROW(lz4Decompress(corrupted, text.size()), Lz4Error);

    EXPECT_THROW(lz4Decompress(bytes("{\"plain\":\"json\"}"), 1000), Lz4Error);
    EXPECT_THROW(lz4Decompress({}, 1000), Lz4Error);
}

} // namespace
} // namespace brivane::platform
