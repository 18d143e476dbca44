/*
 * Checks thermal state, low-power mode and processor count as SystemProcessInfo reports them. For
 * the first two, each case writes a small imitation of the sysfs tree into a temporary folder and
 * passes its root in, so the machine's own sensors and profile do not matter. The processor count
 * is compared with the real affinity mask, once as it stands and once in a child process confined
 * to a single processor.
 */
#include "platform/ProcessInfo.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <optional>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace brivane::platform {
namespace {

// Both values are written to the files as text. Temperatures are in thousandths of a degree
// Celsius, as in sysfs, so "60000" is 60 degrees.
struct Trip {
    const char* type;
    const char* temperature;
};

// The temperature is text rather than a number so that a case can also write something unparsable,
// such as "warm".
struct Zone {
    const char* temperature; // nullptr: no temp file
    std::vector<Trip> trips;
    // When null, no mode file is written, and the zone still counts as enabled.
    const char* mode = nullptr;
};

// Lays out one zone as sysfs does, one value per file with a newline at the end, which the reader
// has to cope with. A null temperature or mode leaves that file out.
void writeZone(test::TempTree& tree, int index, const Zone& zone) {
    const std::string folder = "class/thermal/thermal_zone" + std::to_string(index);
    tree.folder(folder);
    if (zone.temperature) {
        tree.file(folder + "/temp", std::string(zone.temperature) + "\n");
    }
    if (zone.mode) {
        tree.file(folder + "/mode", std::string(zone.mode) + "\n");
    }
    // The shared index in the two file names is what ties a trip point's type to its temperature.
    for (std::size_t i = 0; i < zone.trips.size(); ++i) {
        const std::string prefix = folder + "/trip_point_" + std::to_string(i);
        tree.file(prefix + "_type", std::string(zone.trips[i].type) + "\n");
        tree.file(prefix + "_temp", std::string(zone.trips[i].temperature) + "\n");
    }
}

// Reaching active gives fair, passive gives serious, and hot and critical both give critical.
// Equality is enough: 60000 against the active point of 60000 is already fair.
const std::vector<Trip> laptopTrips = {
    {"active", "60000"}, {"passive", "85000"}, {"hot", "95000"}, {"critical", "105000"}};

TEST(ProcessInfo, ThermalStateHoldsEachZoneAgainstItsTripPoints) {
    struct Case {
        const char* name;
        std::vector<Zone> zones;
        ThermalState expected;
        // The reading the performance page shows: nothing when no zone gave a temperature.
        std::optional<ThermalState> reading;
    };
    using enum ThermalState;
    // The highest trip point reached decides: 86000 is past passive at 85000 but below hot at
    // 95000, hence serious. In the unset case, 1000 lies above both 0 and -273200, so counting
    // those points would wrongly give critical.
    const std::vector<Case> cases = {
        {"an empty thermal folder", {}, nominal, std::nullopt},
        {"below every trip point", {{"45000", laptopTrips}}, nominal, nominal},
        {"fans on", {{"60000", laptopTrips}}, fair, fair},
        {"throttling", {{"86000", laptopTrips}}, serious, serious},
        {"hot", {{"95500", laptopTrips}}, critical, critical},
        {"beyond critical", {{"110000", laptopTrips}}, critical, critical},
        {"a zone without trip points", {{"99000", {}}}, nominal, nominal},
        {"the hottest zone decides", {{"30000", laptopTrips}, {"90000", laptopTrips}}, serious, serious},
        {"an unreadable temperature is ignored",
         {{nullptr, laptopTrips}, {"61000", laptopTrips}},
         fair,
         fair},
        {"only unreadable temperatures", {{nullptr, laptopTrips}}, nominal, std::nullopt},
        {"garbage is ignored", {{"warm", laptopTrips}}, nominal, std::nullopt},
        {"a disabled zone is ignored", {{"120000", laptopTrips, "disabled"}}, nominal, std::nullopt},
        {"an unset trip point is ignored",
         {{"1000", {{"critical", "0"}, {"passive", "-273200"}}}},
         nominal,
         nominal},
        {"an unknown trip type is ignored", {{"90000", {{"user_defined", "10000"}}}}, nominal, nominal},
    };
    for (const auto& c : cases) {
        // A new tree for each case keeps the zones of one case out of the next.
        test::TempTree tree;
        for (std::size_t i = 0; i < c.zones.size(); ++i) {
            writeZone(tree, static_cast<int>(i), c.zones[i]);
        }
        tree.folder("class/thermal/cooling_device0"); // not a zone
        // The two calls differ when no zone gives a usable temperature: the state falls back to
        // nominal, while the reading stays empty.
        EXPECT_EQ(SystemProcessInfo(tree.root()).thermalState(), c.expected) << c.name;
        EXPECT_EQ(SystemProcessInfo(tree.root()).thermalReading(), c.reading) << c.name;
    }
    // Without a thermal folder at all there is no reading either.
    test::TempTree bare;
    EXPECT_EQ(SystemProcessInfo(bare.root()).thermalReading(), std::nullopt);
}

TEST(ProcessInfo, LowPowerModeIsTheLowPowerPlatformProfile) {
    struct Case {
        const char* profile; // nullptr: no profile file
        bool expected;
    };
    for (const Case& c : {Case{"low-power", true}, Case{"balanced", false}, Case{"performance", false},
                          Case{"quiet", false}, Case{nullptr, false}}) {
        test::TempTree tree;
        if (c.profile) {
            // The profile has to match despite the newline at the end of the file.
            tree.file("firmware/acpi/platform_profile", std::string(c.profile) + "\n");
        }
        EXPECT_EQ(SystemProcessInfo(tree.root()).isLowPowerModeEnabled(), c.expected)
            << (c.profile ? c.profile : "missing");
    }
}

TEST(ProcessInfo, ProcessorCountIsTheAffinityMask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask may hold fewer processors than the machine has, so the expected count is taken from
    // it and not from the hardware.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(SystemProcessInfo().activeProcessorCount(), CPU_COUNT(&set));
}

TEST(ProcessInfo, ProcessConfinedToOneProcessorCountsOne) {
    // The statement runs in a child process, so the narrowed affinity does not carry over to later
    // tests.
    EXPECT_EXIT(
        {
            cpu_set_t set;
            CPU_ZERO(&set);
            ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
            int first = 0;
            while (!CPU_ISSET(first, &set)) {
                // Processor 0 may lie outside the allowed set, so the first permitted one is
                // looked up instead of assumed.
                ++first;
            }
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) {
                // Code 2 tells a refused affinity change from a wrong count, which exits with 1.
                // Either one fails the expectation.
                std::_Exit(2);
            }
            std::_Exit(SystemProcessInfo().activeProcessorCount() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace brivane::platform
