#pragma once

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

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

// The text a user is shown for a failure: a core error's message, a system error's description
// (`systemErrorDescription`), else what the exception says.
std::string localizedDescription(const std::exception& error);

// The sentence of each common errno value, which the localisation table translates.
struct SystemErrorSentence {
    int code;
    std::string_view sentence;
};
std::span<const SystemErrorSentence> systemErrorSentences() noexcept;
// The sentence for errno values without a sentence of their own.
inline constexpr std::string_view otherSystemErrorSentence = "The system reported an error.";

// The text of a system error: its errno value's sentence (or `otherSystemErrorSentence`), a space,
// then the system's own text in parentheses: "The file or folder no longer exists. (No such file or
// directory)". The sentence is a key of the localisation table, which shows such a text translated
// with the system's text kept after it.
std::string systemErrorDescription(const std::error_code& code);

} // namespace brivane
