#include "core/TimedDirectoryReader.h"

#include "core/FileEnumerator.h"
#include "platform/Uuid.h"

#include <atomic>

namespace brivane {

// ---- TimedFileRead: the process-wide slots ----

namespace {

// The calls that hold a slot. Created on first use and never destroyed: operations still running
// at exit give their slot back to it.
struct ReadSlots {
    std::mutex lock;
    std::int64_t active = 0;

    static ReadSlots& shared() {
        static ReadSlots* slots = new ReadSlots();
        return *slots;
    }
};

} // namespace

bool TimedFileRead::tryAcquireSlot() {
    ReadSlots& slots = ReadSlots::shared();
    std::lock_guard guard(slots.lock);
    if (slots.active >= maximumActiveCalls) {
        return false;
    }
    ++slots.active;
    return true;
}

void TimedFileRead::releaseSlot() noexcept {
    ReadSlots& slots = ReadSlots::shared();
    std::lock_guard guard(slots.lock);
    --slots.active;
}

std::chrono::steady_clock::time_point
TimedFileRead::deadlineAfter(std::chrono::steady_clock::duration timeout) {
    const auto now = std::chrono::steady_clock::now();
    if (timeout > std::chrono::steady_clock::time_point::max() - now) {
        return std::chrono::steady_clock::time_point::max();
    }
    return now + timeout;
}

std::int64_t TimedFileRead::activeCalls() {
    ReadSlots& slots = ReadSlots::shared();
    std::lock_guard guard(slots.lock);
    return slots.active;
}

// ---- TimedDirectoryReader ----

// Shared by the reader and every batch body it submitted; `stream` is used only by batch bodies,
// which the serial queue runs one at a time.
struct TimedDirectoryReader::State {
    explicit State(platform::FileUrl directory)
        : directory(std::move(directory)),
          queue("com.brivane.directory." + platform::Uuid::random().toString()) {}

    const platform::FileUrl directory;
    platform::SerialQueue queue;
    std::unique_ptr<FileEnumerator> stream;
    // The stream has handed out its last entry: every later batch is empty without another read.
    std::atomic<bool> exhausted{false};

    std::vector<platform::FileUrl> readBatch() {
        if (!stream) {
            stream = std::make_unique<FileEnumerator>(directory, true);
        }
        std::vector<platform::FileUrl> batch;
        while (batch.size() < batchSize) {
            auto child = stream->next();
            if (!child) {
                exhausted.store(true, std::memory_order_release);
                break;
            }
            batch.push_back(std::move(*child));
        }
        return batch;
    }
};

TimedDirectoryReader::TimedDirectoryReader(platform::FileUrl directory)
    : state_(std::make_shared<State>(std::move(directory))) {}

std::vector<platform::FileUrl> TimedDirectoryReader::batch(const std::stop_token& stop) {
    // At the end of the directory a read would only find the end again; the caller's cancellation
    // is still answered as a timed call would answer it.
    if (state_->exhausted.load(std::memory_order_acquire)) {
        platform::throwIfCancelled(stop);
        return {};
    }
    return TimedFileRead::perform(batchTimeout, state_->queue, stop,
                                  [state = state_] { return state->readBatch(); });
}

const platform::FileUrl& TimedDirectoryReader::directory() const {
    return state_->directory;
}

const std::string& TimedDirectoryReader::queueLabel() const {
    return state_->queue.label();
}

} // namespace brivane
