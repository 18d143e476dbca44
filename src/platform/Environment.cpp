/*
 * Looks a variable up with getenv; one that is set but empty yields an empty string, not nothing.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace brivane::platform {

std::optional<std::string> processEnvironment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace brivane::platform
