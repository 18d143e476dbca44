#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <variant>
#include <vector>

namespace brivane::app {
class AppModel;
class ResultsArea;
class ScanArea;
class SettingsArea;
class InsightArea;
class CleanupArea;
} // namespace brivane::app

namespace brivane::ui {

// The model a presenter reads, and the connections made for it. Binding another model (or none) drops
// every connection made for the previous one, so that a presenter never hears a model it let go.
class ModelSubscription {
public:
    // A change signal of the model or of one of its areas.
    using Signal = std::variant<void (app::AppModel::*)(), void (app::ScanArea::*)(),
                                void (app::SettingsArea::*)(), void (app::InsightArea::*)(),
                                void (app::CleanupArea::*)(), void (app::ResultsArea::*)()>;
    ModelSubscription() = default;
    ModelSubscription(const ModelSubscription&) = delete;
    ModelSubscription& operator=(const ModelSubscription&) = delete;
    ~ModelSubscription() { drop(); }

    // Binds `model` (nothing when it is no AppModel). False when it is the one already bound: then
    // nothing changes.
    bool bind(QObject* model);
    // Binds `model` with `reload` called on `receiver` whenever one of `changes` fires.
    bool bind(QObject* receiver, QObject* model, const std::vector<Signal>& changes,
              const std::function<void()>& reload);
    // Connects `signal` of `sender` (the bound model or one of its parts) to `slot`, for as long as
    // the model stays bound.
    template <class Sender, class SignalOf, class Slot>
    void connect(const Sender* sender, SignalOf signal, const QObject* receiver, Slot&& slot) {
        connections_.push_back(QObject::connect(sender, signal, receiver, std::forward<Slot>(slot)));
    }

    app::AppModel* get() const;
    app::AppModel* operator->() const { return get(); }
    app::AppModel& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    void drop();
    QPointer<app::AppModel> model_;
    std::vector<QMetaObject::Connection> connections_;
};

} // namespace brivane::ui
