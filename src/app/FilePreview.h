#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace brivane::app {

// What the preview shows of one file, read without trusting the path: the file is opened read-only
// with O_NOFOLLOW (a symbolic link planted where the analysed file was is refused, not followed) and
// O_NONBLOCK (a FIFO or device never holds the open up), and only a regular file is read, at most
// `limit` bytes of it.
struct PreviewContent {
    enum class Kind { text, image, message };
    Kind kind = Kind::message;
    // The file's text (valid UTF-8, possibly cut at the limit), or the key of the message shown.
    QString text;
    QImage image;
    // The text was longer than what is shown.
    bool truncated = false;
};

namespace preview {

// The most bytes of text shown, and the largest image file decoded.
inline constexpr std::int64_t textLimit = std::int64_t{1} << 20;
inline constexpr std::int64_t imageLimit = std::int64_t{32} << 20;
// How long the open and the read may take before the preview gives up.
inline constexpr std::chrono::seconds deadline{5};

// Opens and reads the file on the calling thread; every failure becomes a message. Blocking: call it
// off the GUI thread, through `load` or `readPreview`.
PreviewContent readFile(const std::string& path);
// `readFile` under the timed blocking runner's deadline, so that a dead mount answers with the timeout
// message instead of holding the caller; blocking, for a worker thread.
PreviewContent load(const std::string& path, const std::stop_token& stop,
                    std::chrono::steady_clock::duration timeout = deadline);

} // namespace preview

// Reads `path` for the preview on a thread of its own, which waits for `load`, and hands the content
// to `deliver` on `receiver`'s thread, so the caller never waits on the file. A read cancelled through
// `stop` (a later preview superseded it) delivers nothing, and neither does one whose receiver is gone.
void readPreview(std::string path, std::stop_token stop, QObject* receiver,
                 std::function<void(PreviewContent)> deliver);

} // namespace brivane::app
