/*
 * Checks where the home folder is taken from: an absolute HOME variable first, otherwise the
 * user's password entry. The environment lookup is passed in as a function, so most tests choose
 * HOME without touching the process's real environment.
 */
#include "platform/HomeDirectory.h"

#include "support/TempTree.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

// The value is captured by copy, so the lookup stays valid after this call returns. Names other
// than HOME look unset.
EnvironmentLookup homeVariable(std::optional<std::string> value) {
    return [value](std::string_view name) -> std::optional<std::string> {
        return name == "HOME" ? value : std::nullopt;
    };
}

TEST(HomeDirectory, AbsoluteHomeVariableResolvedOnce) {
    test::TempTree tree;
    tree.folder("real/ann");
    tree.symlink("link", "real");
    EXPECT_EQ(resolveHomeDirectory(homeVariable(tree.path("link/ann/"))).path(), tree.path("real/ann"));
    // A home that does not exist is taken standardized as given.
    EXPECT_EQ(resolveHomeDirectory(homeVariable(tree.path("missing/./ann"))).path(),
              tree.path("missing/ann"));
}

TEST(HomeDirectory, PasswordEntryWhenTheVariableIsNotAbsolute) {
    const struct passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr) {
        GTEST_SKIP() << "no password entry for this user";
    }
    // The entry's folder goes through the same resolution, since it may itself contain links or a
    // trailing slash.
    const FileUrl expected = resolveHomeDirectory(homeVariable(std::string(entry->pw_dir)));
    EXPECT_EQ(resolveHomeDirectory(homeVariable("relative/home")).path(), expected.path());
    EXPECT_EQ(resolveHomeDirectory(homeVariable(std::nullopt)).path(), expected.path());
}

TEST(HomeDirectory, TheRunsHomeIsFixed) {
    const FileUrl& first = homeDirectory();
    // Equal addresses show that both calls return one stored object.
    EXPECT_EQ(&first, &homeDirectory());
    EXPECT_FALSE(first.path().empty());
}

} // namespace
} // namespace brivane::platform
