#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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

// The installed simulator runtimes with the sizes the developer tools report, largest first. Read
// only: nothing here deletes, moves or measures a runtime.
struct SimulatorRuntimeInventory {
    static constexpr const char* listingTool = "/usr/bin/xcrun";
    static constexpr std::chrono::seconds terminateAfter{10};
    static constexpr std::chrono::seconds timeout{12};
    // The largest listing accepted.
    static constexpr std::size_t maximumListingBytes = 4'194'304;

    // Runs "xcrun simctl runtime list -j" and returns the parsed rows. The tool runs with this
    // process's environment unchanged, standard error discarded, through the timed blocking runner on
    // the utility pool with a 12-second deadline; it is asked to terminate 10 seconds after its launch
    // and killed and reaped at the deadline. Throws the launch error unchanged (the developer tools
    // are missing on Linux, so this is what a Linux machine answers), BrivaneError::unavailable for a
    // non-zero exit status or a listing above 4,194,304 bytes (reading stops there), readTimeout,
    // limit, CancellationError, or the DecodingError of `parse`.
    static std::vector<SimulatorRuntimeStorage> load(const std::stop_token& stop = {});
    // The same with another listing tool and its arguments.
    static std::vector<SimulatorRuntimeStorage>
    load(const std::string& tool, const std::vector<std::string>& arguments, const std::stop_token& stop);

    // The rows of a listing: one JSON object from runtime identifiers to entries with the optional
    // fields "identifier", "version", "build", "platformIdentifier" (texts), "sizeBytes" (a 64-bit
    // integer) and "path" (text); other keys are ignored, null counts as absent. A field of another
    // type, an entry that is not an object, or a document that is not an object throws DecodingError.
    // An entry is kept when its key is a UUID, its identifier equals the key exactly, its size is at
    // least 1, it has a version, a build and a path, and no entry kept before has the same path (in
    // the listing's order). The platform is the last non-empty piece of the platform identifier split
    // at full stops, else "Simulator". Sorted by size descending, equal sizes by id ascending.
    static std::vector<SimulatorRuntimeStorage> parse(std::string_view listing);
};

} // namespace brivane
