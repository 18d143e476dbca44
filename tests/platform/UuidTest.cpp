/*
 * Checks that random UUIDs are distinct and well formed, and that parsing ignores letter case but
 * otherwise demands the exact 36-character form.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace brivane::platform {
namespace {

TEST(Uuid, RandomUuidsAreVersionFourAndWrittenUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string text = Uuid::random().toString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        // The top two bits of this digit are the variant, binary 10, which leaves 8, 9, A and B.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ParsesEitherCaseAndRefusesMalformedText) {
    auto upper = Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    auto lower = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(upper->toString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    // In order: empty, one digit short, a missing hyphen with the length still 36, a letter
    // outside hexadecimal, and braces.
    const char* refused[] = {"", "0F8FAD5B-D9CB-469F-A165-70867728950",
                             "0F8FAD5BD9CB-469F-A165-70867728950E0", "0F8FAD5B-D9CB-469F-A165-70867728950G",
                             "{0F8FAD5B-D9CB-469F-A165-70867728950E}"};
    for (const char* text : refused) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

} // namespace
} // namespace brivane::platform
