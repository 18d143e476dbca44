#pragma once

#include "core/cleanup/OperationOpenFileValidator.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brivane {

// Which files any process holds, read from the kernel's own tables in /proc, the tables lsof reads:
// every descriptor of every process it may look at (/proc/PID/fdinfo: the mount id and inode of
// each) and every mapped file (/proc/PID/maps: device and inode columns). A descriptor's mount id
// gives its device through /proc/self/mountinfo, or through the process's own mountinfo when it runs
// in another mount namespace (a Flatpak application does). A file is closed when the identity it had
// at analysis (device and inode) is held by nothing.
//
// Nothing here opens, stats or reads the checked files or their file systems, so a dead network mount
// cannot hang a check: only proc files are read. The pass is bounded in time and in entries; one that
// cannot finish, a proc folder that cannot be read, or a kernel whose fdinfo has no inode makes every
// asked file "unchecked". A process that cannot be looked at because it belongs to another user is
// left out, as lsof run by this user leaves it out; one that ends during the pass is no error.
//
// Where a file system reports a device in stat that is not its mount's device (btrfs subvolumes,
// overlay layers), entries of that mount count by inode alone, and so does a file whose device is no
// mount's: such a file may be refused for another file's inode number, never let go while held.
//
// One pass serves every question for half a second, never across a cancellation. Runs under the
// guards' own timed slots.
class ProcOpenFileChecker final : public OpenFileChecking {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t maximumBatch = 32;
    static constexpr std::chrono::milliseconds reuseInterval{500};

    struct Limits {
        // The proc folder (tests point it at a fake or missing one).
        std::string procRoot = "/proc";
        // The whole timed call, and the time after which a pass gives up.
        std::chrono::steady_clock::duration deadline = std::chrono::seconds(4);
        std::chrono::steady_clock::duration passBudget = std::chrono::seconds(3);
        // Descriptors and mappings looked at, at most.
        std::size_t maximumEntries = 4'000'000;
    };

    // What one pass found.
    struct Snapshot;

    ProcOpenFileChecker();
    explicit ProcOpenFileChecker(Limits limits, Clock clock = nullptr);
    ~ProcOpenFileChecker() override;

    // A URL alone carries no identity, and this checker never looks a path up: it is never known closed.
    bool isClosed(const platform::FileUrl& url, const std::stop_token& stop) override;
    std::optional<std::set<platform::FileUrl>> closedURLs(const std::vector<platform::FileUrl>& urls,
                                                          const std::stop_token& stop) override;
    // Each file closed or open by its analysed identity; every file unchecked when no pass could be
    // made, and for 0 or more than 32 questions. A question without an inode (0) is unchecked.
    std::optional<OpenFileStates> states(const std::vector<OpenFileQuestion>& questions,
                                         const std::stop_token& stop) override;
    OpenFileState state(const OpenFileQuestion& question, const std::stop_token& stop) override;

    // Whether the proc folder can stand in for lsof here: it is mounted and its fdinfo names inodes.
    static bool available(const std::string& procRoot = "/proc");

    // One pass over a proc folder. Throws when it cannot be made (BrivaneError::limit once a bound is
    // reached, std::system_error for a proc folder that cannot be read).
    static std::shared_ptr<const Snapshot> pass(const Limits& limits);
    // Whether the snapshot holds the file of this identity.
    static bool holds(const Snapshot& snapshot, std::int32_t device, std::uint64_t inode);

private:
    std::shared_ptr<const Snapshot> snapshot(const std::stop_token& stop);

    Limits limits_;
    Clock clock_;
    std::mutex mutex_;
    std::shared_ptr<const Snapshot> last_;
    std::chrono::steady_clock::time_point taken_{};
    std::stop_token takenUnder_;
};

} // namespace brivane
