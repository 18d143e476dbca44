#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::platform {
class UserDefaults;
}

namespace brivane::app {

// The built-in table of texts and the lookup of a key in the current language.
//
// Keys are case-sensitive. A key the table lacks (also the empty key) comes back unchanged, so an
// English message of the core that the table does not hold shows as it came. Two texts have a
// placeholder "%@": "ui.large.subtitle", which its caller fills with the formatted size, and
// "settings.reset", filled with the path of the damaged settings copy.
class Localization {
public:
    struct Entry {
        std::string_view key;
        std::string_view spanish;
        std::string_view english;
    };
    static constexpr std::size_t entryCount = 663;

    // The entries in the order the table lists them.
    static const std::array<Entry, entryCount>& entries() noexcept { return table; }
    static const Entry* find(std::string_view key);

    // A word that follows a count, by the key of its plural form, with the key of its singular form.
    struct CountedKey {
        std::string_view plural;
        std::string_view singular;
    };
    // Every word the views put after a count.
    static const std::vector<CountedKey>& countedKeys();
    // The key of the word after `count`: the singular form's key for exactly 1, `key` itself (the
    // plural form) for any other count, 0 included, in Spanish and English alike. A key that is not a
    // counted word comes back unchanged.
    static std::string_view countKey(std::string_view key, std::int64_t count);

    // True when a language string chooses Spanish: it begins with "es" (es, es-ES, es-419); every
    // other string, also another stored setting, chooses English.
    static bool isSpanish(std::string_view language) noexcept { return language.substr(0, 2) == "es"; }

    // The language that decides: the "language" setting unless it is absent or "system", else the
    // first preferred language of the system, else "en".
    static std::string effectiveLanguage(const std::optional<std::string>& setting,
                                         const std::vector<std::string>& preferredLanguages);

    // The text of `key` in `language`, or `key` itself when the table has no entry. A key the table
    // lacks that is a key it holds followed by " (" and a text ending in ")" (a core message with the
    // system's own words after it) gives that key's text followed by the same parentheses.
    static std::string text(std::string_view key, std::string_view language);

    // The text of `key` for the language that the settings store and the system choose now; the
    // setting is read again at every call.
    static std::string lookup(std::string_view key, const platform::UserDefaults& defaults,
                              const std::vector<std::string>& preferredLanguages);

private:
    static const std::array<Entry, entryCount> table;
};

// The text of `key` in the current language: the "language" setting of the program's settings
// store, or the system's preferred languages. What the views and the model call.
std::string t(std::string_view key);

} // namespace brivane::app
