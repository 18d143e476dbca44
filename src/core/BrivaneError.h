#pragma once

#include <exception>
#include <string>

namespace brivane {

// The one error type of the core. Every case has a fixed English message, which the application
// also uses as its localisation key, except `denied`, which carries its own sentence.
class BrivaneError : public std::exception {
public:
    enum class Kind {
        denied,
        changed,
        openFile,
        duplicateMustKeepCopy,
        unavailable,
        limit,
        cancelled,
        readTimeout,
        insufficientSpace,
    };

    // A case without payload; `denied` is made by `denied(message)` (here it would carry no text).
    explicit BrivaneError(Kind kind);
    static BrivaneError denied(std::string message);

    Kind kind() const noexcept { return kind_; }
    const std::string& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // The fixed message of a case without payload (the empty text for `denied`).
    static const char* fixedMessage(Kind kind) noexcept;

private:
    BrivaneError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

// The text a user is shown for a failure: a core error's message, a POSIX error's description, else
// what the exception says.
std::string localizedDescription(const std::exception& error);

} // namespace brivane
