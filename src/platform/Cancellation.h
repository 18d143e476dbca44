#pragma once

#include <exception>
#include <stop_token>

namespace brivane::platform {

// The error that ends a cancelled operation. It is never a core error: a cancellation stops the
// whole operation, while a core error on one item only skips that item.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

} // namespace brivane::platform
