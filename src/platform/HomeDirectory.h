#pragma once

#include "platform/Environment.h"
#include "platform/FileUrl.h"

namespace brivane::platform {

// The user's home folder for the whole run, worked out once on first use: $HOME when it holds an
// absolute path (which also lets tests and benchmarks run against a fixture home), else the password
// database's entry for the real user id; then resolved with realpath() so that no symbolic link stands
// on it. Every policy is given this value.
const FileUrl& homeDirectory();

// The same resolution without the once-per-run cache, for a given environment. A home that cannot be
// resolved (missing folder) is returned standardized as found; without any home the root is returned.
FileUrl resolveHomeDirectory(const EnvironmentLookup& environment = processEnvironment);

} // namespace brivane::platform
