#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brivane::platform {

// Looks up one environment variable; nothing when it is unset. Tests pass their own table.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> processEnvironment(std::string_view name);

} // namespace brivane::platform
