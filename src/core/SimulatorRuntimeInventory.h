#pragma once

#include <cstdint>
#include <string>

namespace brivane {

// One installed simulator runtime as the developer tools report it; identified by `id`.
struct SimulatorRuntimeStorage {
    // The runtime's identifier, a UUID exactly as the developer tools print it.
    std::string id;
    std::string version;
    std::string build;
    // A short platform name ("iphonesimulator"), or "Simulator" when none is given.
    std::string platform;
    // The size in bytes the developer tools report.
    std::int64_t reportedBytes = 0;

    bool operator==(const SimulatorRuntimeStorage&) const = default;
};

} // namespace brivane
