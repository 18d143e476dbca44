/*
 * Exercises small text helpers: splitting at one separator, splitting at white space, trimming and
 * reading hex digits. The inputs lean on edge cases such as empty text, runs of separators and
 * characters just outside the accepted ranges.
 */
#include "platform/TextFields.h"

#include <string>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

using Fields = std::vector<std::string_view>;

TEST(TextFields, FieldsBetweenSeparatorsDropTheEmptyOnes) {
    struct Case {
        std::string_view text;
        char separator;
        Fields expected;
    };
    // Leading, trailing and repeated separators leave no empty fields, so "//a///b/" gives just a
    // and b.
    const std::vector<Case> cases{
        {"", '/', {}},
        {"/", '/', {}},
        {"//a///b/", '/', {"a", "b"}},
        {"usr/lib", '/', {"usr", "lib"}},
        {"36 35 98:0 / /mnt  rw", ' ', {"36", "35", "98:0", "/", "/mnt", "rw"}},
        {"a\tb", ' ', {"a\tb"}}, // only the separator splits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(nonEmptyFields(c.text, c.separator), c.expected);
    }
}

TEST(TextFields, WordsAreSeparatedByAnyRunOfWhiteSpace) {
    EXPECT_EQ(words(""), Fields{});
    EXPECT_EQ(words(" \t\n\v\f\r"), Fields{});
    EXPECT_EQ(words("cpu  10 20\t30\n"), (Fields{"cpu", "10", "20", "30"}));
    EXPECT_EQ(words("\r\nMemTotal:\f1024 kB"), (Fields{"MemTotal:", "1024", "kB"}));
}

TEST(TextFields, TrimmedDropsOnlyTheGivenCharactersAtTheEnds) {
    // The second argument is a set of characters, not a suffix: space and tab go in any order,
    // while the inner space stays.
    EXPECT_EQ(trimmed("  a b \t", " \t"), "a b");
    EXPECT_EQ(trimmed(" \r\n ", " \r\n"), "");
    EXPECT_EQ(trimmed("\na\n", " "), "\na\n");
    EXPECT_EQ(trimmed("", " "), "");
}

TEST(TextFields, HexDigitValues) {
    EXPECT_EQ(hexDigitValue('0'), 0);
    EXPECT_EQ(hexDigitValue('9'), 9);
    EXPECT_EQ(hexDigitValue('a'), 10);
    EXPECT_EQ(hexDigitValue('F'), 15);
    // These include the direct neighbours of the valid ranges: "/" and ":" around the digits, "@"
    // and "G" around A to F, "`" and "g" around a to f.
    for (const char c : std::string_view("gG/:@`- ")) {
        EXPECT_EQ(hexDigitValue(c), -1) << c;
    }
}

} // namespace
} // namespace brivane::platform
