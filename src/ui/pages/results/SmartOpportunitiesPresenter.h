#pragma once

#include "core/rules/CleanupOpportunity.h"

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace brivane::ui {

// The one threshold of the two bands: a priority of 20 or less is regenerable data, anything above
// needs the user's manual review. The byte totals, the band headers and the card colours all use it.
constexpr bool isRegenerable(int priority) noexcept {
    return priority <= 20;
}

// The title and detail keys of the header of a band.
struct BandTexts {
    std::string_view titleKey;
    std::string_view detailKey;
    bool operator==(const BandTexts&) const = default;
};
BandTexts bandTexts(int priority);

// Whether a band header stands before the card at `position` of the shown list: always before the
// first card, and before a later one exactly where a regenerable card is followed by a manual-review
// one. The model's order puts the regenerable band first, so no other place needs one.
bool bandHeaderBefore(int position, int previousPriority, int priority);

// The filled share of a card's size bar: the estimate over the largest estimate of all groups
// (at least 1), never above 1; 0 for a negative estimate.
double sizeBarFraction(std::int64_t estimate, std::int64_t largest);

// Whether any component of the path begins with "." (a dot-folder or a dot-file).
bool hasHiddenComponent(std::string_view path);

// The key of the word after a file count: "ui.file.one" for exactly 1, "files" otherwise.
std::string_view fileCountKey(std::int64_t count);

// How many cards the list shows: all of them, or at most 3 in the compact form.
int visibleCardCount(int total, bool compact);

// The location of a card the way the selection guide shows it: on at most `maxLines` lines of
// `width` pixels in `font`, wrapping anywhere like the text item does, and shortened in the middle
// with "…" only when it does not fit. Keeps as many characters as fit, about half from each end.
QString elideMiddleLines(const QString& text, const QFont& font, double width, int maxLines);

// The cards of the opportunities list for QML: one row per shown group of the model's list, in the
// model's order, with what a card and its band header show. `largest` is taken over all of the
// model's groups, not only the shown ones. The rows follow the model's list as it is replaced.
class OpportunityCards : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Every group the model holds, shown or not.
    Q_PROPERTY(int total READ total NOTIFY countChanged)
    Q_PROPERTY(qint64 largest READ largest NOTIFY countChanged)

public:
    enum Role {
        rowRole = Qt::UserRole,
        idRole,
        titleKeyRole,
        consequenceKeyRole,
        locationRole,
        displayLocationRole,
        hiddenRole,
        sharedRole,
        riskRole,
        symbolRole,
        regenerableRole,
        headerRole,
        headerTitleKeyRole,
        headerDetailKeyRole,
        fractionRole,
        estimateRole,
        filesRole,
        filesKeyRole,
    };

    explicit OpportunityCards(QObject* parent = nullptr);

    QObject* model() const { return model_; }
    void setModel(QObject* model);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    int count() const { return rowCount(); }
    int total() const;
    qint64 largest() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The group ids of the shown rows, in order.
    Q_INVOKABLE QStringList shownIDs() const;

    // The same rows for a list of groups given directly, for the tests and the screenshot tool.
    void setOpportunities(std::vector<CleanupOpportunity> opportunities);

signals:
    void modelChanged();
    void compactChanged();
    void countChanged();

private:
    // The groups shown: the results area's own list, read in place, or the list given directly.
    const std::vector<CleanupOpportunity>& groups() const;
    QPointer<QObject> model_;
    std::vector<QMetaObject::Connection> connections_;
    bool compact_ = false;
    std::vector<CleanupOpportunity> given_;
    QString home_;
};

// The middle elider for QML.
class Elider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit Elider(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QString middleLines(const QString& text, const QFont& font, double width, int maxLines) const;
};

} // namespace brivane::ui
