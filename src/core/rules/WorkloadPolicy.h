#pragma once

#include "platform/ProcessInfo.h"

namespace brivane {

// How many file hashes the duplicate detector may run at once, from the machine's current readings:
// one on a battery-saving or hot machine, otherwise half the processors, at most 2 when the machine is
// warm and at most 4 otherwise. Reads nothing itself; its user passes fresh readings each time.
struct WorkloadPolicy {
    // Always between 1 and 4.
    int maximumHashWorkers = 1;

    // A thermal value outside the four levels counts as nominal.
    WorkloadPolicy(int processors, bool lowPower, platform::ThermalState thermal);

    bool operator==(const WorkloadPolicy&) const = default;
};

} // namespace brivane
