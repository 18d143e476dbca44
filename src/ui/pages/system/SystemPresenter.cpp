/*
 * Supplies the system page with its capacity figure and its explanation cards. The cards are put
 * together by position from the analyzer's explanation keys and the symbols listed here, then
 * turned into maps for QML. No state is kept between calls.
 */
#include "ui/pages/system/SystemPresenter.h"

#include "app/QtText.h"
#include "core/insight/ServicesApplications.h"
#include "ui/kit/DesignSystem.h"

#include <QLocale>

#include <array>

namespace brivane::ui {

using app::qtText;
namespace {

// The order is the link to the explanation keys: the symbol at index i belongs to the key at index
// i. The assertion below compares only the lengths, so reordering the keys means reordering this
// list and adjusting `protectedCard` by hand.
constexpr std::array<std::string_view, 5> symbols{"folder.badge.gearshape", "arrow.up.forward.app",
                                                  "lock.shield", "arrow.triangle.2.circlepath",
                                                  "questionmark.folder"};
static_assert(symbols.size() == SystemStorageAnalyzer::explanationKeys.size(), "one symbol per explanation");
// The card of protected storage is drawn in the secondary colour, every other one in teal.
constexpr std::size_t protectedCard = 2;

} // namespace

QString capacityText(const std::optional<qint64>& availableForImportantUsage,
                     const std::optional<qint64>& available) {
    // The test is for presence, not for value: a figure of 0 bytes is shown as such, and only two
    // absent figures give the dash.
    const std::optional<qint64> figure = availableForImportantUsage ? availableForImportantUsage : available;
    return figure ? byteCount(*figure, QLocale()) : QStringLiteral("\u2014");
}

std::vector<ExplanationCard> explanationCards() {
    std::vector<ExplanationCard> cards;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        cards.push_back({SystemStorageAnalyzer::explanationKeys[i], symbols[i],
                         i == protectedCard ? "secondary" : "teal"});
    }
    return cards;
}

QString SystemPresenter::capacity(const app::VolumeMetrics& metrics) const {
    const auto& figures = metrics.metrics();
    // Missing metrics take the same path as missing figures, so the dash is chosen in one place
    // only.
    if (!figures) {
        return capacityText(std::nullopt, std::nullopt);
    }
    return capacityText(figures->availableForImportantUsage, figures->available);
}

QVariantList SystemPresenter::cards() const {
    QVariantList rows;
    for (const auto& card : explanationCards()) {
        rows.append(QVariantMap{
            {"key", qtText(card.key)}, {"symbol", qtText(card.symbol)}, {"tint", qtText(card.tint)}});
    }
    return rows;
}

} // namespace brivane::ui
