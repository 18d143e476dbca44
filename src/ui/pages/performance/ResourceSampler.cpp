/*
 * Runs a sampling loop for a view: sample() awaits one reading by the model, then starts a
 * single-shot timer whose timeout calls sample() again. A new model, a change of activity and the
 * end of QML construction go through restart(), which ends the wait and samples at once if all
 * conditions hold.
 */
#include "ui/pages/performance/ResourceSampler.h"

#include "app/AppModel.h"

#include <algorithm>

namespace brivane::ui {

ResourceSampler::ResourceSampler(QObject* parent) : QObject(parent) {
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, [this] { sample(run_); });
}

ResourceSampler::~ResourceSampler() {
    stop();
}

QObject* ResourceSampler::model() const {
    return model_.get();
}

void ResourceSampler::setModel(QObject* model) {
    if (!model_.bind(model)) {
        return;
    }
    emit modelChanged();
    restart();
}

void ResourceSampler::setInterval(int milliseconds) {
    milliseconds = std::max(milliseconds, 0);
    if (milliseconds == interval_) {
        return;
    }
    // A wait already running keeps its old length; the new one counts from the next wait.
    interval_ = milliseconds;
    emit intervalChanged();
}

void ResourceSampler::setActive(bool active) {
    if (active == active_) {
        return;
    }
    active_ = active;
    emit activeChanged();
    restart();
}

void ResourceSampler::componentComplete() {
    complete_ = true;
    restart();
}

void ResourceSampler::stop() {
    ++run_;
    wait_.stop();
}

void ResourceSampler::restart() {
    stop();
    if (complete_ && active_ && model_) {
        sample(run_);
    }
}

QCoro::Task<> ResourceSampler::sample(std::uint64_t run) {
    QPointer<ResourceSampler> self(this);
    QPointer<app::AppModel> model = model_.get();
    if (!model || run != run_) {
        co_return;
    }
    // At most one sample of this sampler in flight: a restart while one runs waits for it, and the
    // loop goes on from its end.
    if (sampling_) {
        co_return;
    }
    sampling_ = true;
    QCoro::Task<> sampling = model->insight()->sampleResources(includeProcesses_);
    co_await sampling;
    // The view may have gone during the wait, and its members with it.
    if (!self) {
        co_return;
    }
    sampling_ = false;
    ++samplesTaken_;
    emit samplesTakenChanged();
    // Tested again because the model or the activity may have changed while the sample ran.
    if (complete_ && active_ && model_) {
        wait_.start(interval_);
    }
}

} // namespace brivane::ui
