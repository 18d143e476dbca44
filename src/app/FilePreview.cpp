/*
 * Reads one file for a preview on a thread of its own and hands the outcome to a callback on the
 * GUI thread: a decoded image, a piece of UTF-8 text, or the key of a message. readPreview starts
 * the thread, load puts a time limit and a stop token around the read, and readFile opens the file
 * and decides from its bytes what it is. A file that can't be shown is still an ordinary result of
 * the message kind, while a cancellation travels as an exception and delivers nothing.
 */
#include "app/FilePreview.h"

#include "core/io/TimedFileRead.h"
#include "core/records/BrivaneError.h"
#include "platform/Cancellation.h"
#include "platform/Dispatch.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

namespace brivane::app {

namespace preview {

namespace {

PreviewContent message(const char* key) {
    PreviewContent content;
    content.kind = PreviewContent::Kind::message;
    content.text = QString::fromLatin1(key);
    return content;
}

// Reads up to `count` bytes from the current position; false on a read error.
bool readUpTo(int fd, std::int64_t count, QByteArray& into) {
    // New bytes go behind those already held, so a second call on the same descriptor and buffer
    // carries on where the first one stopped.
    const auto start = into.size();
    into.resize(start + static_cast<qsizetype>(count));
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t got =
            ::read(fd, into.data() + start + filled, static_cast<std::size_t>(count - filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // End of file is a success: the buffer is then cut to what arrived, and callers learn of a
        // short file from its size.
        if (got == 0) {
            break;
        }
        filled += got;
    }
    into.resize(start + filled);
    return true;
}

// The length of the longest prefix that does not end inside a UTF-8 sequence.
qsizetype completeUtf8Prefix(const QByteArray& bytes) {
    // Steps back over the continuation bytes at the end to their lead byte and compares the length
    // it announces with what is there. For an end of E2 82, back is 1 and needed is 3, more than
    // the 2 present, so both bytes are dropped; E2 82 AC is complete and stays.
    qsizetype end = bytes.size();
    qsizetype back = 0;
    while (back < 4 && end - back - 1 >= 0 &&
           (static_cast<unsigned char>(bytes[end - back - 1]) & 0xC0) == 0x80) {
        ++back;
    }
    if (end - back - 1 < 0) {
        return end;
    }
    const auto lead = static_cast<unsigned char>(bytes[end - back - 1]);
    const int needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return needed > back + 1 ? end - back - 1 : end;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

PreviewContent readFile(const std::string& path) {
    Descriptor file;
    // O_NOFOLLOW makes a link as the last path component fail with ELOOP, and O_NONBLOCK keeps the
    // open of a FIFO without a writer from hanging before the file type can be checked.
    file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        if (errno == ELOOP) {
            return message("preview.link");
        }
        return errno == ENOENT ? message("preview.missing") : message("preview.unreadable");
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so type and size belong to the very file that is
    // read below.
    if (::fstat(file.fd, &status) != 0) {
        return message("preview.unreadable");
    }
    if (!S_ISREG(status.st_mode)) {
        return message("preview.notRegular");
    }
    const std::int64_t size = status.st_size;

    QByteArray bytes;
    constexpr std::int64_t head = 64 * 1024;
    if (!readUpTo(file.fd, std::min<std::int64_t>(head, textLimit), bytes)) {
        return message("preview.unreadable");
    }
    QBuffer probe(&bytes);
    probe.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&probe);
    if (!format.isEmpty()) {
        if (size > imageLimit) {
            return message("preview.tooLarge");
        }
        // Asks for one byte more than the limit, so a file that has grown since fstat is still
        // caught by the size check that follows.
        if (!readUpTo(file.fd, imageLimit + 1 - bytes.size(), bytes)) {
            return message("preview.unreadable");
        }
        if (bytes.size() > imageLimit) {
            return message("preview.tooLarge");
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        PreviewContent content;
        content.image = reader.read();
        if (content.image.isNull()) {
            return message("preview.unsupported");
        }
        content.kind = PreviewContent::Kind::image;
        return content;
    }

    // The extra byte tells a text of exactly textLimit bytes, shown whole, from a longer one,
    // which is cut and marked truncated.
    if (!readUpTo(file.fd, textLimit + 1 - bytes.size(), bytes)) {
        return message("preview.unreadable");
    }
    PreviewContent content;
    content.kind = PreviewContent::Kind::text;
    if (bytes.size() > textLimit) {
        bytes.truncate(textLimit);
        // The cut may fall inside a character, and the decoder below would refuse the whole text
        // for that remnant.
        bytes.truncate(completeUtf8Prefix(bytes));
        content.truncated = true;
    }
    // A zero byte is valid UTF-8 and would pass the decoder, so it is checked for separately.
    if (bytes.contains('\0')) {
        return message("preview.unsupported");
    }
    // Stateless makes an incomplete sequence at the end count as an error instead of being kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    content.text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return message("preview.unsupported");
    }
    return content;
}

PreviewContent load(const std::string& path, const std::stop_token& stop,
                    std::chrono::steady_clock::duration timeout) {
    try {
        return TimedFileRead::perform(timeout, platform::UtilityPool::shared(), stop,
                                      [path] { return readFile(path); });
    } catch (const BrivaneError& error) {
        return message(error.kind() == BrivaneError::Kind::readTimeout ? "preview.timeout" : "preview.busy");
    } catch (const platform::CancellationError&) {
        // Passed on rather than turned into a message, so that readPreview ends without a
        // delivery.
        throw;
    } catch (const std::exception&) {
        return message("preview.unreadable");
    }
}

} // namespace preview

void readPreview(std::string path, std::stop_token stop, QObject* receiver,
                 std::function<void(PreviewContent)> deliver) {
    // Nothing joins the detached thread, so it owns its path, stop token and callback, and holds
    // the receiver only through a QPointer, which turns null when the object is destroyed.
    std::thread([path = std::move(path), stop = std::move(stop), target = QPointer<QObject>(receiver),
                 deliver = std::move(deliver)]() mutable {
        std::optional<PreviewContent> content;
        try {
            content = preview::load(path, stop);
        } catch (...) {
            return; // superseded by a later preview
        }
        // The receiver may go away on the GUI thread at any moment, so whether it is still there is
        // asked on that thread, not here: the answer is posted to the application object.
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            application,
            [target, deliver = std::move(deliver), value = std::move(*content)]() mutable {
                if (target) {
                    deliver(std::move(value));
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace brivane::app
