#pragma once

#include <optional>
#include <string>

namespace brivane::platform {

// The machine's thermal situation in four levels, ordered by their raw values.
enum class ThermalState : int {
    nominal = 0,
    fair = 1,
    serious = 2,
    critical = 3,
};

// Readings of the machine that decide how much parallel work is reasonable right now. Every call
// reads afresh. Tests replace it with fixed readings.
class ProcessInfoProviding {
public:
    virtual ~ProcessInfoProviding() = default;
    // The processors this process may run on; at least 1.
    virtual int activeProcessorCount() const = 0;
    // Whether the user asked the machine to save energy.
    virtual bool isLowPowerModeEnabled() const = 0;
    virtual ThermalState thermalState() const = 0;
    // The thermal state as a reading of the machine's sensors, or nothing when no sensor gave one.
    // By default the state above, for readings that always have one.
    virtual std::optional<ThermalState> thermalReading() const { return thermalState(); }
};

// The readings of this Linux machine:
// - processors: the CPUs of the process's affinity mask (sched_getaffinity), so a process confined by
//   taskset or a container counts only what it may use;
// - low-power mode: the ACPI platform profile (firmware/acpi/platform_profile) reads "low-power";
// - thermal state: the highest level over the thermal zones (class/thermal/thermal_zone*), each zone's
//   temperature held against its trip points: at or above an "active" trip (fans) is fair, a "passive"
//   trip (the kernel throttles) is serious, a "hot" or "critical" trip is critical.
// A missing or unreadable profile, zone or trip point counts as nominal, so a machine without sensors
// reads as nominal and not energy-saving (what the workload policy needs). The thermal reading, which
// the performance page shows, is nothing when no enabled zone gave a temperature: without sensors
// there is no state to report.
class SystemProcessInfo final : public ProcessInfoProviding {
public:
    // `sysfsRoot` is where sysfs is mounted; tests point it at a fixture tree.
    explicit SystemProcessInfo(std::string sysfsRoot = "/sys");

    int activeProcessorCount() const override;
    bool isLowPowerModeEnabled() const override;
    ThermalState thermalState() const override;
    std::optional<ThermalState> thermalReading() const override;

private:
    std::string sysfsRoot_;
};

} // namespace brivane::platform
