/*
 * Sorts a failure caught on a worker by rethrowing its exception_ptr and letting the catch clauses
 * tell its type, since the pointer itself does not reveal it.
 */
#include "app/AppModelWork.h"

#include "app/AppModel.h"
#include "core/records/BrivaneError.h"
#include "platform/Cancellation.h"

namespace brivane::app {

bool isCancellation(const std::exception_ptr& error) {
    try {
        // Rethrowing a null pointer is undefined, so `error` must be set.
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string describeFailure(const std::exception_ptr& error, const AppModel& model) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return localizedDescription(failure);
    } catch (...) {
        return model.text("error");
    }
}

} // namespace brivane::app
