/*
 * Collects language tags from the locale variables into one ordered list without repeats. Each
 * name passes through the same add step, which normalises it, drops those that name no language
 * and keeps the first occurrence, so the order of the calls is the order of preference.
 */
#include "platform/PreferredLanguages.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace brivane::platform {
namespace {

// The language tag of one locale name, or nothing for the C locale and empty names.
std::optional<std::string> tagOf(std::string_view locale) {
    // Cut before the comparison, so that "C.UTF-8" is recognised as "C".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") {
        return std::nullopt;
    }
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

} // namespace

std::vector<std::string> preferredLanguages(const EnvironmentLookup& environment) {
    std::vector<std::string> languages;
    const auto add = [&](std::string_view locale) {
        if (auto tag = tagOf(locale);
            tag && std::find(languages.begin(), languages.end(), *tag) == languages.end()) {
            languages.push_back(std::move(*tag));
        }
    };
    if (auto list = environment("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            // An empty item, as between the colons of "de::en", reaches tagOf as an empty name and
            // is dropped there.
            add(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    for (std::string_view name : std::array<std::string_view, 3>{"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = environment(name)) {
            add(*value);
        }
    }
    return languages;
}

} // namespace brivane::platform
