/*
 * Turns a text key into the words shown in the current language. A call to t() reads the settings
 * store and the system's languages, lookup() settles on one language, and text() fetches the entry
 * through a hash index over the static table. The word after a number takes a step before that:
 * countKey() chooses the key, which then goes through the same lookup.
 */
#include "app/Localization.h"

#include "app/AppDefaults.h"
#include "platform/UserDefaults.h"

#include <unordered_map>

namespace brivane::app {
namespace {

// Built on the first lookup, with room for every entry at once; only read afterwards, so lookups
// need no lock (the initialisation of a function-local static runs exactly once).
const std::unordered_map<std::string_view, const Localization::Entry*>& index() {
    // The map holds views and pointers into the static table instead of copies, which works
    // because the table's entries never move.
    static const auto built = [] {
        std::unordered_map<std::string_view, const Localization::Entry*> map;
        map.reserve(Localization::entryCount);
        for (const auto& entry : Localization::entries()) {
            // emplace keeps the entry already present, so if the table listed a key twice, the
            // earlier one would win.
            map.emplace(entry.key, &entry);
        }
        return map;
    }();
    return built;
}

} // namespace

const std::vector<Localization::CountedKey>& Localization::countedKeys() {
    static const std::vector<CountedKey> keys{
        {"files", "ui.file.one"},
        {"filter.matches", "ui.match.one"},
        {"selected", "ui.selected.one"},
        {"coverage.examined", "coverage.examined.one"},
        {"coverage.denied", "coverage.denied.one"},
        {"coverage.excluded", "coverage.excluded.one"},
        {"ui.scan.examined", "ui.scan.examined.one"},
        {"simulated", "simulated.one"},
        {"trashed", "trashed.one"},
        {"purged", "purged.one"},
        {"skipped", "skipped.one"},
        {"failed", "failed.one"},
        {"security.dependencies.manifests", "security.dependencies.manifests.one"},
        {"security.dependencies.packages", "security.dependencies.packages.one"},
        {"security.dependencies.omitted", "security.dependencies.omitted.one"},
        {"apps", "apps.one"},
        {"filter.days", "filter.days.one"},
    };
    return keys;
}

// With "files", a count of 1 gives "ui.file.one", while 0, 2 and -1 give "files". A key returned
// unchanged is still the caller's own view, so it is valid only as long as the caller's text.
std::string_view Localization::countKey(std::string_view key, std::int64_t count) {
    if (count != 1) {
        return key;
    }
    for (const CountedKey& counted : countedKeys()) {
        if (counted.plural == key) {
            return counted.singular;
        }
    }
    return key;
}

const Localization::Entry* Localization::find(std::string_view key) {
    const auto& map = index();
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
}

std::string Localization::effectiveLanguage(const std::optional<std::string>& setting,
                                            const std::vector<std::string>& preferredLanguages) {
    // Any stored value other than "system" is returned as it stands, even an empty one;
    // isSpanish() later treats whatever does not begin with "es" as English.
    if (setting && *setting != "system") {
        return *setting;
    }
    // Only the first preference counts: a list of "fr" and then "es" yields "fr", and so English
    // texts.
    return preferredLanguages.empty() ? std::string("en") : preferredLanguages.front();
}

std::string Localization::text(std::string_view key, std::string_view language) {
    const Entry* entry = find(key);
    if (entry == nullptr) {
        // A message of the core followed by the system's own words in parentheses ("The volume is
        // read-only. (Read-only file system)"): the message is translated, the parentheses kept.
        const auto open = key.find(" (");
        // The split is at the first " (", and requiring open > 0 leaves out a key with no sentence
        // before the parenthesis. In the example above, open is 24: the first 24 characters are
        // looked up, and the rest, with its leading space, is appended untranslated.
        if (open != std::string_view::npos && open > 0 && key.back() == ')') {
            if (const Entry* sentence = find(key.substr(0, open))) {
                return std::string(isSpanish(language) ? sentence->spanish : sentence->english) +
                       std::string(key.substr(open));
            }
        }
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
