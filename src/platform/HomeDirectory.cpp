/*
 * Finds the user's home folder by trying the environment first and the password database second,
 * then resolving symbolic links, with the root as the last resort.
 */
#include "platform/HomeDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace brivane::platform {

namespace {

std::optional<std::string> passwordHome() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // A line too long for the buffer gives ERANGE and the buffer doubles: from 16384 bytes it
        // reaches the 1 MiB ceiling after six rounds, and an ERANGE there counts as no home.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
            return std::nullopt;
        }
        // Copied, because pw_dir points into the local buffer.
        return std::string(found->pw_dir);
    }
}

} // namespace

FileUrl resolveHomeDirectory(const EnvironmentLookup& environment) {
    std::optional<std::string> home = environment("HOME");
    if (!home || home->empty() || home->front() != '/') {
        home = passwordHome();
    }
    if (!home) {
        return FileUrl::fromPath("/", true);
    }
    const FileUrl standardized = FileUrl::fromPath(*home, true).standardized();
    // With a null second argument realpath allocates the result, hence the free below.
    if (char* resolved = realpath(standardized.path().c_str(), nullptr)) {
        FileUrl url = FileUrl::fromPath(resolved, true);
        std::free(resolved);
        return url;
    }
    return standardized;
}

const FileUrl& homeDirectory() {
    static const FileUrl home = resolveHomeDirectory();
    return home;
}

} // namespace brivane::platform
