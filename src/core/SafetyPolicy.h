#pragma once

#include "platform/FileUrl.h"

namespace brivane {

// The single authority on which paths the program may touch.
class SafetyPolicy {
public:
    // The one containment test of the program: true when `item` is `folder` or lies below it, on
    // standardized paths, compared case-sensitively. Touches no file.
    static bool contains(const platform::FileUrl& item, const platform::FileUrl& folder);
};

} // namespace brivane
