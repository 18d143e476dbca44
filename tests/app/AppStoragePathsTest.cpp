/*
 * Checks that a validation build and a normal build resolve their history, index and defaults
 * files to different folders below the same home, and that asking for the paths does not create
 * the cache folder.
 */
#include "app/AppStoragePaths.h"

#include "support/TempTree.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace brivane::app {
namespace {

TEST(AppStoragePaths, ValidationBuildKeepsEveryPlaceApart) {
    test::TempTree tree;
    const platform::FileUrl home = platform::FileUrl::fromPath(tree.folder("home"), true);
    // Reports every variable as unset, so the paths must come from the home folder and not from
    // the environment of the machine running the test.
    const auto noVariables = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    struct Case {
        std::string_view bundle;
        std::string_view folder;
    };
    // The identifier has to end in .validation: with .beta added, the paths go back to the Brivane
    // folder.
    for (const auto& [bundle, folder] :
         {Case{"com.brivane.keldrun", "Brivane"}, Case{"com.brivane.keldrun.validation", "KeldrunValidation"},
          Case{"com.brivane.keldrun.validation.beta", "Brivane"}, Case{"", "Brivane"}}) {
        SCOPED_TRACE(bundle);
        const std::string name(folder);
        EXPECT_EQ(AppStoragePaths::isValidationBuild(bundle), folder == "KeldrunValidation");
        EXPECT_EQ(AppStoragePaths::history(bundle, home, noVariables).path(),
                  tree.path("home/.local/share/" + name + "/history.json"));
        EXPECT_EQ(AppStoragePaths::indexes(bundle, home, noVariables).path(),
                  tree.path("home/.cache/" + name + "/ScanIndexes"));
        EXPECT_EQ(AppStoragePaths::defaults(bundle, home, noVariables).path(),
                  tree.path("home/.config/" + name + "/defaults.json"));
    }
    // Nothing was created.
    EXPECT_FALSE(std::filesystem::exists(tree.path("home/.cache")));
}

} // namespace
} // namespace brivane::app
