/*
 * Turns failures into the sentences a user reads. A BrivaneError takes its text at construction,
 * from the fixed table or from the caller of denied(), and keeps it for its lifetime.
 * localizedDescription picks the source of the text by the exception's dynamic type, and hands
 * error codes to systemErrorDescription, which looks them up in the errno sentences.
 */
#include "core/records/BrivaneError.h"

#include <array>
#include <cerrno>
#include <system_error>

namespace brivane {

const char* BrivaneError::fixedMessage(Kind kind) noexcept {
    switch (kind) {
    case Kind::denied:
        return "";
    case Kind::changed:
        return "The file changed after analysis. Scan again.";
    case Kind::openFile:
        return "The file may be in use, or its process state could not be verified.";
    case Kind::duplicateMustKeepCopy:
        return "Keep at least one verified copy in each duplicate group.";
    case Kind::unavailable:
        return "The volume or folder is unavailable.";
    case Kind::limit:
        return "The analysis reached its resource limit.";
    case Kind::cancelled:
        return "The operation was cancelled.";
    case Kind::readTimeout:
        return "The folder did not respond within 5 seconds. It was skipped so analysis can continue.";
    case Kind::insufficientSpace:
        return "Not enough free space to safely extend the analysis catalog. Clear Brivane's catalog in "
               "Settings or free some space in Finder, then scan again.";
    }
    // Reached only by a value outside the enumerators. With no default case above, compilers can
    // warn when a new kind has no message.
    return "";
}

BrivaneError::BrivaneError(Kind kind) : kind_(kind), message_(fixedMessage(kind)) {}

BrivaneError BrivaneError::denied(std::string message) {
    return BrivaneError(Kind::denied, std::move(message));
}

std::string localizedDescription(const std::exception& error) {
    if (const auto* core = dynamic_cast<const BrivaneError*>(&error)) {
        return core->errorDescription();
    }
    // Classes derived from std::system_error, such as std::filesystem::filesystem_error, match
    // here too, so their error code decides the text and what() is not used.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return systemErrorDescription(system->code());
    }
    return error.what();
}

std::span<const SystemErrorSentence> systemErrorSentences() noexcept {
    // Static storage keeps the array alive after the return, since the span only points at it.
    static constexpr std::array<SystemErrorSentence, 9> sentences{{
        {EACCES, "You do not have permission to open this file or folder."},
        {EPERM, "The system does not permit this operation on this item."},
        {ENOENT, "The file or folder no longer exists."},
        {EXDEV, "The item cannot be moved to a different volume."},
        {ENOSPC, "There is not enough free space on the volume."},
        {EROFS, "The volume is read-only."},
        {EBUSY, "The item is in use by the system or another program."},
        {ETIMEDOUT, "The volume or service did not respond in time."},
        {EIO, "The disk could not read or write the data."},
    }};
    return sentences;
}

std::string systemErrorDescription(const std::error_code& code) {
    std::string_view sentence = otherSystemErrorSentence;
    // On Linux both categories carry errno values.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        // The codes in the table are distinct, so at most one entry replaces the fallback. A code
        // of another category keeps the fallback, because its number need not be an errno value: 2
        // means ENOENT only in these two.
        for (const SystemErrorSentence& known : systemErrorSentences()) {
            if (known.code == code.value()) {
                sentence = known.sentence;
            }
        }
    }
    return std::string(sentence) + " (" + code.message() + ")";
}

} // namespace brivane
