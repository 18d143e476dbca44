#include "core/scan/TimedHashReader.h"

#include "core/records/BrivaneError.h"
#include "core/rules/SafetyPolicy.h"
#include "core/io/TimedFileRead.h"
#include "platform/HomeDirectory.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace brivane {
namespace {

// Owns one descriptor and closes it on release; a failure to close is ignored.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~OwnedDescriptor() { reset(); }
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }

    int get() const noexcept { return descriptor_; }
    explicit operator bool() const noexcept { return descriptor_ >= 0; }
    void reset() noexcept {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }

private:
    int descriptor_ = -1;
};

// Reads grow the buffer by at most this much at a time, so that it never runs far ahead of the data.
constexpr std::size_t readChunk = std::size_t{1} << 20;

} // namespace

// Shared by the reader and every step it queued; `handle` is touched only by steps on `queue`.
struct TimedHashReader::State {
    explicit State(FileRecord file) : file(std::move(file)), queue("com.brivane.hash-reader") {}

    const FileRecord file;
    platform::SerialQueue queue;
    OwnedDescriptor handle;

    void openStep() {
        // The policy of the user's home folder, which stays the same for the whole run.
        static const SafetyPolicy policy(platform::homeDirectory());
        policy.validateAncestors(file.url);
        int descriptor = ::open(file.url.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        OwnedDescriptor candidate(descriptor); // closed on every failure below
        struct ::stat status {};
        if (::fstat(candidate.get(), &status) != 0) {
            throw BrivaneError(BrivaneError::Kind::changed);
        }
        const FileIdentity opened = FileIdentity::fromStat(status);
        if (opened.device != file.identity.device || opened.inode != file.identity.inode ||
            (status.st_mode & S_IFMT) != S_IFREG || opened.size != file.identity.size) {
            throw BrivaneError(BrivaneError::Kind::changed);
        }
        if (FileIdentity::read(file.url) != file.identity) {
            throw BrivaneError(BrivaneError::Kind::changed);
        }
        handle = std::move(candidate);
    }

    std::vector<std::uint8_t> readStep(std::int64_t count, std::optional<std::uint64_t> offset) {
        if (!handle) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        if (count < 0) {
            platform::throwSystemError(EINVAL);
        }
        if (offset) {
            if (*offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
                platform::throwSystemError(EINVAL);
            }
            if (::lseek(handle.get(), static_cast<off_t>(*offset), SEEK_SET) < 0) {
                platform::throwSystemError(errno);
            }
        }
        const auto wanted = static_cast<std::size_t>(std::min(count, maximumReadCount));
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < wanted) {
            const std::size_t filled = bytes.size();
            const std::size_t chunk = std::min(wanted - filled, readChunk);
            bytes.resize(filled + chunk);
            const ssize_t got = ::read(handle.get(), bytes.data() + filled, chunk);
            if (got < 0) {
                const int error = errno;
                bytes.resize(filled);
                if (error == EINTR) {
                    continue;
                }
                platform::throwSystemError(error);
            }
            bytes.resize(filled + static_cast<std::size_t>(got));
            if (got == 0) {
                break;
            }
        }
        return bytes;
    }

    void validateStep() const {
        if (FileIdentity::read(file.url) != file.identity) {
            throw BrivaneError(BrivaneError::Kind::changed);
        }
    }
};

TimedHashReader::TimedHashReader(FileRecord file) : state_(std::make_shared<State>(std::move(file))) {}

void TimedHashReader::open(const std::stop_token& stop) {
    TimedFileRead::perform(stepTimeout, state_->queue, stop, [state = state_] { state->openStep(); });
}

std::vector<std::uint8_t> TimedHashReader::read(std::int64_t count, std::optional<std::uint64_t> offset,
                                                const std::stop_token& stop) {
    return TimedFileRead::perform(stepTimeout, state_->queue, stop,
                                  [state = state_, count, offset] { return state->readStep(count, offset); });
}

void TimedHashReader::validate(const std::stop_token& stop) {
    TimedFileRead::perform(stepTimeout, state_->queue, stop, [state = state_] { state->validateStep(); });
}

void TimedHashReader::close() {
    state_->queue.async([state = state_] { state->handle.reset(); });
}

} // namespace brivane
