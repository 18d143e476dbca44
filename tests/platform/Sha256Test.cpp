/*
 * Checks SHA-256 digests in lowercase hex against the known values for the empty text and "abc",
 * and piecewise hashing against hashing in one go.
 */
#include "platform/Sha256.h"

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256::hexDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, IncrementalUpdatesEqualOneUpdate) {
    // The first piece is far shorter than a 64-byte block, so it has to be carried over to the
    // next call.
    Sha256 hasher;
    hasher.update("a");
    hasher.update("bc");
    auto digest = hasher.finish();
    EXPECT_EQ(Sha256::hex(digest), Sha256::hexDigest("abc"));
}

} // namespace
} // namespace brivane::platform
