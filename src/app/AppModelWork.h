#pragma once

// How the model's operations run blocking core calls off the GUI thread: the call runs on a worker
// thread, and the awaiting coroutine resumes on the GUI thread with its value or the failure it threw.
// Exceptions never cross the thread boundary as such; they travel as an exception_ptr.
//
// g++ 12 mishandles temporaries with destructors inside an awaited expression (a lambda's captures
// can be destroyed twice), so callers keep the awaitable in a named local and await that.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace brivane::app {

class AppModel;

// The value of a call made on a worker, or the failure it threw.
template <class T> struct WorkOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// Awaits a worker's future. The coroutine always suspends and resumes from the GUI thread's event
// loop, also when the work finished before it was awaited, so an operation's results never land
// inside the call that started it.
template <class T> class WorkAwaiter {
public:
    explicit WorkAwaiter(QFuture<T> future) : future_(std::move(future)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) {
        auto* watcher = new QFutureWatcher<T>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, coroutine] {
            watcher->deleteLater();
            coroutine.resume();
        });
        watcher->setFuture(future_);
    }
    T await_resume() { return future_.result(); }

private:
    QFuture<T> future_;
};

// Runs `work` on a thread of `pool`; awaiting the result gives its outcome (std::monostate for work
// that returns nothing), never an exception.
template <class Work> auto onWorker(QThreadPool* pool, Work work) {
    using Result = std::invoke_result_t<Work&>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    return WorkAwaiter<WorkOutcome<Value>>(QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        WorkOutcome<Value> outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }));
}

template <class Work> auto onWorker(Work work) {
    return onWorker(QThreadPool::globalInstance(), std::move(work));
}

bool isCancellation(const std::exception_ptr& error);
// The text the user is shown for a failure: the error's own description, or the model's general
// error text for anything that is not a std::exception.
std::string describeFailure(const std::exception_ptr& error, const AppModel& model);

} // namespace brivane::app
