#pragma once

#include "core/records/Enum.h"

#include <array>
#include <string_view>

namespace brivane::app {

// The pages of the main window, in sidebar order. A page's raw value is its case name, which is
// also its identity and the key of its title text.
enum class AppPage { home, smart, large, duplicates, apps, system, performance, security, history, settings };

// The symbol name of each page, in case order.
inline constexpr std::array<std::string_view, 10> appPageSymbols{"square.grid.2x2",
                                                                 "sparkles",
                                                                 "doc.richtext",
                                                                 "square.on.square",
                                                                 "app.dashed",
                                                                 "internaldrive",
                                                                 "gauge.with.dots.needle.67percent",
                                                                 "shield.lefthalf.filled",
                                                                 "clock.arrow.circlepath",
                                                                 "slider.horizontal.3"};

constexpr std::string_view symbol(AppPage page) noexcept {
    return appPageSymbols[static_cast<std::size_t>(page)];
}

// The three pages that show result pages: entering one resets the result filter, and only on them
// does a running result load show its activity.
constexpr bool isResultPage(AppPage page) noexcept {
    return page == AppPage::smart || page == AppPage::large || page == AppPage::duplicates;
}

} // namespace brivane::app

template <> struct brivane::EnumTable<brivane::app::AppPage> {
    static constexpr std::array<std::string_view, 10> names{"home",    "smart",   "large",       "duplicates",
                                                            "apps",    "system",  "performance", "security",
                                                            "history", "settings"};
};
