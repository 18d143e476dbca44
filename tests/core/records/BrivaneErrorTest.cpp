/*
 * Checks that each error kind without its own text yields one exact wording through
 * errorDescription(), what() and fixedMessage(), and that an error built by denied() hands back
 * the caller's string. The wording is matched character for character, so rewording a message
 * means changing the table here as well.
 */
#include "core/records/BrivaneError.h"

#include <gtest/gtest.h>

#include <cstring>

namespace brivane {
namespace {

using Kind = BrivaneError::Kind;

TEST(BrivaneError, FixedMessagesAreExact) {
    struct Case {
        Kind kind;
        const char* message;
    } cases[] = {
        {Kind::changed, "The file changed after analysis. Scan again."},
        {Kind::openFile, "The file may be in use, or its process state could not be verified."},
        {Kind::duplicateMustKeepCopy, "Keep at least one verified copy in each duplicate group."},
        {Kind::unavailable, "The volume or folder is unavailable."},
        {Kind::limit, "The analysis reached its resource limit."},
        {Kind::cancelled, "The operation was cancelled."},
        {Kind::readTimeout,
         "The folder did not respond within 5 seconds. It was skipped so analysis can continue."},
        {Kind::insufficientSpace, "Not enough free space to safely extend the analysis catalog. Clear "
                                  "Brivane's catalog in Settings or free "
                                  "some space in Finder, then scan again."},
    };
    for (const Case& c : cases) {
        BrivaneError error(c.kind);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.errorDescription(), c.message);
        EXPECT_STREQ(error.what(), c.message);
    }
    // The literal is split over three source lines, so its length is pinned too: a space lost or
    // doubled at a join would move it from 143.
    EXPECT_EQ(std::strlen(BrivaneError::fixedMessage(Kind::insufficientSpace)), 143u);
}

TEST(BrivaneError, DeniedCarriesItsTextUnchanged) {
    EXPECT_EQ(BrivaneError::denied("").errorDescription(), "");
    // The outer spaces are deliberate input, since trimming would break the match.
    EXPECT_EQ(BrivaneError::denied("  Directory depth limit reached. ").errorDescription(),
              "  Directory depth limit reached. ");
    EXPECT_EQ(BrivaneError::denied("x").kind(), Kind::denied);
}

} // namespace
} // namespace brivane
