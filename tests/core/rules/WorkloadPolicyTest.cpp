/*
 * Checks how many hash workers the workload policy allows for a processor count, a low power flag
 * and a thermal state, using one table of cases.
 */
#include "core/rules/WorkloadPolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace brivane {
namespace {

using platform::ThermalState;

TEST(WorkloadPolicy, HashWorkersFollowProcessorsPowerAndHeat) {
    struct Case {
        int processors;
        bool lowPower;
        ThermalState thermal;
        int expected;
    };
    // Values outside the enumerators are expected to act like nominal heat: 16 processors give 4
    // workers and 6 give 3.
    const auto outOfRange = static_cast<ThermalState>(7);
    const auto negative = static_cast<ThermalState>(-1);
    // At nominal heat the count is half the processors, rounded down and kept between 1 and 4: 7
    // gives 3, 64 gives 4, and -3 still gives 1. Fair heat lowers the upper end to 2. Serious or
    // critical heat, or low power, leaves one worker.
    const std::vector<Case> cases = {
        {-3, false, ThermalState::nominal, 1},
        {0, false, ThermalState::nominal, 1},
        {1, false, ThermalState::nominal, 1},
        {2, false, ThermalState::nominal, 1},
        {3, false, ThermalState::nominal, 1},
        {4, false, ThermalState::nominal, 2},
        {5, false, ThermalState::nominal, 2},
        {6, false, ThermalState::nominal, 3},
        {7, false, ThermalState::nominal, 3},
        {8, false, ThermalState::nominal, 4},
        {9, false, ThermalState::nominal, 4},
        {64, false, ThermalState::nominal, 4},
        {4, false, ThermalState::fair, 2},
        {6, false, ThermalState::fair, 2},
        {9, false, ThermalState::fair, 2},
        {3, false, ThermalState::fair, 1},
        {16, false, ThermalState::serious, 1},
        {16, false, ThermalState::critical, 1},
        {16, true, ThermalState::nominal, 1},
        {16, true, ThermalState::fair, 1},
        {16, false, outOfRange, 4},
        {6, false, negative, 3},
        {1, false, ThermalState::fair, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkloadPolicy(c.processors, c.lowPower, c.thermal).maximumHashWorkers, c.expected)
            << c.processors << " processors, low power " << c.lowPower << ", thermal "
            << static_cast<int>(c.thermal);
    }
}

} // namespace
} // namespace brivane
