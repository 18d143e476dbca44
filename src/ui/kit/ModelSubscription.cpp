#include "ui/kit/ModelSubscription.h"

#include "app/AppModel.h"

namespace brivane::ui {

bool ModelSubscription::bind(QObject* model) {
    auto* appModel = qobject_cast<app::AppModel*>(model);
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
            if (const auto* own = std::get_if<void (app::AppModel::*)()>(&signal)) {
                connect(model_.data(), *own, receiver, reload);
            } else {
                connect(model_->results(), std::get<void (app::ResultsArea::*)()>(signal), receiver, reload);
            }
        }
    }
    return true;
}

app::AppModel* ModelSubscription::get() const {
    return model_.data();
}

void ModelSubscription::drop() {
    for (const auto& connection : connections_) {
        QObject::disconnect(connection);
    }
    connections_.clear();
}

} // namespace brivane::ui
