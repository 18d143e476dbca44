#pragma once

#include "ui/kit/ModelSubscription.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <cstdint>

namespace brivane::app {
class AppModel;
}

namespace brivane::ui {

// The live resource figures of a view: while `active`, it asks the model for one sample (with the
// process list when `includeProcesses`), waits `interval` milliseconds after that sample has come
// back, and asks again. The first sample is taken as soon as it becomes active. Turning it off, or
// destroying it with its view, ends the wait at once and takes no further sample; a sample already
// asked for still lands in the model, which every view reads.
//
// The performance page and the tray popup each hold one; both write the model's one snapshot.
class ResourceSampler : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool includeProcesses MEMBER includeProcesses_ NOTIFY includeProcessesChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(int samplesTaken READ samplesTaken NOTIFY samplesTakenChanged)

public:
    static constexpr int defaultInterval = 5000;

    explicit ResourceSampler(QObject* parent = nullptr);
    ~ResourceSampler() override;

    QObject* model() const;
    void setModel(QObject* model);
    int interval() const { return interval_; }
    void setInterval(int milliseconds);
    bool active() const { return active_; }
    void setActive(bool active);
    // Samples that this sampler asked for and that have come back.
    int samplesTaken() const { return samplesTaken_; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void modelChanged();
    void includeProcessesChanged();
    void intervalChanged();
    void activeChanged();
    void samplesTakenChanged();

private:
    void restart();
    void stop();
    QCoro::Task<> sample(std::uint64_t run);

    ModelSubscription model_;
    bool includeProcesses_ = false;
    int interval_ = defaultInterval;
    bool active_ = true;
    bool complete_ = false;
    int samplesTaken_ = 0;
    std::uint64_t run_ = 0;
    bool sampling_ = false;
    QTimer wait_;
};

} // namespace brivane::ui
