#include "app/Localization.h"

#include "app/AppDefaults.h"
#include "platform/UserDefaults.h"

#include <unordered_map>

namespace brivane::app {
namespace {

// Built on the first lookup, with room for every entry at once; only read afterwards, so lookups
// need no lock (the initialisation of a function-local static runs exactly once).
const std::unordered_map<std::string_view, const Localization::Entry*>& index() {
    static const auto built = [] {
        std::unordered_map<std::string_view, const Localization::Entry*> map;
        map.reserve(Localization::entryCount);
        for (const auto& entry : Localization::entries()) {
            map.emplace(entry.key, &entry);
        }
        return map;
    }();
    return built;
}

} // namespace

const Localization::Entry* Localization::find(std::string_view key) {
    const auto& map = index();
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
}

std::string Localization::effectiveLanguage(const std::optional<std::string>& setting,
                                            const std::vector<std::string>& preferredLanguages) {
    if (setting && *setting != "system") {
        return *setting;
    }
    return preferredLanguages.empty() ? std::string("en") : preferredLanguages.front();
}

std::string Localization::text(std::string_view key, std::string_view language) {
    const Entry* entry = find(key);
    if (entry == nullptr) {
        return std::string(key);
    }
    return std::string(isSpanish(language) ? entry->spanish : entry->english);
}

std::string Localization::lookup(std::string_view key, const platform::UserDefaults& defaults,
                                 const std::vector<std::string>& preferredLanguages) {
    return text(key, effectiveLanguage(defaults.stringValue("language"), preferredLanguages));
}

std::string t(std::string_view key) {
    return Localization::lookup(key, *standardUserDefaults(), systemPreferredLanguages());
}

} // namespace brivane::app
