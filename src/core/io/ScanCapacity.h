#pragma once

#include "platform/FileSystemStats.h"
#include "platform/FileUrl.h"

#include <cstdint>
#include <functional>
#include <string>

namespace brivane {

// Whether the volume that holds a scan's index file still has room for the index to grow.
class ScanCapacityChecking {
public:
    virtual ~ScanCapacityChecking() = default;
    // True when the scan may go on.
    virtual bool canContinue(const platform::FileUrl& indexURL) = 0;
};

class SystemScanCapacityChecker : public ScanCapacityChecking {
public:
    // The least free space ever required.
    static constexpr std::int64_t minimumFreeBytes = 67'108'864;
    // From this allocated index size on, a third of the index size is required instead.
    static constexpr std::int64_t proportionalFromBytes = 201'326'592;

    using StatsReader = std::function<platform::FileSystemStats(const std::string& path)>;

    SystemScanCapacityChecker();
    // Reads the file-system figures through `readStats` (tests inject figures here).
    explicit SystemScanCapacityChecker(StatsReader readStats);

    // statvfs of the index's folder (failing: BrivaneError::unavailable), then an lstat of the index
    // file (failing: its std::system_error); true when the free space reaches the requirement.
    bool canContinue(const platform::FileUrl& indexURL) override;

    // The free space an index of `allocatedBytes` needs: 64 MiB below 192 MiB, a third from there on.
    static std::int64_t requiredFreeBytes(std::int64_t allocatedBytes) noexcept;

private:
    StatsReader readStats_;
};

} // namespace brivane
