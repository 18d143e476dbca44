/*
 * Holds typed settings in a map and mirrors them to one JSON file. The constructor reads and
 * decodes the file on the calling thread, and the getters then work from memory. A change updates
 * the map and a counter under the mutex, then asks for a write; that write runs on a serial queue,
 * encodes a snapshot under the mutex, calls the writer with the mutex released and records which
 * changes it covered. flush() waits for that record to catch up. The text form lives in encode()
 * and decode(), so whatever one writes the other must read back.
 */
#include "platform/UserDefaults.h"

#include "platform/SmallFile.h"
#include "platform/SystemError.h"
#include "platform/Uuid.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace brivane::platform {
namespace {

using Json = nlohmann::ordered_json;
using Values = std::map<std::string, UserDefaults::Value, std::less<>>;

// A settings file is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t maximumFileSize = 4 * 1024 * 1024;

std::string base64(const UserDefaults::Data& data) {
    // Every started group of 3 bytes takes 4 characters: 3 bytes give 4, 4 bytes give 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string text(4 * ((data.size() + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                       static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<UserDefaults::Data> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Room for the padded result, 3 bytes per 4 characters. "AAE=" decodes to 3 bytes and loses 1
    // for its padding, which leaves 2.
    UserDefaults::Data data(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return std::nullopt;
    }
    // The block decoder counts the padding as zero bytes; take them off again.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    data.resize(static_cast<std::size_t>(length) - padding);
    return data;
}

Json toJson(const UserDefaults::Value& value) {
    return std::visit(
        [](const auto& held) -> Json {
            using T = std::decay_t<decltype(held)>;
            // Blobs need their own branch: converted directly, each would become an array of
            // numbers, which fromJson() does not accept.
            if constexpr (std::is_same_v<T, std::vector<UserDefaults::Data>>) {
                Json list = Json::array();
                for (const auto& data : held) {
                    list.push_back(Json{{"data", base64(data)}});
                }
                return list;
            } else {
                return Json(held);
            }
        },
        value);
}

// The value a JSON member holds, or nothing for a member the store never writes.
std::optional<UserDefaults::Value> fromJson(const Json& json) {
    if (json.is_boolean()) {
        return json.get<bool>();
    }
    if (json.is_number_integer()) {
        // The parser keeps non-negative numbers as unsigned. 9223372036854775808 is one above
        // INT64_MAX and would turn negative in the cast, so it is refused.
        if (json.is_number_unsigned() && json.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return json.get<std::int64_t>();
    }
    if (json.is_string()) {
        return json.get<std::string>();
    }
    // Fractions, null and bare objects end here and give nothing.
    if (!json.is_array()) {
        return std::nullopt;
    }
    // With no element to tell the kind, an empty list becomes a list of strings; held() and
    // stringArray() make up for that when reading.
    if (json.empty()) {
        return std::vector<std::string>{};
    }
    // The first element decides the kind of the list. One element of another kind drops the whole
    // member instead of shortening the list.
    if (json.front().is_string()) {
        std::vector<std::string> strings;
        for (const auto& element : json) {
            if (!element.is_string()) {
                return std::nullopt;
            }
            strings.push_back(element.get<std::string>());
        }
        return strings;
    }
    std::vector<UserDefaults::Data> blobs;
    for (const auto& element : json) {
        if (!element.is_object() || element.size() != 1 || !element.contains("data") ||
            !element["data"].is_string()) {
            return std::nullopt;
        }
        auto data = fromBase64(element["data"].get<std::string>());
        if (!data) {
            return std::nullopt;
        }
        blobs.push_back(std::move(*data));
    }
    return blobs;
}

// The whole file, or nothing when it does not exist. Throws for any other failure, and for anything
// that is not a settings file: a file too large to be one, or no regular file at all. The open neither
// follows a symbolic link nor waits: a FIFO or a device put in the file's place would otherwise block
// the start-up in open() or read() for as long as nobody writes to it.
std::optional<std::string> readFile(const std::string& path) {
    SmallFile file = readSmallFile(path, {.limit = maximumFileSize,
                                          .overflow = SmallFileOptions::Overflow::fail,
                                          .regularOnly = true,
                                          .nonBlocking = true,
                                          .noFollow = true});
    switch (file.failure) {
    case SmallFile::Failure::none:
        return std::move(file.content);
    case SmallFile::Failure::open:
        // A missing file is a normal first start. Other open errors reach throwSystemError()
        // below, and the constructor then treats the file as damaged.
        if (file.error == ENOENT) {
            return std::nullopt;
        }
        break;
    case SmallFile::Failure::notRegular:
        throw std::runtime_error("settings file is not a regular file");
    case SmallFile::Failure::tooLarge:
        throw std::runtime_error("settings file too large");
    case SmallFile::Failure::status:
    case SmallFile::Failure::read:
        break;
    }
    throwSystemError(file.error);
}

} // namespace

// State owned jointly by the store and its queued writes. The mutex guards the values, the failure
// handler, both counters and the flag; writer and file are set in the constructor before any write
// is queued, so the queue reads them without the lock.
struct UserDefaults::Shared {
    Writer writer;
    FileUrl file;
    SerialQueue queue{"com.brivane.user-defaults"};

    mutable std::mutex mutex;
    mutable std::condition_variable written;
    Values values;
    FailureHandler failure;
    std::uint64_t changes = 0;     // changes made so far
    std::uint64_t writtenUpTo = 0; // changes covered by the last finished write
    // Stays true from the request until a write ends with nothing newer to save, so at most one
    // write is queued or running.
    bool writeScheduled = false;
};

UserDefaults::UserDefaults(FileUrl file, Writer writer)
    : file_(std::move(file)), shared_(std::make_shared<Shared>()) {
    shared_->writer = std::move(writer);
    shared_->file = file_;
    try {
        if (auto text = readFile(file_.path())) {
            // Assigned only after decoding has succeeded, so a failure halfway leaves the map
            // empty. An existing file of zero bytes fails to parse and counts as damaged, unlike a
            // missing one.
            shared_->values = decode(*text);
        }
    } catch (const std::exception&) {
        damaged_ = true;
    }
    if (damaged_) {
        // The new name stays in the same folder, so the rename does not cross file systems. The
        // random part matters because rename() replaces an existing target, which could be an
        // earlier damaged copy.
        const FileUrl aside = file_.deletingLastPathComponent().appending(
            file_.lastPathComponent() + ".damaged-" + Uuid::random().toString());
        if (::rename(file_.path().c_str(), aside.path().c_str()) == 0) {
            damagedCopy_ = aside;
        }
    }
}

UserDefaults::~UserDefaults() {
    flush(std::chrono::seconds(5));
}

// Returns a copy, because a reference into the map could dangle once the lock is released. The
// map's transparent comparison lets find() take the view without building a string.
std::optional<UserDefaults::Value> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->values.find(key);
    if (found == shared_->values.end()) {
        return std::nullopt;
    }
    return found->second;
}

namespace {
// Copies out the T alternative; a missing key and another type both give nothing. The empty-list
// case here serves callers asking for blobs, and stringArray() handles the opposite direction.
template <class T> std::optional<T> held(const std::optional<UserDefaults::Value>& value) {
    if (value) {
        if (const T* typed = std::get_if<T>(&*value)) {
            return *typed;
        }
        // An empty list was written without saying which kind; it reads as either.
        if constexpr (std::is_same_v<T, std::vector<UserDefaults::Data>>) {
            if (const auto* strings = std::get_if<std::vector<std::string>>(&*value);
                strings && strings->empty()) {
                return T{};
            }
        }
    }
    return std::nullopt;
}
} // namespace

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    return held<bool>(value(key));
}
std::optional<std::int64_t> UserDefaults::integerValue(std::string_view key) const {
    return held<std::int64_t>(value(key));
}
std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
    return held<std::string>(value(key));
}
std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
    if (auto value = this->value(key)) {
        // An empty blob list set in this run is still held as blobs, but comes back from the file
        // as strings. Without this check the same key would read differently before and after a
        // restart.
        if (const auto* blobs = std::get_if<std::vector<Data>>(&*value); blobs && blobs->empty()) {
            return std::vector<std::string>{};
        }
        return held<std::vector<std::string>>(value);
    }
    return std::nullopt;
}
std::optional<std::vector<UserDefaults::Data>> UserDefaults::dataArray(std::string_view key) const {
    return held<std::vector<Data>>(value(key));
}

void UserDefaults::set(std::string_view key, Value value) {
    {
        // The value and the counter change under one lock, so a snapshot's count matches its
        // contents. The lock must end before scheduleWrite(), which takes the same non-recursive
        // mutex.
        std::lock_guard lock(shared_->mutex);
        shared_->values.insert_or_assign(std::string(key), std::move(value));
        ++shared_->changes;
    }
    scheduleWrite();
}

void UserDefaults::remove(std::string_view key) {
    {
        std::lock_guard lock(shared_->mutex);
        const auto found = shared_->values.find(key);
        // Removing an absent key changes nothing, so it causes no write.
        if (found == shared_->values.end()) {
            return;
        }
        shared_->values.erase(found);
        ++shared_->changes;
    }
    scheduleWrite();
}

void UserDefaults::setFailureHandler(FailureHandler handler) {
    // A write that has already taken its snapshot uses the handler it copied, so the old handler
    // may still be called after this returns.
    std::lock_guard lock(shared_->mutex);
    shared_->failure = std::move(handler);
}

void UserDefaults::scheduleWrite() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->writeScheduled) {
            return; // the running or queued write will see this change
        }
        shared_->writeScheduled = true;
    }
    // The write owns the shared state, so it may finish after the store is gone.
    std::shared_ptr<Shared> shared = shared_;
    // A named static function, unlike a plain lambda, can queue itself again.
    struct Writing {
        static void run(const std::shared_ptr<Shared>& shared) {
            std::uint64_t covering = 0;
            std::string text;
            FailureHandler failure;
            {
                // Text, count and handler are taken together. The lock is then released, so
                // getters and setters do not wait for the disk.
                std::lock_guard lock(shared->mutex);
                covering = shared->changes;
                text = encode(shared->values);
                failure = shared->failure;
            }
            try {
                shared->writer(std::vector<std::uint8_t>(text.begin(), text.end()), shared->file);
            } catch (const std::exception& error) {
                if (failure) {
                    // Runs without the lock, so the handler may call set(). It should not call
                    // flush(), which may wait out its timeout: writtenUpTo moves only after the
                    // handler returns.
                    failure(error.what());
                }
            }
            bool again = false;
            {
                std::lock_guard lock(shared->mutex);
                // A failed write counts as covered too, so flush() does not wait for it in vain.
                // Nothing is retried; the next change writes the whole map again.
                shared->writtenUpTo = covering;
                // If the snapshot was taken at 3 and two changes arrive during the write, changes
                // is 5 and one more write covers both. The comparison and the flag update share
                // one lock: otherwise a change could slip in between, see the flag still set and
                // stay unwritten.
                again = shared->changes > covering;
                shared->writeScheduled = again;
            }
            shared->written.notify_all();
            if (again) {
                shared->queue.async([shared] { run(shared); });
            }
        }
    };
    shared_->queue.async([shared] { Writing::run(shared); });
}

bool UserDefaults::flush(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    // The target is fixed on entry, so later changes do not prolong the wait. With nothing pending
    // the condition already holds and the call returns true at once.
    const std::uint64_t target = shared_->changes;
    return shared_->written.wait_for(lock, timeout, [&] { return shared_->writtenUpTo >= target; });
}

std::string UserDefaults::encode(const Values& values) {
    // Starting from an object makes an empty map come out as {} and not null. The map iterates in
    // key order and ordered_json keeps that order, so equal settings give identical text.
    Json document = Json::object();
    for (const auto& [key, value] : values) {
        document[key] = toJson(value);
    }
    // Strings the program stores are its own settings and the user's paths; a path that is not
    // valid UTF-8 is replaced rather than failing the whole write.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Values UserDefaults::decode(std::string_view text) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) {
        // Turns the library's exception into the type the header promises, so callers need not
        // know the JSON library.
        throw std::runtime_error(error.what());
    }
    if (!document.is_object()) {
        throw std::runtime_error("settings file holds no object");
    }
    Values values;
    for (const auto& [key, member] : document.items()) {
        // A member skipped here is also absent from the file after the next write, since encode()
        // sees only the map.
        if (auto value = fromJson(member)) {
            values.insert_or_assign(key, std::move(*value));
        }
    }
    return values;
}

} // namespace brivane::platform
