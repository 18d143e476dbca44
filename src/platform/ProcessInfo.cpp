/*
 * Reads processor count, power profile and thermal level from the kernel, with no state kept
 * beyond the sysfs root, so calls are independent of each other. The sysfs values pass through one
 * capped, trimmed file read, and a value that cannot be read or parsed becomes an empty optional.
 * Thermal data flows from the zone folders through each zone's trip points to a maximum over the
 * zones. The processor count asks the scheduler first and has a fallback of its own.
 */
#include "platform/ProcessInfo.h"

#include "platform/SmallFile.h"
#include "platform/TextFields.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace brivane::platform {
namespace {

// The content of a small sysfs file without surrounding white space, or nothing when it cannot be
// read.
std::optional<std::string> readTrimmedFile(const std::string& path) {
    // No reading of this kind is longer than a page.
    SmallFile file = readSmallFile(path, {.limit = 4096});
    if (!file) {
        return std::nullopt;
    }
    return std::string(trimmed(file.content, " \t\r\n"));
}

// The whole trimmed text must be one decimal number: "45000" gives 45000, while "45 C" leaves
// characters over and gives nothing, as does a value too large for long long.
std::optional<long long> readInteger(const std::string& path) {
    auto text = readTrimmedFile(path);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    long long value = 0;
    const char* end = text->data() + text->size();
    auto [next, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || next != end) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> thermalZones(const std::string& folder) {
    std::vector<std::string> zones;
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return zones;
    }
    DIR* stream = ::fdopendir(descriptor);
    // Only a successful fdopendir takes over the descriptor, which closedir then closes; after a
    // failure it still has to be closed here.
    if (stream == nullptr) {
        ::close(descriptor);
        return zones;
    }
    while (const dirent* entry = ::readdir(stream)) {
        std::string_view name(entry->d_name);
        if (name.starts_with("thermal_zone")) {
            zones.emplace_back(name);
        }
    }
    ::closedir(stream);
    return zones;
}

ThermalState levelOfTrip(std::string_view type) {
    if (type == "critical" || type == "hot") {
        return ThermalState::critical;
    }
    if (type == "passive") {
        return ThermalState::serious;
    }
    if (type == "active") {
        return ThermalState::fair;
    }
    return ThermalState::nominal;
}

// The state of one zone, or nothing when it gives no reading (disabled, no temperature).
std::optional<ThermalState> zoneState(const std::string& zone) {
    // A zone without a readable mode file is treated as enabled.
    if (auto mode = readTrimmedFile(zone + "/mode"); mode && *mode == "disabled") {
        return std::nullopt;
    }
    auto temperature = readInteger(zone + "/temp");
    if (!temperature) {
        return std::nullopt;
    }
    // The highest trip reached wins, whatever the order of the trips. At 85000 with a passive trip
    // at 80000 and a critical one at 100000, only the first is reached and the zone is serious.
    ThermalState state = ThermalState::nominal;
    // Trip points are numbered from 0 without gaps.
    for (int trip = 0;; ++trip) {
        const std::string prefix = zone + "/trip_point_" + std::to_string(trip);
        auto type = readTrimmedFile(prefix + "_type");
        if (!type) {
            break;
        }
        auto limit = readInteger(prefix + "_temp");
        // A trip point at or below 0 millidegrees is one that the driver left unset.
        if (!limit || *limit <= 0 || *temperature < *limit) {
            continue;
        }
        state = std::max(state, levelOfTrip(*type));
    }
    return state;
}

} // namespace

SystemProcessInfo::SystemProcessInfo(std::string sysfsRoot) : sysfsRoot_(std::move(sysfsRoot)) {}

// Tries masks for 1024, 2048 and so on up to 1048576 CPUs. Any error but EINVAL ends the search,
// since a larger mask would not cure it.
int SystemProcessInfo::activeProcessorCount() const {
    // The mask grows until the kernel's CPU count fits (EINVAL means too small).
    for (std::size_t cpus = 1024; cpus <= (1u << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) {
            break;
        }
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (::sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return std::max(count, 1);
        }
        // Saved before the mask is freed, because cleanup calls may overwrite errno.
        const int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) {
            break;
        }
    }
    // The fallback counts the online processors of the machine, without regard to the affinity
    // mask.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool SystemProcessInfo::isLowPowerModeEnabled() const {
    auto profile = readTrimmedFile(sysfsRoot_ + "/firmware/acpi/platform_profile");
    return profile && *profile == "low-power";
}

ThermalState SystemProcessInfo::thermalState() const {
    return thermalReading().value_or(ThermalState::nominal);
}

std::optional<ThermalState> SystemProcessInfo::thermalReading() const {
    const std::string folder = sysfsRoot_ + "/class/thermal";
    std::optional<ThermalState> state;
    for (const auto& zone : thermalZones(folder)) {
        if (const auto reading = zoneState(folder + "/" + zone)) {
            // The first reading is compared with nominal, the lowest level, so it is taken over
            // unchanged. The state becomes present even for a nominal zone, which keeps "cool"
            // apart from "no sensor answered".
            state = std::max(state.value_or(ThermalState::nominal), *reading);
        }
    }
    return state;
}

} // namespace brivane::platform
