#pragma once

#include <system_error>

namespace brivane::platform {

// The POSIX error for an errno value; EIO stands in where errno holds no error code.
inline std::system_error systemError(int error) {
    return std::system_error(error > 0 ? error : 5 /* EIO */, std::generic_category());
}

[[noreturn]] inline void throwSystemError(int error) {
    throw systemError(error);
}

} // namespace brivane::platform
