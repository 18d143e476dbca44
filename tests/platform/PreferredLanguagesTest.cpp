/*
 * Runs preferredLanguages on small sets of locale variables given through a lookup function, so
 * the real environment plays no part. LANGUAGE, a colon-separated list, comes first, then LC_ALL,
 * LC_MESSAGES and LANG.
 */
#include "platform/PreferredLanguages.h"

#include <map>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

TEST(PreferredLanguages, FromTheLocaleVariables) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<std::string> expected;
    };
    // Codeset and modifier are dropped and "_" becomes "-". C and POSIX name no language, empty
    // list items are skipped, and fr_FR.UTF-8 in two variables gives fr-FR once.
    const std::vector<Case> cases{
        {{}, {}},
        {{{"LANG", "es_ES.UTF-8"}}, {"es-ES"}},
        {{{"LANG", "C"}}, {}},
        {{{"LANG", "C.UTF-8"}, {"LC_ALL", "POSIX"}}, {}},
        {{{"LANG", "de_DE@euro"}}, {"de-DE"}},
        {{{"LANGUAGE", "es_MX:es:en_GB"}, {"LANG", "en_US.UTF-8"}}, {"es-MX", "es", "en-GB", "en-US"}},
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "fr_FR.UTF-8"}},
         {"fr-FR"}},
        {{{"LC_ALL", "pt_BR.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "C"}}, {"pt-BR", "es-ES"}},
        {{{"LANGUAGE", "::en"}}, {"en"}},
    };
    for (const auto& [environment, expected] : cases) {
        const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            const auto found = environment.find(std::string(name));
            return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        EXPECT_EQ(preferredLanguages(lookup), expected);
    }
}

} // namespace
} // namespace brivane::platform
