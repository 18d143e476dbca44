/*
 * Turns the kernel's mountinfo text into a table and answers which mount holds a path. Parsing
 * works on text alone; reading is separate and comes in two forms, a one-off read and a watcher
 * that keeps its descriptor open and reuses the parsed table until poll reports a change. Lookups
 * compare standardized paths with the stored mount points, which were standardized in the same
 * way. Tables are handed out as shared immutable snapshots, so a reload does not disturb a caller
 * that still holds an older one.
 */
#include "platform/Mounts.h"

#include "platform/SystemError.h"
#include "platform/TextFields.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

namespace brivane::platform {
namespace {

// The whole text must be a number: an empty field or "12x" fails, as does a value too large for T.
template <typename T> bool parseNumber(std::string_view text, T& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// True when `path` is `folder` or lies below it; both are plain absolute paths.
bool below(std::string_view path, std::string_view folder) {
    if (path == folder) {
        return true;
    }
    // The root already ends in the slash that the general test looks for after the folder's name.
    if (folder == "/") {
        return path.starts_with('/');
    }
    // The slash test keeps "/mnt/ab" from counting as below "/mnt/a".
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

} // namespace

std::string decodeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. Three octal digits reach 511, so
            // values that do not fit a byte are left as text, and so is zero, which would put a
            // NUL into a path.
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value > 0 && value < 256) {
                out.push_back(static_cast<char>(value));
                // The loop's own increment steps over the fourth character.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool MountEntry::readOnly() const {
    std::string_view list = options;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        // Compared as a whole item, so that an option which merely contains "ro" does not match.
        if (list.substr(start, end - start) == "ro") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

MountTable MountTable::parse(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::vector<std::string_view> fields = nonEmptyFields(text.substr(start, end - start), ' ');
        start = end + 1;

        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        std::size_t separator = 0;
        // The first six fields are fixed and any number of optional ones may follow, so the type
        // is found only through the "-". In "25 1 8:2 / /home rw shared:7 - ext4 /dev/sda2 rw" it
        // is field 7, the type field 8 and the source field 9. Zero can stand for "not found"
        // because the search starts at 6.
        for (std::size_t i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                separator = i;
                break;
            }
        }
        if (separator == 0 || separator + 2 >= fields.size()) {
            continue;
        }
        MountEntry entry;
        std::string_view device = fields[2];
        std::size_t colon = device.find(':');
        if (!parseNumber(fields[0], entry.mountId) || !parseNumber(fields[1], entry.parentId) ||
            colon == std::string_view::npos || !parseNumber(device.substr(0, colon), entry.major) ||
            !parseNumber(device.substr(colon + 1), entry.minor)) {
            continue;
        }
        entry.root = decodeMountField(fields[3]);
        std::string mountPoint = decodeMountField(fields[4]);
        if (mountPoint.empty() || mountPoint.front() != '/') {
            continue;
        }
        entry.mountPoint = FileUrl::fromPath(mountPoint).standardized().path();
        entry.options = std::string(fields[5]);
        entry.fsType = decodeMountField(fields[separator + 1]);
        entry.source = decodeMountField(fields[separator + 2]);
        if (separator + 3 < fields.size()) {
            entry.superOptions = std::string(fields[separator + 3]);
        }
        entries.push_back(std::move(entry));
    }
    return MountTable(std::move(entries));
}

namespace {

constexpr const char* mountinfoPath = "/proc/self/mountinfo";

// Reads an open mountinfo file from its start; returns errno, or 0 on success.
int readAll(int fd, std::string& text) {
    text.clear();
    // The watcher reads the same descriptor again and again, so each read has to go back to the
    // start.
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        return errno;
    }
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

MountTable MountTable::current() {
    int fd = ::open(mountinfoPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throwSystemError(errno);
    }
    std::string text;
    // The error is carried as a value because close may overwrite errno.
    int error = readAll(fd, text);
    ::close(fd);
    if (error != 0) {
        throwSystemError(error);
    }
    return parse(text);
}

MountWatcher::~MountWatcher() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Holds the lock through poll and reload, so concurrent callers share one descriptor and one
// reload.
std::shared_ptr<const MountTable> MountWatcher::table() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        fd_ = ::open(mountinfoPath, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throwSystemError(errno);
        }
        table_.reset();
    }
    if (table_) {
        struct pollfd event {
            fd_, POLLPRI, 0
        };
        // A zero timeout only asks whether a change is pending. A change that arrives during a
        // reload is reported by the next call's poll, since the descriptor stays open.
        if (::poll(&event, 1, 0) == 0) {
            return table_;
        }
        // A change, or an answer that cannot be trusted: read again.
    }
    std::string text;
    // The poll may already have used up the change notice, so the old table must not survive a
    // failed read; closing makes the next call start afresh.
    if (int error = readAll(fd_, text); error != 0) {
        ::close(fd_);
        fd_ = -1;
        table_.reset();
        throwSystemError(error);
    }
    table_ = std::make_shared<const MountTable>(MountTable::parse(text));
    return table_;
}

std::shared_ptr<const MountTable> MountTable::watched() {
    static MountWatcher watcher;
    return watcher.table();
}

// The result points into this table's entries and is valid only as long as the table lives.
const MountEntry* MountTable::mountFor(const FileUrl& url) const {
    const std::string path = url.standardized().path();
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : entries_) {
        if (below(path, entry.mountPoint) &&
            (best == nullptr || entry.mountPoint.size() >= best->mountPoint.size())) {
            best = &entry;
        }
    }
    return best;
}

std::optional<FileUrl> MountTable::mountPointOf(const FileUrl& url) const {
    const MountEntry* entry = mountFor(url);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return FileUrl::fromPath(entry->mountPoint, true);
}

} // namespace brivane::platform
