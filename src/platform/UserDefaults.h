#pragma once

#include "platform/Dispatch.h"
#include "platform/FileUrl.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brivane::platform {

// The user's settings: one typed JSON object, kept in memory and written back to its file after
// every change. A key holds a Boolean, an integer, a string, a list of strings or a list of data
// blobs, and reads back with the type it was stored with, also after a restart:
//
//   {"dryRun": true, "unusedDays": 365, "language": "es",
//    "excludedFolderPaths": ["/home/ana/vm"], "folderBookmarks": [{"data": "AAEC"}]}
//
// A data blob is tagged as an object with one "data" member holding its base64 text, so that it can
// never be mistaken for a string. An empty list reads as either kind of list.
//
// Reading a value of another type than the one asked for gives nothing, like a missing key. A file
// that cannot be read, is no regular file (a FIFO, a folder, a symbolic link), is larger than a
// settings file can be or is no JSON object is moved aside (to "<name>.damaged-<UUID>") and the store
// starts empty, so that a damaged file neither stops nor hangs the program and is not overwritten by
// the next write.
//
// Writes never block the caller: each change schedules a write of the whole object on a private
// serial queue, through the writer it is given (the program hands in its private file writer, which
// creates the folder owner-only and replaces the file in one rename). Changes made while a write runs are
// coalesced into the next one. `flush()` waits until everything set so far is on disk. Safe to use from any
// thread.
class UserDefaults {
public:
    using Data = std::vector<std::uint8_t>;
    using Value = std::variant<bool, std::int64_t, std::string, std::vector<std::string>, std::vector<Data>>;
    // Writes the bytes to the file, replacing it whole; throws on failure.
    using Writer = std::function<void(const std::vector<std::uint8_t>& bytes, const FileUrl& file)>;
    // Told about a write that failed, with the error's message; called on the writing thread.
    using FailureHandler = std::function<void(const std::string& message)>;

    // Reads the file at once (a missing file is an empty store). Creating the file's folder is the
    // writer's business.
    UserDefaults(FileUrl file, Writer writer);
    // Waits up to five seconds for a pending write, so that a change made just before the program
    // ends still reaches the disk, without hanging the exit on a disk that does not answer.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const FileUrl& file() const noexcept { return file_; }
    // True when the file was there at start but could not be read as settings, so the store started
    // empty; the user should be told once.
    bool damagedAtStart() const noexcept { return damaged_; }
    // Where a damaged file was moved at start, if one was (absent also when moving it aside failed).
    const std::optional<FileUrl>& damagedFileKeptAt() const noexcept { return damagedCopy_; }

    std::optional<Value> value(std::string_view key) const;
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> integerValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
    std::optional<std::vector<Data>> dataArray(std::string_view key) const;

    // Stores the value and schedules the write, also when the value equals the stored one.
    void set(std::string_view key, Value value);
    void remove(std::string_view key);

    void setFailureHandler(FailureHandler handler);

    // Waits until every change made before the call has been written (or its write has failed).
    // False when `timeout` passed first.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // The document form of a set of values, and back; for tests and for the store itself.
    static std::string encode(const std::map<std::string, Value, std::less<>>& values);
    // Throws std::runtime_error for text that is not a JSON object. Members of a type the store
    // cannot hold are left out.
    static std::map<std::string, Value, std::less<>> decode(std::string_view text);

private:
    struct Shared;
    void scheduleWrite();

    FileUrl file_;
    bool damaged_ = false;
    std::optional<FileUrl> damagedCopy_;
    std::shared_ptr<Shared> shared_;
};

} // namespace brivane::platform
