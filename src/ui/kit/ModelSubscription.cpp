/*
 * Ties callbacks to one application model at a time and cuts them when another takes its place.
 * The longer bind goes through the shorter one, which drops the old connections, then connects
 * each listed signal.
 */
#include "ui/kit/ModelSubscription.h"

#include "app/AppModel.h"

namespace brivane::ui {

namespace {

// The object that sends a signal of type `void (Sender::*)()`: the model itself or one of its areas.
app::AppModel* senderOf(app::AppModel& model, void (app::AppModel::*)()) {
    return &model;
}
app::ScanArea* senderOf(app::AppModel& model, void (app::ScanArea::*)()) {
    return model.scan();
}
app::SettingsArea* senderOf(app::AppModel& model, void (app::SettingsArea::*)()) {
    return model.settings();
}
app::InsightArea* senderOf(app::AppModel& model, void (app::InsightArea::*)()) {
    return model.insight();
}
app::CleanupArea* senderOf(app::AppModel& model, void (app::CleanupArea::*)()) {
    return model.cleanup();
}
app::ResultsArea* senderOf(app::AppModel& model, void (app::ResultsArea::*)()) {
    return model.results();
}

} // namespace

bool ModelSubscription::bind(QObject* model) {
    auto* appModel = qobject_cast<app::AppModel*>(model);
    // A non-null object of another type casts to null, so it unbinds a live model but returns
    // false when none is bound.
    if (appModel == model_.data()) {
        return false;
    }
    drop();
    model_ = appModel;
    return true;
}

bool ModelSubscription::bind(QObject* receiver, QObject* model, const std::vector<Signal>& changes,
                             const std::function<void()>& reload) {
    if (!bind(model)) {
        return false;
    }
    if (model_ != nullptr) {
        for (const Signal& signal : changes) {
            // The pointer type held picks the senderOf overload: a ScanArea signal connects to
            // model.scan(). Nothing calls reload here, so the first load is left to the caller.
            std::visit([&](auto change) { connect(senderOf(*model_, change), change, receiver, reload); },
                       signal);
        }
    }
    return true;
}

app::AppModel* ModelSubscription::get() const {
    return model_.data();
}

void ModelSubscription::drop() {
    for (const auto& connection : connections_) {
        // Does nothing for a sender already destroyed.
        QObject::disconnect(connection);
    }
    connections_.clear();
}

} // namespace brivane::ui
