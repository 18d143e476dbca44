#include "app/LoginItemRegistration.h"

#include "app/QtText.h"
#include "core/io/PrivateFileWriter.h"
#include "core/records/BrivaneError.h"

#include <QString>

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace brivane::app {
namespace {

constexpr const char* unusableProgramPath = "The program's location cannot be written to a login item.";

// Characters that make an Exec argument need quotes.
constexpr std::string_view reservedCharacters = " \t\"'\\><~|&;$*?#()`";

bool isUtf8(const std::string& text) {
    return qtText(text).toUtf8() == QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The Exec value of one argument: quoted when it holds a reserved character (with the quote, the
// backquote, the dollar sign and the backslash escaped inside the quotes), "%" doubled so that it is no field
// code, and then every backslash doubled once more, since the value is itself an escaped string.
std::string execValue(const std::string& program) {
    const bool quoted = program.find_first_of(reservedCharacters) != std::string::npos;
    std::string argument;
    for (const char c : program) {
        if (c == '%') {
            argument += "%%";
            continue;
        }
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            argument += '\\';
        }
        argument += c;
    }
    if (quoted) {
        argument = '"' + argument + '"';
    }
    std::string value;
    for (const char c : argument) {
        value += c;
        if (c == '\\') {
            value += '\\';
        }
    }
    return value;
}

} // namespace

std::string LoginItemRegistration::entryText(const std::string& program) {
    if (program.empty() || program.front() != '/' || !isUtf8(program)) {
        throw BrivaneError::denied(unusableProgramPath);
    }
    for (const char c : program) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw BrivaneError::denied(unusableProgramPath);
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Keldrun\n"
           "Exec=" +
           execValue(program) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void LoginItemRegistration::registerProgram(const platform::FileUrl& entry, const std::string& program) {
    const std::string text = entryText(program);
    PrivateFileWriter::createFolders(entry.deletingLastPathComponent());
    PrivateFileWriter::write(std::vector<std::uint8_t>(text.begin(), text.end()), entry);
}

void LoginItemRegistration::unregister(const platform::FileUrl& entry) {
    if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        throw std::system_error(errno, std::generic_category(), entry.path());
    }
}

std::string LoginItemRegistration::runningProgram() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) {
        throw std::system_error(errno, std::generic_category(), "/proc/self/exe");
    }
    if (static_cast<std::size_t>(length) >= path.size()) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "/proc/self/exe");
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
}

} // namespace brivane::app
