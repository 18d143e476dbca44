/*
 * Pins down the page enumeration as a table of expected rows: page order, raw string, symbol name
 * and the titles in Spanish and English. The raw string ties these together, since it is both what
 * the parser accepts and the key under which the title is looked up.
 */
#include "app/AppPage.h"

#include "app/Localization.h"

#include <gtest/gtest.h>

namespace brivane::app {
namespace {

TEST(AppPage, CasesSymbolsAndTitlesInSidebarOrder) {
    struct Row {
        std::string_view raw, symbol, spanish, english;
    };
    const std::vector<Row> rows{
        {"home", "square.grid.2x2", "Inicio", "Overview"},
        {"smart", "sparkles", "Limpieza inteligente", "Smart cleanup"},
        {"large", "doc.richtext", "Archivos grandes", "Large files"},
        {"duplicates", "square.on.square", "Duplicados", "Duplicates"},
        {"apps", "app.dashed", "Aplicaciones", "Applications"},
        {"system", "internaldrive", "Almacenamiento del sistema", "System storage"},
        {"performance", "gauge.with.dots.needle.67percent", "Rendimiento", "Performance"},
        {"security", "shield.lefthalf.filled", "Seguridad", "Security"},
        {"history", "clock.arrow.circlepath", "Historial", "History"},
        {"settings", "slider.horizontal.3", "Ajustes", "Settings"},
    };
    const auto pages = allCases<AppPage>();
    // The loop indexes pages by the row count, so a mismatch has to end the test here, before an
    // index runs past the end.
    ASSERT_EQ(pages.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(toString(pages[i]), rows[i].raw);
        EXPECT_EQ(symbol(pages[i]), rows[i].symbol);
        EXPECT_EQ(Localization::text(toString(pages[i]), "es"), rows[i].spanish);
        EXPECT_EQ(Localization::text(toString(pages[i]), "en"), rows[i].english);
        // Positions 1 to 3 are smart, large and duplicates; reordering the rows changes which
        // pages are expected to be result pages.
        EXPECT_EQ(isResultPage(pages[i]), i >= 1 && i <= 3);
    }
}

TEST(AppPage, ParsingIsExactAndCaseSensitive) {
    EXPECT_EQ(parse<AppPage>("duplicates"), AppPage::duplicates);
    EXPECT_EQ(parse<AppPage>("Duplicates"), std::nullopt);
    EXPECT_EQ(parse<AppPage>(""), std::nullopt);
    EXPECT_EQ(parse<AppPage>("duplicates "), std::nullopt);
}

} // namespace
} // namespace brivane::app
