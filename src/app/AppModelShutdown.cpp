#include "app/AppModel.h"

#include <QMetaObject>

namespace brivane::app {

bool AppModel::workRunning() const noexcept {
    // The panels are not work: they are dismissed below, and a dismissed panel ends its flag.
    return initializing() || scanning() || finishingScan() || cleaning() || finishingCleanup() || purging() ||
           selectingGroup() || clearingCache() || exportingReceipt();
}

void AppModel::shutdown() {
    if (shuttingDown_) {
        return;
    }
    shuttingDown_ = true;
    connect(this, &AppModel::busyChanged, this, &AppModel::finishShutdownWhenIdle);

    cancelFolderChoice();
    if (receiptPanel_) {
        answerReceiptPanel(false, QUrl());
    }
    cancelScan();
    cancelCleanup();
    cancelGroupSelection();
    cancelResultsLoading();
    cancelSecurityAudit();
    cancelSignatureVerification();
    cancelDependencyAudit();

    // Queued, so that a caller who connects to the signal after this call still hears it.
    QMetaObject::invokeMethod(this, &AppModel::finishShutdownWhenIdle, Qt::QueuedConnection);
}

void AppModel::finishShutdownWhenIdle() {
    if (!shuttingDown_ || shutdownAnnounced_ || workRunning()) {
        return;
    }
    shutdownAnnounced_ = true;
    emit shutdownFinished();
}

} // namespace brivane::app
