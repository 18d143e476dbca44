/*
 * Settles the hash worker limit once, at construction, testing the strictest conditions first.
 */
#include "core/rules/WorkloadPolicy.h"

#include <algorithm>

namespace brivane {

WorkloadPolicy::WorkloadPolicy(int processors, bool lowPower, platform::ThermalState thermal) {
    using platform::ThermalState;
    // Catching counts below 2 here keeps the halving below from giving 0; 3 processors give 1.
    if (lowPower || thermal == ThermalState::serious || thermal == ThermalState::critical || processors < 2) {
        maximumHashWorkers = 1;
    } else if (thermal == ThermalState::fair) {
        maximumHashWorkers = std::min(processors / 2, 2);
    } else {
        maximumHashWorkers = std::min(processors / 2, 4);
    }
}

} // namespace brivane
