#include "core/scan/TimedHashReader.h"

#include "core/io/TimedFileRead.h"
#include "core/records/BrivaneError.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/FileDescriptor.h"
#include "platform/HomeDirectory.h"
#include "platform/Sha256.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

namespace brivane {
namespace {

// Reads grow the buffer by at most this much at a time, so that it never runs far ahead of the data.
constexpr std::size_t readChunk = std::size_t{1} << 20;

// The buffer into which the steps that hash read: one for each thread that runs steps, reused by every
// step it runs and never cleared, since each read overwrites what it hashes. Only that thread touches it.
std::span<std::uint8_t> stepBuffer() {
    thread_local const std::unique_ptr<std::uint8_t[]> buffer =
        std::make_unique_for_overwrite<std::uint8_t[]>(readChunk);
    return {buffer.get(), readChunk};
}

void seekTo(int descriptor, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        platform::throwSystemError(EINVAL);
    }
    if (::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0) {
        platform::throwSystemError(errno);
    }
}

// Reads up to `count` bytes from the current position into `hasher`, asking again after a short
// answer, so that only the end of the file ends it early. The number of bytes read.
std::uint64_t hashFrom(int descriptor, std::uint64_t count, platform::Sha256& hasher) {
    const std::span<std::uint8_t> buffer = stepBuffer();
    std::uint64_t done = 0;
    while (done < count) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, buffer.size()));
        const ssize_t got = ::read(descriptor, buffer.data(), chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::throwSystemError(errno);
        }
        if (got == 0) {
            break;
        }
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
        done += static_cast<std::uint64_t>(got);
    }
    return done;
}

// The threads beneath the readers' queues: as many as timed calls may run at once, and they sleep as
// soon as they run out of work, since on a busy machine a thread that keeps looking takes the
// processor from the steps that run. A step that hangs holds its thread, and the pool starts another
// once the queued steps have waited a stall interval.
platform::UtilityPool& readerThreads() {
    static platform::UtilityPool* pool = [] {
        platform::UtilityPool::Options options;
        options.coreThreads = static_cast<std::size_t>(TimedFileRead::maximumActiveCalls);
        options.spinBeforeSleep = std::chrono::microseconds{0};
        return new platform::UtilityPool(options);
    }();
    return *pool;
}

} // namespace

// Shared by the reader and every step it queued; `handle` and `hasher` are touched only by steps on
// `queue`.
struct TimedHashReader::State {
    explicit State(FileRecord record)
        : file(std::move(record)), queue("com.brivane.hash-reader", readerThreads()) {}

    const FileRecord file;
    platform::SerialQueue queue;
    platform::FileDescriptor handle;
    // The running digest of `hashNext`, made by its first step.
    std::unique_ptr<platform::Sha256> hasher;

    // The ancestor check, the open and the identity proof; the open descriptor, or the error.
    platform::FileDescriptor openVerified() const {
        // The policy of the user's home folder, which stays the same for the whole run.
        static const SafetyPolicy policy(platform::homeDirectory());
        policy.validateAncestors(file.url);
        int descriptor = ::open(file.url.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        platform::FileDescriptor candidate(descriptor); // closed on every failure below
        struct ::stat status {};
        if (::fstat(candidate.get(), &status) != 0) {
            throw BrivaneError(BrivaneError::Kind::changed);
        }
        const FileIdentity opened = FileIdentity::fromStat(status);
        if (opened.device != file.identity.device || opened.inode != file.identity.inode ||
            (status.st_mode & S_IFMT) != S_IFREG || opened.size != file.identity.size) {
            throw BrivaneError(BrivaneError::Kind::changed);
        }
        validateStep();
        return candidate;
    }

    void openStep() { handle = openVerified(); }

    std::vector<std::uint8_t> readStep(std::int64_t count, std::optional<std::uint64_t> offset) {
        if (!handle) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        if (count < 0) {
            platform::throwSystemError(EINVAL);
        }
        if (offset) {
            seekTo(handle.get(), *offset);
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

    std::string digestStep(std::span<const Extent> extents) const {
        const platform::FileDescriptor descriptor = openVerified();
        platform::Sha256 sum;
        std::uint64_t position = 0;
        for (const Extent& extent : extents) {
            if (extent.offset != position) {
                seekTo(descriptor.get(), extent.offset);
            }
            position = extent.offset + hashFrom(descriptor.get(), extent.length, sum);
        }
        validateStep();
        return platform::Sha256::hex(sum.finish());
    }

    std::int64_t hashNextStep(std::int64_t count) {
        if (!handle) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        if (count < 0) {
            platform::throwSystemError(EINVAL);
        }
        if (!hasher) {
            hasher = std::make_unique<platform::Sha256>();
        }
        const auto wanted = static_cast<std::uint64_t>(std::min(count, maximumReadCount));
        return static_cast<std::int64_t>(hashFrom(handle.get(), wanted, *hasher));
    }

    std::string validatedDigestStep() {
        validateStep();
        platform::Sha256 sum = hasher ? std::move(*hasher) : platform::Sha256();
        hasher.reset();
        return platform::Sha256::hex(sum.finish());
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

std::string TimedHashReader::digest(std::span<const Extent> extents, const std::stop_token& stop) {
    return TimedFileRead::perform(
        stepTimeout, state_->queue, stop,
        [state = state_, parts = std::vector<Extent>(extents.begin(), extents.end())] {
            return state->digestStep(parts);
        });
}

std::int64_t TimedHashReader::hashNext(std::int64_t count, const std::stop_token& stop) {
    return TimedFileRead::perform(stepTimeout, state_->queue, stop,
                                  [state = state_, count] { return state->hashNextStep(count); });
}

std::string TimedHashReader::validatedDigest(const std::stop_token& stop) {
    return TimedFileRead::perform(stepTimeout, state_->queue, stop,
                                  [state = state_] { return state->validatedDigestStep(); });
}

void TimedHashReader::close() {
    state_->queue.async([state = state_] { state->handle.reset(); });
}

} // namespace brivane
