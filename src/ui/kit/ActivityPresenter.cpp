/*
 * Decides which text keys, button states, bar widths and titles the scan and cleanup progress
 * views show, from plain flags and counts. The decisions sit in free functions that keep no state,
 * and the ActivityPresenter methods forward to them for QML. The scan methods hand back keys for
 * the caller to look up, while cleanupTitle looks the text up itself through Texts and returns it
 * finished.
 */
#include "ui/kit/ActivityPresenter.h"

#include "app/QtText.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QLocale>

#include <algorithm>

namespace brivane::ui {

using app::qtText;
namespace {} // namespace

ScanActivityTexts scanActivityTexts(bool finishingScan, bool cancellingScan, bool paused, bool cannotStop) {
    if (finishingScan) {
        return {"ui.loading.organizing", "ui.scan.organizing.detail"};
    }
    // Tested before cancellingScan, because with both flags set the later test would answer
    // "ui.stopping" for a scan that can no longer stop.
    if (cannotStop) {
        return {"ui.scan.cannotStop", "ui.scan.cannotStop.detail"};
    }
    if (cancellingScan) {
        return {"ui.stopping", "ui.scan.detail"};
    }
    if (paused) {
        return {"paused", "ui.scan.detail"};
    }
    return {"ui.scan.title", "ui.scan.detail"};
}

ScanButtons scanButtons(bool scanning, bool cancellingScan) {
    return {scanning, scanning && !cancellingScan};
}

int skeletonFirstBarWidth(int row) {
    return row % 2 == 0 ? 260 : 190;
}

double progressBarTotal(int total) {
    return total > 1 ? static_cast<double>(total) : 1.0;
}

QString cleanupProgressTitle(const QString& step, bool cancelling, std::int64_t completed, std::int64_t total,
                             const std::function<QString(const QString&)>& lookUp) {
    if (cancelling) {
        return lookUp(QStringLiteral("ui.stopping"));
    }
    if (step == QLatin1String("cleanup.step.check")) {
        // With 3 of 12 done this gives 4, and with 12 of 12 it stays 12. A total of 0 would give
        // 0, so the outer max lifts it to 1 and the title reads 1 of 1.
        const std::int64_t file = std::max<std::int64_t>(1, std::min(completed + 1, total));
        // Each arg() fills the lowest-numbered place marker left, so the file number must come
        // before the total.
        return lookUp(step)
            .arg(integerText(file, QLocale()))
            .arg(integerText(std::max<std::int64_t>(total, 1), QLocale()));
    }
    if (step == QLatin1String("cleanup.step.record") || step == QLatin1String("cleanup.step.read")) {
        return lookUp(step);
    }
    return lookUp(QStringLiteral("cleanup.progress"));
}

QString ActivityPresenter::scanTitleKey(bool finishingScan, bool cancellingScan, bool paused,
                                        bool cannotStop) const {
    return qtText(scanActivityTexts(finishingScan, cancellingScan, paused, cannotStop).titleKey);
}
QString ActivityPresenter::scanDetailKey(bool finishingScan, bool cancellingScan, bool paused,
                                         bool cannotStop) const {
    return qtText(scanActivityTexts(finishingScan, cancellingScan, paused, cannotStop).detailKey);
}
bool ActivityPresenter::scanButtonsShown(bool scanning, bool cancellingScan) const {
    return scanButtons(scanning, cancellingScan).shown;
}
bool ActivityPresenter::scanButtonsEnabled(bool scanning, bool cancellingScan) const {
    return scanButtons(scanning, cancellingScan).enabled;
}
int ActivityPresenter::skeletonFirstBarWidth(int row) const {
    // The ui:: prefix is needed: the plain name would find this method first and call it without
    // end.
    return ui::skeletonFirstBarWidth(row);
}
int ActivityPresenter::skeletonSecondBarWidth() const {
    return ui::skeletonSecondBarWidth;
}
double ActivityPresenter::progressBarTotal(int total) const {
    return ui::progressBarTotal(total);
}
QString ActivityPresenter::cleanupTitle(const QString& step, bool cancelling, qint64 completed,
                                        qint64 total) const {
    const Texts texts;
    return ui::cleanupProgressTitle(step, cancelling, completed, total,
                                    [&texts](const QString& key) { return texts.t(key); });
}

} // namespace brivane::ui
