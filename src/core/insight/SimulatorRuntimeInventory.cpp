/*
 * Runs a listing tool as a child process, captures the JSON it prints and turns it into rows
 * sorted by size. The shorter load supplies the default tool and arguments; the longer one waits
 * on the timed runner, then hands the captured text to parse on the calling thread. parse starts
 * no process, so a listing can be given to it directly. No state is kept between calls.
 */
#include "core/insight/SimulatorRuntimeInventory.h"

#include "core/io/TimedFileRead.h"
#include "core/records/BrivaneError.h"
#include "core/records/Json.h"
#include "platform/Dispatch.h"
#include "platform/Process.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace brivane {
namespace {

// The text form of a UUID: 8-4-4-4-12 hexadecimal digits of either case.
bool isUuidText(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at indices 8, 13, 18 and 23; the last
        // group fills 24 to 35.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Keeps the last non-empty piece while walking the full stops, so "a.b." gives "b", while "..." or
// an absent identifier falls back to "Simulator".
std::string platformName(const std::optional<std::string>& identifier) {
    if (identifier) {
        std::string_view rest(*identifier);
        std::string_view last;
        while (true) {
            const std::size_t dot = rest.find('.');
            const std::string_view piece = rest.substr(0, dot);
            if (!piece.empty()) {
                last = piece;
            }
            // Tested only after the piece was taken: with no full stop left, substr has already
            // returned the whole remainder.
            if (dot == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(dot + 1);
        }
        if (!last.empty()) {
            return std::string(last);
        }
    }
    return "Simulator";
}

} // namespace

std::vector<SimulatorRuntimeStorage> SimulatorRuntimeInventory::load(const std::stop_token& stop) {
    return load(listingTool, {"simctl", "runtime", "list", "-j"}, stop);
}

std::vector<SimulatorRuntimeStorage>
SimulatorRuntimeInventory::load(const std::string& tool, const std::vector<std::string>& arguments,
                                const std::stop_token& stop) {
    // The job captures copies of the tool and arguments, so it does not depend on the caller's
    // strings while it runs on the pool.
    const std::string listing =
        TimedFileRead::perform(timeout, platform::UtilityPool::shared(), stop, [tool, arguments] {
            platform::Process::Options options;
            options.executable = tool;
            options.arguments = arguments;
            options.standardOutput = platform::Process::Output::pipe;
            options.standardError = platform::Process::Output::discard;
            options.outputLimit = maximumListingBytes;
            options.terminateAfter = terminateAfter;
            // SIGKILL at the deadline: a tool that ignores SIGTERM is reaped then and frees its slot.
            options.killGrace = timeout - terminateAfter;
            platform::Process::Result result = platform::Process::run(options);
            // An overflowed listing is cut off, so it is refused here before parse could see
            // partial JSON.
            if (result.outputOverflowed || !result.exitedWith(0)) {
                throw BrivaneError(BrivaneError::Kind::unavailable);
            }
            // A member of a local is not moved implicitly on return; without std::move up to 4 MiB
            // would be copied.
            return std::move(result.standardOutput);
        });
    return parse(listing);
}

std::vector<SimulatorRuntimeStorage> SimulatorRuntimeInventory::parse(std::string_view listing) {
    const Json document = json::parse(listing);
    json::requireObject(document, "runtimes");
    std::vector<SimulatorRuntimeStorage> rows;
    std::unordered_set<std::string> keptPaths;
    for (const auto& [key, entry] : document.items()) {
        json::requireObject(entry, key);
        // Every field is decoded, so a mistyped one fails the whole listing even in a dropped entry.
        const auto identifier = json::optionalString(entry, "identifier");
        const auto version = json::optionalString(entry, "version");
        const auto build = json::optionalString(entry, "build");
        const auto platformIdentifier = json::optionalString(entry, "platformIdentifier");
        const auto sizeBytes = json::optionalInt<std::int64_t>(entry, "sizeBytes");
        const auto path = json::optionalString(entry, "path");
        // An absent identifier compares unequal to the key, so entries passing this test have
        // every optional dereferenced below. The platform identifier is not required.
        if (!isUuidText(key) || identifier != key || !sizeBytes || *sizeBytes < 1 || !version || !build ||
            !path || keptPaths.count(*path) != 0) {
            continue;
        }
        // Recorded only for kept entries, so a dropped one does not block a later entry with the
        // same path.
        keptPaths.insert(*path);
        rows.push_back(SimulatorRuntimeStorage{*identifier, *version, *build,
                                               platformName(platformIdentifier), *sizeBytes});
    }
    std::sort(rows.begin(), rows.end(),
              [](const SimulatorRuntimeStorage& a, const SimulatorRuntimeStorage& b) {
                  // std::sort is not stable, so equal sizes need the id to give a repeatable
                  // order.
                  if (a.reportedBytes != b.reportedBytes) {
                      return a.reportedBytes > b.reportedBytes;
                  }
                  return a.id < b.id;
              });
    return rows;
}

} // namespace brivane
