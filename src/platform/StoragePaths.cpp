/*
 * Works out where the program's indexes, history and defaults live, as paths only: nothing is
 * created here. A base folder comes from an environment variable or a fallback under the home
 * folder, a name chosen by the build identifier is appended, and symbolic links are then resolved
 * as far as the path exists. The functions share no mutable state and take the home folder and the
 * environment lookup as arguments.
 */
#include "platform/StoragePaths.h"

#include <cstdlib>

namespace brivane::platform {
namespace {

struct BaseFolder {
    std::string_view variable;
    std::string_view fallback;
};

constexpr BaseFolder cacheBase{"XDG_CACHE_HOME", ".cache"};
constexpr BaseFolder dataBase{"XDG_DATA_HOME", ".local/share"};
constexpr BaseFolder configBase{"XDG_CONFIG_HOME", ".config"};

// The base folder as the environment spells it, before resolution.
FileUrl spelledBase(const BaseFolder& base, const FileUrl& home, const EnvironmentLookup& environment) {
    std::optional<std::string> value = environment(base.variable);
    // An unset, empty or relative value is ignored. With XDG_CACHE_HOME set to "cache", the result
    // is .cache under the home folder.
    if (value && !value->empty() && value->front() == '/') {
        return FileUrl::fromPath(*value, true).standardized();
    }
    return home.standardized().appending(base.fallback, true);
}

} // namespace

// Resolves links in a path whose end may not exist yet, which realpath alone would refuse. If
// /home/u/.cache links to /data/c and holds no "app", then /home/u/.cache/app/x fails at full
// length and at "app", resolves at .cache, and becomes /data/c/app/x.
FileUrl resolvingExistingPart(const FileUrl& url) {
    const FileUrl standardized = url.standardized();
    std::vector<std::string> components = standardized.pathComponents();
    // Try the whole path first, then ever shorter leading parts; the root always resolves.
    for (std::size_t keep = components.size(); keep > 0; --keep) {
        std::string prefix;
        // Starts at 1 because component 0 stands for the root; with keep at 1 the prefix stays
        // empty and "/" is resolved.
        for (std::size_t i = 1; i < keep; ++i) {
            prefix.push_back('/');
            prefix.append(components[i]);
        }
        char* resolved = realpath(prefix.empty() ? "/" : prefix.c_str(), nullptr);
        if (resolved == nullptr) {
            continue;
        }
        FileUrl result = FileUrl::fromPath(resolved, true);
        // realpath allocated this string with malloc, so it is released with free once the URL has
        // been built from it.
        std::free(resolved);
        for (std::size_t i = keep; i < components.size(); ++i) {
            result = result.appending(components[i], true);
        }
        // The steps above mark every part as a folder, so the URL is rebuilt with the directory
        // flag of the input.
        return FileUrl::fromPath(result.path(), standardized.hasDirectoryPath());
    }
    return standardized;
}

std::string_view StoragePaths::directoryName(std::string_view identifier) {
    return identifier.ends_with(validationSuffix) ? validationDirectoryName : normalDirectoryName;
}

FileUrl StoragePaths::cacheHome(const FileUrl& home, const EnvironmentLookup& environment) {
    return resolvingExistingPart(spelledBase(cacheBase, home, environment));
}

FileUrl StoragePaths::dataHome(const FileUrl& home, const EnvironmentLookup& environment) {
    return resolvingExistingPart(spelledBase(dataBase, home, environment));
}

FileUrl StoragePaths::configHome(const FileUrl& home, const EnvironmentLookup& environment) {
    return resolvingExistingPart(spelledBase(configBase, home, environment));
}

StoragePaths StoragePaths::forBuild(std::string_view identifier, const FileUrl& home,
                                    const EnvironmentLookup& environment) {
    const std::string_view name = directoryName(identifier);
    StoragePaths paths;
    paths.indexes = resolvingExistingPart(
        spelledBase(cacheBase, home, environment).appending(name, true).appending("ScanIndexes", true));
    // The folder is resolved before the file name is added, so a link at history.json itself stays
    // unresolved; the defaults path is built the same way.
    paths.history = resolvingExistingPart(spelledBase(dataBase, home, environment).appending(name, true))
                        .appending("history.json");
    paths.defaults = resolvingExistingPart(spelledBase(configBase, home, environment).appending(name, true))
                         .appending("defaults.json");
    return paths;
}

// Gives the folders of both directory names under all three bases, whichever build is running.
// Where links make the two differ, the resolved form comes first and the spelled one follows, so
// the list has 6 to 12 entries. Bases that point to the same place yield repeated entries.
std::vector<FileUrl> StoragePaths::programFolders(const FileUrl& home, const EnvironmentLookup& environment) {
    std::vector<FileUrl> folders;
    for (const BaseFolder& base : {cacheBase, dataBase, configBase}) {
        const FileUrl spelledFolder = spelledBase(base, home, environment);
        for (std::string_view name : {normalDirectoryName, validationDirectoryName}) {
            const FileUrl spelled = spelledFolder.appending(name, true);
            const FileUrl resolved = resolvingExistingPart(spelled);
            folders.push_back(resolved);
            if (resolved.path() != spelled.path()) {
                folders.push_back(spelled);
            }
        }
    }
    return folders;
}

} // namespace brivane::platform
