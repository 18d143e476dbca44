#include "core/SafetyPolicy.h"

namespace brivane {

bool SafetyPolicy::contains(const platform::FileUrl& item, const platform::FileUrl& folder) {
    const std::string itemPath = item.standardized().path();
    const std::string folderPath = folder.standardized().path();
    if (itemPath == folderPath) {
        return true;
    }
    if (folderPath == "/") {
        return itemPath.starts_with('/');
    }
    return itemPath.size() > folderPath.size() && itemPath.starts_with(folderPath) &&
           itemPath[folderPath.size()] == '/';
}

} // namespace brivane
