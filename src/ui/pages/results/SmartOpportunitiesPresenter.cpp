/*
 * Presents cleanup opportunities as the cards of a list, with the helpers that work out their
 * texts, headers and bars. groups() chooses the list at each call: the results area's when the
 * model is an AppModel, otherwise the one given to setOpportunities(). Row count, bar scale and
 * card data all derive from it, so a change of list or of compact mode is wrapped in a model
 * reset. Apart from the cards, long text is shortened in the middle by measuring its wrapped lines
 * with Qt's text layout.
 */
#include "ui/pages/results/SmartOpportunitiesPresenter.h"

#include "app/AppModel.h"
#include "app/QtText.h"
#include "ui/kit/DesignSystem.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace brivane::ui {

using app::qtText;
namespace {

// The number of lines `value` takes in `font` at `width`, wrapping anywhere.
int lineCount(const QString& value, const QFont& font, double width) {
    QTextLayout layout(value, font);
    QTextOption option;
    // A path may have no spaces to break at; with word wrapping it could run past the width and
    // still count as one line.
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text this line takes, so it must be set before the next
        // createLine(), which returns an invalid line once the text is used up.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// The text keeping `kept` characters of `value`: the first half (rounded up) and the last half around
// "…", never splitting a surrogate pair.
QString shortened(const QString& value, qsizetype kept) {
    // Keeping 5 of "abcdefgh" gives head 3 and tail 2, so "abc…gh".
    qsizetype head = (kept + 1) / 2;
    qsizetype tail = kept - head;
    // A head ending in the first half of a pair gives that half up, so the result may keep one
    // unit less than asked.
    if (head > 0 && head < value.size() && value.at(head - 1).isHighSurrogate()) {
        --head;
    }
    qsizetype tailStart = value.size() - tail;
    // With no tail, tailStart equals the size and at() would read past the end; the first test
    // prevents that.
    if (tail > 0 && tailStart > 0 && value.at(tailStart).isLowSurrogate()) {
        ++tailStart;
    }
    return value.left(head) + QChar(0x2026) + value.mid(tailStart);
}

} // namespace

// Returns translation keys, not texts; the caller has to look them up.
BandTexts bandTexts(int priority) {
    if (isRegenerable(priority)) {
        return {"opportunity.regenerable", "ui.group.recreatable.detail"};
    }
    return {"opportunity.manual", "ui.group.manual.detail"};
}

// Assumes that the regenerable groups come first. Two regenerable groups followed by two manual
// ones get headers at positions 0 and 2; a step back from manual to regenerable would get none.
bool bandHeaderBefore(int position, int previousPriority, int priority) {
    if (position <= 0) {
        return true;
    }
    return isRegenerable(previousPriority) && !isRegenerable(priority);
}

double sizeBarFraction(std::int64_t estimate, std::int64_t largest) {
    // Raising the divisor to at least 1 avoids dividing by zero. An estimate of 50 against 200
    // gives 0.25, and a negative one is clamped to 0.
    const double whole = static_cast<double>(std::max<std::int64_t>(largest, 1));
    return std::clamp(static_cast<double>(estimate) / whole, 0.0, 1.0);
}

bool hasHiddenComponent(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further slash, find() returns npos and min() turns it into the path's end;
        // start then moves past the size and the loop stops. In "/a/.b" the empty piece before the
        // first slash is skipped, "a" does not match and ".b" does.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start && path[start] == '.') {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string_view fileCountKey(std::int64_t count) {
    return app::Localization::countKey("files", count);
}

int visibleCardCount(int total, bool compact) {
    // Compact mode shows at most three cards, so 7 becomes 3 and 2 stays 2; a negative total
    // counts as none.
    return compact ? std::min(std::max(total, 0), 3) : std::max(total, 0);
}

QString elideMiddleLines(const QString& value, const QFont& font, double width, int maxLines) {
    if (value.isEmpty() || width <= 0 || maxLines < 1 || lineCount(value, font, width) <= maxLines) {
        return value;
    }
    // More kept characters never take fewer lines, so the longest text that fits is found by halving.
    qsizetype low = 0;
    // The whole text has already failed to fit, so at least one character must go.
    qsizetype high = value.size() - 1;
    while (low < high) {
        // Rounding up is needed for the loop to end: with low 4 and high 5, rounding down would
        // try 4 again and leave low unchanged.
        const qsizetype middle = (low + high + 1) / 2;
        if (lineCount(shortened(value, middle), font, width) <= maxLines) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    // If no tried length fits, low is still 0 and the result is the ellipsis alone, which is not
    // measured.
    return shortened(value, low);
}

QString Elider::middleLines(const QString& value, const QFont& font, double width, int maxLines) const {
    return elideMiddleLines(value, font, width, maxLines);
}

OpportunityCards::OpportunityCards(QObject* parent) : QAbstractListModel(parent) {}

void OpportunityCards::setModel(QObject* model) {
    if (model_ == model) {
        return;
    }
    // Without this, resets of the previous list would go on resetting these cards.
    for (const auto& connection : connections_) {
        disconnect(connection);
    }
    connections_.clear();
    model_ = model;
    beginResetModel();
    // For null or another kind of object, groups() falls back to the given list and home_ keeps
    // its earlier value.
    if (auto* appModel = qobject_cast<app::AppModel*>(model)) {
        home_ = QString::fromStdString(appModel->environment().home.path());
        // The cards follow the area's list inside its own reset, so that no card is read through the
        // positions of a list being replaced.
        QAbstractItemModel* list = appModel->results()->opportunitiesModel();
        connections_.push_back(
            connect(list, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }));
        connections_.push_back(connect(list, &QAbstractItemModel::modelReset, this, [this] {
            // Ends the reset begun by the handler above, so the two connections belong together;
            // the count is announced afterwards, when the new rows can be read.
            endResetModel();
            emit countChanged();
        }));
    }
    endResetModel();
    emit countChanged();
    emit modelChanged();
}

void OpportunityCards::setCompact(bool compact) {
    if (compact_ == compact) {
        return;
    }
    // The mode changes the number of rows: with five groups, turning it on goes from five cards to
    // three.
    beginResetModel();
    compact_ = compact;
    endResetModel();
    emit compactChanged();
    emit countChanged();
}

void OpportunityCards::setOpportunities(std::vector<CleanupOpportunity> opportunities) {
    // A home folder taken from an application model is kept; the platform is asked when none is
    // known yet.
    if (home_.isEmpty()) {
        home_ = QString::fromStdString(platform::homeDirectory().path());
    }
    beginResetModel();
    // While an AppModel is set this list is stored but not shown, because groups() prefers the
    // area's.
    given_ = std::move(opportunities);
    endResetModel();
    emit countChanged();
}

// Returns a reference, so a caller must not hold it across a change of the model or of the list.
const std::vector<CleanupOpportunity>& OpportunityCards::groups() const {
    const auto* appModel = qobject_cast<const app::AppModel*>(model_.data());
    return appModel != nullptr ? appModel->results()->opportunities() : given_;
}

int OpportunityCards::total() const {
    return static_cast<int>(groups().size());
}

// Looks at the hidden groups too, so the bars keep their scale in compact mode. An empty list
// gives 1.
qint64 OpportunityCards::largest() const {
    std::int64_t largest = 1;
    bool any = false;
    for (const auto& group : groups()) {
        largest = any ? std::max(largest, group.allocatedEstimate) : group.allocatedEstimate;
        any = true;
    }
    return any ? largest : 1;
}

int OpportunityCards::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : visibleCardCount(total(), compact_);
}

QVariant OpportunityCards::data(const QModelIndex& index, int role) const {
    // Checks against the visible rows, so a group hidden by compact mode cannot be read through an
    // index.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const auto row = static_cast<std::size_t>(index.row());
    const CleanupOpportunity& group = groups()[row];
    const OpportunityDescriptor& descriptor = group.descriptor;
    const QString location = QString::fromStdString(descriptor.location.path());
    switch (role) {
    case rowRole:
        return index.row();
    case idRole:
        return QString::fromStdString(descriptor.id);
    case titleKeyRole:
        return QString::fromStdString(descriptor.titleKey);
    case consequenceKeyRole:
        return QString::fromStdString(descriptor.consequenceKey);
    case locationRole:
        return location;
    case displayLocationRole:
        return displayPath(location, home_);
    case hiddenRole:
        return hasHiddenComponent(descriptor.location.path());
    case sharedRole:
        return group.hasSharedStorage;
    case riskRole:
        return qtText(toString(descriptor.risk));
    case symbolRole:
        return qtText(categorySymbol(descriptor.category));
    case regenerableRole:
        return isRegenerable(descriptor.priority);
    case headerRole:
        // The 0 for the first row is a placeholder, since position 0 gets its header before
        // priorities are compared; the test also keeps row - 1 from wrapping around.
        return bandHeaderBefore(index.row(), row > 0 ? groups()[row - 1].descriptor.priority : 0,
                                descriptor.priority);
    case headerTitleKeyRole:
        return qtText(bandTexts(descriptor.priority).titleKey);
    case headerDetailKeyRole:
        return qtText(bandTexts(descriptor.priority).detailKey);
    case fractionRole:
        return sizeBarFraction(group.allocatedEstimate, largest());
    case estimateRole:
        // Naming qint64 fixes the variant's type on platforms where std::int64_t is a different
        // integer type.
        return QVariant::fromValue<qint64>(group.allocatedEstimate);
    case filesRole:
        return QVariant::fromValue<qint64>(group.files);
    case filesKeyRole:
        return qtText(fileCountKey(group.files));
    default:
        return {};
    }
}

QStringList OpportunityCards::shownIDs() const {
    QStringList ids;
    // Counts by rowCount(), so the IDs match the visible cards and their order.
    for (int i = 0; i < rowCount(); ++i) {
        ids.append(QString::fromStdString(groups()[static_cast<std::size_t>(i)].descriptor.id));
    }
    return ids;
}

QHash<int, QByteArray> OpportunityCards::roleNames() const {
    return {
        {rowRole, "row"},
        {idRole, "groupID"},
        {titleKeyRole, "titleKey"},
        {consequenceKeyRole, "consequenceKey"},
        {locationRole, "location"},
        {displayLocationRole, "displayLocation"},
        {hiddenRole, "hidden"},
        {sharedRole, "shared"},
        {riskRole, "risk"},
        {symbolRole, "symbol"},
        {regenerableRole, "regenerable"},
        {headerRole, "header"},
        {headerTitleKeyRole, "headerTitleKey"},
        {headerDetailKeyRole, "headerDetailKey"},
        {fractionRole, "fraction"},
        {estimateRole, "estimate"},
        {filesRole, "files"},
        {filesKeyRole, "filesKey"},
    };
}

} // namespace brivane::ui
