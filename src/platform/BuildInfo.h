#pragma once

#include <string_view>

namespace brivane::platform {

// The program's bundle identifier and version, set by the build.
inline constexpr std::string_view bundleIdentifier = KELDRUN_BUNDLE_IDENTIFIER;
inline constexpr std::string_view shortVersion = KELDRUN_VERSION;

} // namespace brivane::platform
