#pragma once

#include <chrono>
#include <compare>

namespace brivane::platform {

// A point in time as a double of seconds since 2001-01-01 00:00:00 UTC, the form the stored records
// use, so that a date survives a JSON round trip unchanged.
struct Date {
    // Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
    static constexpr double referenceFromUnixEpoch = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static Date now() {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        return fromUnixSeconds(std::chrono::duration<double>(since).count());
    }
    static constexpr Date fromUnixSeconds(double seconds) { return Date{seconds - referenceFromUnixEpoch}; }
    constexpr double unixSeconds() const { return secondsSinceReferenceDate + referenceFromUnixEpoch; }

    constexpr Date addingSeconds(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
    // Seconds from `earlier` to this date (negative when this date lies before it).
    constexpr double secondsSince(Date earlier) const {
        return secondsSinceReferenceDate - earlier.secondsSinceReferenceDate;
    }

    bool operator==(const Date&) const = default;
    auto operator<=>(const Date&) const = default;
};

} // namespace brivane::platform
