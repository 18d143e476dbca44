#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace brivane::ui {

// The title and detail keys of the live scan card, first match: finishing, then a cancel that came
// too late (the scan can no longer stop), then stopping, then paused, then running.
struct ScanActivityTexts {
    std::string_view titleKey;
    std::string_view detailKey;
    bool operator==(const ScanActivityTexts&) const = default;
};
ScanActivityTexts scanActivityTexts(bool finishingScan, bool cancellingScan, bool paused,
                                    bool cannotStop = false);

// The pause and cancel buttons of the scan card: shown only while the walk runs (a finishing scan has
// none), disabled while a stop was requested.
struct ScanButtons {
    bool shown;
    bool enabled;
    bool operator==(const ScanButtons&) const = default;
};
ScanButtons scanButtons(bool scanning, bool cancellingScan);

// The largest width of the first bar of skeleton row `row` (numbered from 0): 260 on even rows, 190
// on odd ones. The second bar is always at most 330.
int skeletonFirstBarWidth(int row);
inline constexpr int skeletonSecondBarWidth = 330;

// The total of a determinate progress bar: `total` when above 1, else 1, so that a total of 0 never
// divides by zero. The counts beside the bar show the inputs unchanged.
double progressBarTotal(int total);

// The title of a running cleanup's progress: "ui.stopping" once a stop was asked for; otherwise the
// step the run is in, so that the long checks before the first file is done are not a silent "0/12":
// recording the operation in the history, reading the analysis, then checking file n of the total
// (n is the file being checked: one more than those done, at most the total). Without a known step,
// the general "cleanup.progress". `lookUp` gives the text of a key.
QString cleanupProgressTitle(const QString& step, bool cancelling, std::int64_t completed, std::int64_t total,
                             const std::function<QString(const QString&)>& lookUp);

// The same rules for QML.
class ActivityPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ActivityPresenter(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QString scanTitleKey(bool finishingScan, bool cancellingScan, bool paused,
                                     bool cannotStop) const;
    Q_INVOKABLE QString scanDetailKey(bool finishingScan, bool cancellingScan, bool paused,
                                      bool cannotStop) const;
    Q_INVOKABLE bool scanButtonsShown(bool scanning, bool cancellingScan) const;
    Q_INVOKABLE bool scanButtonsEnabled(bool scanning, bool cancellingScan) const;
    Q_INVOKABLE int skeletonFirstBarWidth(int row) const;
    Q_INVOKABLE int skeletonSecondBarWidth() const;
    Q_INVOKABLE double progressBarTotal(int total) const;
    Q_INVOKABLE QString cleanupTitle(const QString& step, bool cancelling, qint64 completed,
                                     qint64 total) const;
};

} // namespace brivane::ui
