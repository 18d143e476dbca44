#include "app/AppModel.h"

#include <QMetaObject>
#include <QTimer>

namespace brivane::app {

bool AppModel::workRunning() const noexcept {
    // The panels are not work: they are dismissed below, and a dismissed panel ends its flag.
    return initializing() || scan_->scanning() || scan_->finishingScan() || cleanup_->cleaning() ||
           cleanup_->finishingCleanup() || cleanup_->purging() || results_->selectingGroup() ||
           scan_->clearingCache() || cleanup_->exportingReceipt();
}

void AppModel::shutdown() {
    if (shuttingDown_) {
        return;
    }
    shuttingDown_ = true;
    connect(this, &AppModel::busyChanged, this, &AppModel::finishShutdownWhenIdle);

    scan_->cancelFolderChoice();
    if (cleanup_->receiptPanel()) {
        cleanup_->answerReceiptPanel(false, QUrl());
    }
    scan_->cancelScan();
    cleanup_->cancelCleanup();
    results_->cancelGroupSelection();
    results_->cancelResultsLoading();
    insight_->cancelSecurityAudit();
    insight_->cancelSignatureVerification();
    insight_->cancelDependencyAudit();

    // Queued, so that a caller who connects to the signal after this call still hears it.
    QMetaObject::invokeMethod(this, &AppModel::finishShutdownWhenIdle, Qt::QueuedConnection);
    // A worker blocked in the kernel never reaches its next checkpoint: it is left behind. Its
    // callbacks find the model gone, and what it announced is in the journal already.
    QTimer::singleShot(shutdownGrace_, this, &AppModel::announceShutdown);
}

void AppModel::finishShutdownWhenIdle() {
    if (!shuttingDown_ || shutdownAnnounced_ || workRunning()) {
        return;
    }
    announceShutdown();
}

void AppModel::announceShutdown() {
    if (!shuttingDown_ || shutdownAnnounced_) {
        return;
    }
    shutdownAnnounced_ = true;
    emit shutdownFinished();
}

} // namespace brivane::app
