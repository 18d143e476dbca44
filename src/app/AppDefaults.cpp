/*
 * Opens settings stores that save through the private file writer and keeps one of them as the
 * store shared by the program, behind a mutex because it is created on first use and can be
 * replaced.
 */
#include "app/AppDefaults.h"

#include "app/AppStoragePaths.h"
#include "core/io/PrivateFileWriter.h"
#include "platform/PreferredLanguages.h"

#include <mutex>

namespace brivane::app {
namespace {

std::mutex standardMutex;
std::shared_ptr<platform::UserDefaults> standardStore;

} // namespace

std::shared_ptr<platform::UserDefaults> openUserDefaults(const platform::FileUrl& file) {
    return std::make_shared<platform::UserDefaults>(
        file, [](const std::vector<std::uint8_t>& bytes, const platform::FileUrl& destination) {
            // The folder comes first, since the first save may happen before anything has created
            // it.
            PrivateFileWriter::createFolders(destination.deletingLastPathComponent());
            PrivateFileWriter::write(bytes, destination);
        });
}

std::shared_ptr<platform::UserDefaults> standardUserDefaults() {
    std::lock_guard lock(standardMutex);
    if (!standardStore) {
        standardStore = openUserDefaults(AppStoragePaths::defaults());
    }
    return standardStore;
}

void setStandardUserDefaults(std::shared_ptr<platform::UserDefaults> defaults) {
    std::lock_guard lock(standardMutex);
    // A caller that already holds the old store keeps it alive and goes on using it.
    standardStore = std::move(defaults);
}

const std::vector<std::string>& systemPreferredLanguages() {
    static const std::vector<std::string> languages = platform::preferredLanguages();
    return languages;
}

} // namespace brivane::app
