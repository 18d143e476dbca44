/*
 * Holds the throwing and sleeping steps that the header's inline checkpoint loop calls.
 */
#include "core/io/ScanControl.h"

#include "platform/Cancellation.h"

namespace brivane {

void ScanControl::throwCancelled() {
    throw platform::CancellationError();
}

void ScanControl::waitWhilePaused(const std::stop_token& stop) {
    platform::sleepFor(pausePollInterval, stop);
}

} // namespace brivane
