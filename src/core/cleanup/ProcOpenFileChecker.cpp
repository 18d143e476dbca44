/*
 * Finds out which files are held open by walking /proc once and comparing device and inode
 * numbers, without looking up the asked paths. `states` uses the last snapshot while it is fresh,
 * or else has `pass` build one on the timed runner. A pass reads the mount table first, then each
 * process's descriptors and mappings, and sorts what it gathered so that `holds` can search it.
 * The mutex taken in `states` guards the kept snapshot and its age. Where the numbers leave doubt
 * a file counts as open, and a pass that throws leaves the asked files unchecked.
 */
#include "core/cleanup/ProcOpenFileChecker.h"

#include "core/io/TimedFileRead.h"
#include "core/records/BrivaneError.h"
#include "platform/Dispatch.h"
#include "platform/FileDescriptor.h"
#include "platform/SystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace brivane {

// Devices are compared as the record keeps them: st_dev cut to its low 32 bits.
struct ProcOpenFileChecker::Snapshot {
    // (device, inode) of every held file whose mount reports its own device in stat.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> exact;
    // Inodes held on mounts whose files may report another device, and on mounts not identified.
    std::vector<std::uint64_t> loose;
    // Every inode held, for a file whose device is no mount's.
    std::vector<std::uint64_t> inodes;
    // The devices of the mounts seen.
    std::vector<std::uint32_t> devices;
};

namespace {

using Clock = std::chrono::steady_clock;

// File systems whose stat reports a device other than the mount's (btrfs subvolumes, overlay
// layers on other file systems).
constexpr std::array looseFileSystems{std::string_view("btrfs"), std::string_view("overlay"),
                                      std::string_view("bcachefs")};

struct Mount {
    std::uint32_t device = 0;
    bool loose = false;
};

// Closes a directory stream (and its descriptor) however a listing ends, a throw included.
struct CloseListing {
    void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

// A process that ended, or a descriptor closed, while the pass looked at it.
bool vanished(int error) {
    return error == ENOENT || error == ESRCH;
}
// What this user may not look at, as lsof run by this user may not.
bool forbidden(int error) {
    return error == EACCES || error == EPERM;
}

// Reads up to `limit` bytes of `name` below `directory` into `content`; 0 or the errno.
int readAt(int directory, const char* name, std::string& content, std::size_t limit) {
    content.clear();
    // O_NONBLOCK keeps the open from waiting on a FIFO. O_NOFOLLOW refuses a link only as the last
    // part of `name`, so the link self in self/mountinfo is still followed.
    platform::FileDescriptor fd(
        ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (fd.get() < 0) {
        return errno;
    }
    std::array<char, 16384> buffer;
    while (content.size() < limit) {
        const ssize_t count =
            ::read(fd.get(), buffer.data(), std::min(buffer.size(), limit - content.size()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno;
        }
        if (count == 0) {
            break;
        }
        content.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return 0;
}

int linkAt(int directory, const char* name, std::string& target) {
    target.assign(256, '\0');
    // readlinkat adds no NUL and cuts a longer target at 256 bytes without an error. The callers
    // look at short namespace names and at prefixes, which fit.
    const ssize_t length = ::readlinkat(directory, name, target.data(), target.size());
    if (length < 0) {
        return errno;
    }
    target.resize(static_cast<std::size_t>(length));
    return 0;
}

// True only when the whole text is one number that fits T: an empty text, 12a and an overflow
// fail. After 12a `value` already holds 12, so callers must not use it on false.
template <class T> bool number(std::string_view text, T& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Takes the next field off the front of `line` and leaves the space after it in place. A line with
// nothing left gives an empty field, which `number` and `deviceOf` reject.
std::string_view nextField(std::string_view& line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto end = std::min(line.find(' '), line.size());
    const auto field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

// "MAJOR:MINOR" in `base` as the 32 bits a record keeps of st_dev.
std::optional<std::uint32_t> deviceOf(std::string_view text, int base) {
    const auto colon = text.find(':');
    unsigned int major = 0;
    unsigned int minor = 0;
    if (colon == std::string_view::npos || !number(text.substr(0, colon), major, base) ||
        !number(text.substr(colon + 1), minor, base)) {
        return std::nullopt;
    }
    // Both bases lead to the same number: 259:3 from mountinfo and 103:03 from maps, read in
    // hexadecimal, both become 66307.
    return static_cast<std::uint32_t>(makedev(major, minor));
}

// Adds the mounts of one mountinfo text: "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE ...".
void addMounts(std::string_view text, std::unordered_map<std::uint64_t, Mount>& mounts) {
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        std::uint64_t id = 0;
        if (!number(nextField(line), id)) {
            continue;
        }
        nextField(line);
        const auto device = deviceOf(nextField(line), 10);
        // The number of tags before the dash varies, so the type is found by the separator and not
        // by counting. From `41 30 8:1 / /data rw shared:7 - ext4 /dev/sda1 rw` come id 41, device
        // 2049 and type ext4, a mount that is not loose.
        const auto separator = line.find(" - ");
        if (!device || separator == std::string_view::npos) {
            continue;
        }
        std::string_view rest = line.substr(separator + 3);
        const std::string_view type = nextField(rest);
        const bool loose =
            std::find(looseFileSystems.begin(), looseFileSystems.end(), type) != looseFileSystems.end();
        mounts[id] = Mount{*device, loose};
    }
}

// The value of the first line that begins with `name`: ino: followed by a tab and 77 gives 77.
// Matching at the line start keeps an ino: further inside another line from being taken. A value
// that is no plain number ends the search with nothing.
std::optional<std::uint64_t> fieldOf(std::string_view text, std::string_view name) {
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.starts_with(name)) {
            line.remove_prefix(name.size());
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            std::uint64_t value = 0;
            if (number(line, value)) {
                return value;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// One walk over /proc, good for a single `run`, which moves the gathered snapshot out. It keeps
// the limits by reference, so they have to live until the run ends.
class Pass {
public:
    explicit Pass(const ProcOpenFileChecker::Limits& limits)
        : limits_(limits), due_(Clock::now() + limits.passBudget) {}

    std::shared_ptr<const ProcOpenFileChecker::Snapshot> run() {
        platform::FileDescriptor proc(::open(limits_.procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (proc.get() < 0) {
            platform::throwSystemError(errno);
        }
        std::string text;
        if (const int error = readAt(proc.get(), "self/mountinfo", text, 16 << 20); error != 0) {
            platform::throwSystemError(error);
        }
        addMounts(text);
        if (linkAt(proc.get(), "self/ns/mnt", text) == 0) {
            namespaces_.insert(text);
        }

        // fdopendir takes over its descriptor and closedir closes it, so the listing gets a
        // duplicate and `proc` stays usable for the openat calls below.
        DIR* listing = ::fdopendir(::fcntl(proc.get(), F_DUPFD_CLOEXEC, 0));
        if (listing == nullptr) {
            platform::throwSystemError(errno);
        }
        std::vector<std::string> processes;
        errno = 0;
        while (const dirent* entry = ::readdir(listing)) {
            std::uint64_t pid = 0;
            if (number(std::string_view(entry->d_name), pid) && pid > 0) {
                processes.emplace_back(entry->d_name);
            }
        }
        const int listError = errno;
        ::closedir(listing);
        if (listError != 0) {
            platform::throwSystemError(listError);
        }

        for (const std::string& pid : processes) {
            platform::FileDescriptor process(
                ::openat(proc.get(), pid.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (process.get() < 0) {
                // Other errors end the pass, since a snapshot short of a process for an unknown
                // reason could make a held file look closed.
                if (vanished(errno) || forbidden(errno)) {
                    continue;
                }
                platform::throwSystemError(errno);
            }
            // Descriptors go first: they may bring in the mounts of another namespace, whose
            // devices `mappings` then finds known.
            descriptors(process.get());
            mappings(process.get());
        }

        auto snapshot = std::make_shared<ProcOpenFileChecker::Snapshot>(std::move(snapshot_));
        // `inodes` gathers both lists because `holds` falls back on it for a device that no mount
        // reported.
        for (const auto& [device, inode] : snapshot->exact) {
            snapshot->inodes.push_back(inode);
        }
        snapshot->inodes.insert(snapshot->inodes.end(), snapshot->loose.begin(), snapshot->loose.end());
        for (const auto& [device, loose] : devices_) {
            snapshot->devices.push_back(device);
        }
        // `holds` uses binary search, which needs sorted lists. A file held by several processes
        // was recorded once for each and shrinks to one entry.
        const auto tidy = [](auto& values) {
            std::sort(values.begin(), values.end());
            values.erase(std::unique(values.begin(), values.end()), values.end());
        };
        tidy(snapshot->exact);
        tidy(snapshot->loose);
        tidy(snapshot->inodes);
        tidy(snapshot->devices);
        return snapshot;
    }

private:
    void addMounts(std::string_view text) {
        std::unordered_map<std::uint64_t, Mount> added;
        brivane::addMounts(text, added);
        for (const auto& [id, mount] : added) {
            mounts_[id] = mount;
            // A device counts by its inodes alone when any of its mounts does.
            auto [device, fresh] = devices_.try_emplace(mount.device, mount.loose);
            if (!fresh) {
                device->second = device->second || mount.loose;
            }
        }
    }

    void count() {
        // The clock is read only at each 256th entry, which spares the others the call. With a
        // maximum of 1000 entries the 1000th can still pass and the 1001st throws.
        if (++entries_ > limits_.maximumEntries || ((entries_ & 255) == 0 && Clock::now() >= due_)) {
            throw BrivaneError(BrivaneError::Kind::limit);
        }
    }

    // Records the file behind one descriptor. A known mount puts it in `exact` or `loose`;
    // sockets, pipes and anonymous inodes are dropped; a file on an unknown mount goes to `loose`,
    // where a match by inode alone still counts as open.
    void hold(std::uint64_t mountID, std::uint64_t inode, int process, const char* fd) {
        auto mount = mounts_.find(mountID);
        if (mount == mounts_.end()) {
            // Perhaps a mount of another namespace: mount ids are unique in the whole system.
            std::string name;
            // The mount table is read once per namespace whose name can be read. If the name
            // cannot be read, the table is tried anyway.
            if (linkAt(process, "ns/mnt", name) != 0 || namespaces_.insert(name).second) {
                std::string text;
                if (readAt(process, "mountinfo", text, 16 << 20) == 0) {
                    addMounts(text);
                }
            }
            mount = mounts_.find(mountID);
        }
        if (mount != mounts_.end()) {
            if (mount->second.loose) {
                snapshot_.loose.push_back(inode);
            } else {
                snapshot_.exact.emplace_back(mount->second.device, inode);
            }
            return;
        }
        // A mount of no namespace: a socket, a pipe or an anonymous inode (the link names them without
        // asking any file system), or a file whose mount was detached.
        std::string target;
        std::string path = std::string("fd/") + fd;
        // A link that cannot be read for another reason falls through and is recorded, since what
        // it points to is unknown.
        if (const int error = linkAt(process, path.c_str(), target); error != 0) {
            if (vanished(error)) {
                return;
            }
        } else if (target.starts_with("socket:[") || target.starts_with("pipe:[") ||
                   target.starts_with("anon_inode:")) {
            return;
        }
        snapshot_.loose.push_back(inode);
    }

    void descriptors(int process) {
        platform::FileDescriptor folder(::openat(process, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) {
            if (vanished(errno) || forbidden(errno)) {
                return;
            }
            platform::throwSystemError(errno);
        }
        Listing listing(::fdopendir(folder.get()));
        if (!listing) {
            platform::throwSystemError(errno);
        }
        // From here the stream alone owns the descriptor; without the release both would close it.
        // The number stays valid for `readAt` until `listing` is reset.
        const int fdinfo = folder.release();
        std::string text;
        errno = 0;
        while (const dirent* entry = ::readdir(listing.get())) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            count();
            const int error = readAt(fdinfo, entry->d_name, text, 4096);
            if (error != 0) {
                if (vanished(error) || forbidden(error)) {
                    continue;
                }
                platform::throwSystemError(error);
            }
            const auto mountID = fieldOf(text, "mnt_id:");
            const auto inode = fieldOf(text, "ino:");
            if (!mountID || !inode) {
                // A kernel whose fdinfo does not name the inode cannot answer this question.
                throw BrivaneError(BrivaneError::Kind::unavailable);
            }
            hold(*mountID, *inode, process, entry->d_name);
            errno = 0;
        }
        const int listError = errno;
        listing.reset();
        if (listError != 0 && !vanished(listError)) {
            platform::throwSystemError(listError);
        }
    }

    // A mapping keeps a file in use after its descriptor was closed, so the descriptors alone
    // would miss it.
    void mappings(int process) {
        std::string text;
        const int error = readAt(process, "maps", text, 64 << 20);
        if (error != 0) {
            if (vanished(error) || forbidden(error)) {
                return;
            }
            platform::throwSystemError(error);
        }
        // "START-END PERMS OFFSET MAJ:MIN INODE [PATH]", the device in hexadecimal.
        const std::string_view view(text);
        std::uint64_t lastInode = 0;
        std::uint32_t lastDevice = 0;
        for (std::size_t start = 0; start < view.size();) {
            const auto end = std::min(view.find('\n', start), view.size());
            std::string_view line = view.substr(start, end - start);
            start = end + 1;
            count();
            nextField(line);
            nextField(line);
            nextField(line);
            const auto device = deviceOf(nextField(line), 16);
            std::uint64_t inode = 0;
            if (!device || !number(nextField(line), inode) || inode == 0) {
                continue;
            }
            // A library shows in several mappings in a row.
            if (inode == lastInode && *device == lastDevice) {
                continue;
            }
            lastInode = inode;
            lastDevice = *device;
            // A device unknown to the mounts read so far is treated like a loose one: its inode
            // alone then counts.
            const auto mount = devices_.find(*device);
            if (mount == devices_.end() || mount->second) {
                snapshot_.loose.push_back(inode);
            } else {
                snapshot_.exact.emplace_back(*device, inode);
            }
        }
    }

    const ProcOpenFileChecker::Limits& limits_;
    const Clock::time_point due_;
    std::size_t entries_ = 0;
    std::unordered_map<std::uint64_t, Mount> mounts_;
    // Whether each device seen counts by inode alone.
    std::unordered_map<std::uint32_t, bool> devices_;
    std::unordered_set<std::string> namespaces_;
    ProcOpenFileChecker::Snapshot snapshot_;
};

} // namespace

ProcOpenFileChecker::ProcOpenFileChecker() : ProcOpenFileChecker(Limits{}) {}

ProcOpenFileChecker::ProcOpenFileChecker(Limits limits, Clock clock)
    : limits_(std::move(limits)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

ProcOpenFileChecker::~ProcOpenFileChecker() = default;

bool ProcOpenFileChecker::available(const std::string& procRoot) {
    platform::FileDescriptor proc(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0) {
        return false;
    }
    // The descriptor just opened names its own inode in this kernel's fdinfo, or the kernel is too old.
    std::string text;
    const std::string self = "self/fdinfo/" + std::to_string(proc.get());
    return readAt(proc.get(), self.c_str(), text, 4096) == 0 && fieldOf(text, "mnt_id:") &&
           fieldOf(text, "ino:");
}

std::shared_ptr<const ProcOpenFileChecker::Snapshot> ProcOpenFileChecker::pass(const Limits& limits) {
    return Pass(limits).run();
}

// With (2066, 77) in `exact` and both 2049 and 2066 in `devices`, a question for device 2049 and
// inode 77 is not held: its device is known and the pair differs. For device 50, which no mount
// reported, inode 77 anywhere is enough and the file counts as open.
bool ProcOpenFileChecker::holds(const Snapshot& snapshot, std::int32_t device, std::uint64_t inode) {
    const auto key = static_cast<std::uint32_t>(device);
    if (std::binary_search(snapshot.exact.begin(), snapshot.exact.end(), std::pair{key, inode}) ||
        std::binary_search(snapshot.loose.begin(), snapshot.loose.end(), inode)) {
        return true;
    }
    return !std::binary_search(snapshot.devices.begin(), snapshot.devices.end(), key) &&
           std::binary_search(snapshot.inodes.begin(), snapshot.inodes.end(), inode);
}

// To be called with `mutex_` held. Null means that no current snapshot could be made.
std::shared_ptr<const ProcOpenFileChecker::Snapshot>
ProcOpenFileChecker::snapshot(const std::stop_token& stop) {
    const auto now = clock_();
    // Equal tokens share one stop state or have none, so a snapshot is not carried over to a run
    // with another stop source, nor used after a cancel.
    if (last_ && !stop.stop_requested() && stop == takenUnder_ && now - taken_ <= reuseInterval) {
        return last_;
    }
    try {
        // Counted from before the pass began: what it saw may be that old.
        const auto started = clock_();
        // The pass works on its own copy of the limits and touches no member, because it may still
        // be running after a missed deadline ended this call. It is then bounded by its own entry
        // cap and time budget.
        auto snapshot =
            TimedFileRead::perform(TimedSlots::guards, limits_.deadline, platform::UtilityPool::shared(),
                                   stop, [limits = limits_] { return pass(limits); });
        last_ = std::move(snapshot);
        taken_ = started;
        takenUnder_ = stop;
        return last_;
    } catch (...) {
        last_.reset();
        return nullptr;
    }
}

std::optional<OpenFileStates> ProcOpenFileChecker::states(const std::vector<OpenFileQuestion>& questions,
                                                          const std::stop_token& stop) {
    OpenFileStates answer;
    for (const auto& question : questions) {
        // This is the answer for an oversized batch or a failed pass. It is a value and not
        // nullopt, so a validator keeps asking in batches.
        answer[question.url] = OpenFileState::unchecked;
    }
    if (questions.empty() || questions.size() > maximumBatch) {
        return answer;
    }
    std::lock_guard lock(mutex_);
    const auto held = snapshot(stop);
    if (!held) {
        return answer;
    }
    answer.clear();
    for (const auto& question : questions) {
        // Inode 0 means that no identity was given, as in a question built from a URL alone.
        // Searching for it could find nothing and wrongly read as closed.
        const OpenFileState found = question.inode == 0                             ? OpenFileState::unchecked
                                    : holds(*held, question.device, question.inode) ? OpenFileState::open
                                                                                    : OpenFileState::closed;
        // A URL asked twice with two identities is closed only when both are.
        const auto [entry, added] = answer.try_emplace(question.url, found);
        if (!added && entry->second == OpenFileState::closed) {
            entry->second = found;
        }
    }
    return answer;
}

OpenFileState ProcOpenFileChecker::state(const OpenFileQuestion& question, const std::stop_token& stop) {
    const auto answer = states({question}, stop);
    // `at` cannot miss: `states` gives an entry for each asked URL on every return path.
    return answer->at(question.url);
}

bool ProcOpenFileChecker::isClosed(const platform::FileUrl& url, const std::stop_token& stop) {
    (void)url;
    (void)stop;
    // A path alone carries no device and inode to compare, so the file cannot be shown to be
    // closed.
    return false;
}

std::optional<std::set<platform::FileUrl>>
ProcOpenFileChecker::closedURLs(const std::vector<platform::FileUrl>& urls, const std::stop_token& stop) {
    (void)urls;
    (void)stop;
    // An empty set says that nothing is known to be closed, while nullopt would tell the caller to
    // go over to single questions.
    return std::set<platform::FileUrl>{};
}

} // namespace brivane
