#pragma once

#include "core/Models.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brivane {

// One application of the logged-in user that is running now.
struct RunningApplication {
    // The application's identifier (a Flatpak application ID or the desktop file's ID), when known.
    std::optional<std::string> bundleIdentifier;
    // The name the desktop shows for it, when known.
    std::optional<std::string> localizedName;
    // The executable's path, when it could be read.
    std::optional<std::string> executablePath;

    bool operator==(const RunningApplication&) const = default;
};

// The running applications of the user, in a stable order.
class RunningApplicationsListing {
public:
    virtual ~RunningApplicationsListing() = default;
    virtual std::vector<RunningApplication> runningApplications() = 0;
};

// Whether the application or tool related to a file's rule is running.
class ProcessActivityChecking {
public:
    virtual ~ProcessActivityChecking() = default;

    // False when a related process runs or the process list could not be read; true otherwise (or
    // when the record's rule has no related processes). Never throws.
    virtual bool isInactive(const FileRecord& record, const std::stop_token& stop) = 0;
};

} // namespace brivane
