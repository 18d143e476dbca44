/*
 * Answers each question about the program's own storage through platform::StoragePaths and keeps
 * no state here. Each of the three path functions has the whole set worked out for the given
 * identifier, home and environment, then returns one member of it.
 */
#include "app/AppStoragePaths.h"

#include "platform/StoragePaths.h"

namespace brivane::app {

std::string_view AppStoragePaths::directoryName(std::string_view bundleIdentifier) {
    return platform::StoragePaths::directoryName(bundleIdentifier);
}

platform::FileUrl AppStoragePaths::history(std::string_view bundleIdentifier, const platform::FileUrl& home,
                                           const platform::EnvironmentLookup& environment) {
    return platform::StoragePaths::forBuild(bundleIdentifier, home, environment).history;
}

platform::FileUrl AppStoragePaths::indexes(std::string_view bundleIdentifier, const platform::FileUrl& home,
                                           const platform::EnvironmentLookup& environment) {
    return platform::StoragePaths::forBuild(bundleIdentifier, home, environment).indexes;
}

platform::FileUrl AppStoragePaths::defaults(std::string_view bundleIdentifier, const platform::FileUrl& home,
                                            const platform::EnvironmentLookup& environment) {
    return platform::StoragePaths::forBuild(bundleIdentifier, home, environment).defaults;
}

bool AppStoragePaths::isValidationBuild(std::string_view bundleIdentifier) noexcept {
    // Judges by the folder name chosen for the identifier, not by its suffix, so the answer
    // follows directoryName() if that rule changes.
    return directoryName(bundleIdentifier) == platform::StoragePaths::validationDirectoryName;
}

} // namespace brivane::app
