#include "core/SafetyPolicy.h"

#include <gtest/gtest.h>

namespace brivane {
namespace {

using platform::FileUrl;

TEST(SafetyPolicyContains, StandardizedPrefixOnComponentBoundaries) {
    struct Case {
        const char* item;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/a/b", "/a/b", true},    {"/a/bc", "/a/b", false},  {"/a/b/c", "/a/b", true},  {"/anything/at/all", "/", true},
        {"/", "/", true},          {"/a/b/../c", "/a", true}, {"/a/./b", "/a/b", true},  {"/A/b", "/a", false},
        {"/a/b/", "/a/b", true},   {"/a", "/a/b", false},     {"/a/b/../../c", "/a", false}, {"/a//b", "/a/b", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafetyPolicy::contains(FileUrl::fromPath(c.item), FileUrl::fromPath(c.folder)), c.inside)
            << c.item << " in " << c.folder;
    }
}

} // namespace
} // namespace brivane
