#pragma once

#include "platform/Environment.h"

#include <string>
#include <vector>

namespace brivane::platform {

// The user's preferred languages, most preferred first, as language tags ("es-ES", "en"), from the
// locale variables in the order gettext consults them: every entry of the colon-separated LANGUAGE,
// then LC_ALL, LC_MESSAGES and LANG. A locale name is read as a tag: its codeset and modifier are
// dropped and "_" becomes "-" (es_ES.UTF-8 and es_ES@euro give es-ES). "C" and "POSIX" (with any
// codeset) name no language and are skipped, as are empty values; a tag already listed is not
// repeated. Empty when no variable names a language.
std::vector<std::string> preferredLanguages(const EnvironmentLookup& environment = processEnvironment);

} // namespace brivane::platform
