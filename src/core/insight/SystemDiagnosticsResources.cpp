/*
 * Samples the machine's load from the proc file system and turns a process listing into ranked
 * rows. ResourceMonitor::sample rereads its sources on each call through small helpers that return
 * nothing for text they cannot parse. Processor load is the difference between two readings, so
 * the previous counters are kept between calls under a mutex, and a first call has no load to
 * report. Most gaps are tolerated, but without a memory total the call throws.
 * ProcessResourceInventory::parse stands apart from the monitor and expects text from which the
 * parent-id column has already been removed.
 */
#include "core/insight/SystemDiagnostics.h"
#include "core/records/BrivaneError.h"
#include "platform/SmallFile.h"
#include "platform/TextFields.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <utility>

namespace brivane {
namespace {

// The content of a small file of the proc file system, or nothing when it cannot be read. None of
// these files is anywhere near a mebibyte long.
std::optional<std::string> readProcFile(const std::string& path) {
    platform::SmallFile file = platform::readSmallFile(path, {.limit = std::size_t{1} << 20});
    if (!file) {
        return std::nullopt;
    }
    return std::move(file.content);
}

// Splits without copying: the views point into the caller's text, which must outlive them. Empty
// lines are dropped, and a last line without a newline is still returned.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end != 0) {
            out.push_back(text.substr(0, end));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return out;
}

// The whole text must be a number: "12x", " 12" and an empty string all give nothing, as does a
// value too large for T. For double, from_chars also accepts "inf" and "nan", so callers test for
// finiteness themselves.
template <class T> std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// An optional sign followed by decimal digits, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // With one sign already removed, a second one as in "--5" fails here, and so does a sign
    // standing alone.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parsed unsigned because the magnitude of the smallest 64-bit integer, 9223372036854775808,
    // does not fit the signed type. The limit is therefore one higher for negative input.
    const auto magnitude = number<std::uint64_t>(text);
    if (!magnitude || *magnitude > (negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX))) {
        return std::nullopt;
    }
    // The negation is done in unsigned arithmetic, where wrapping is defined: for "-5", 0 - 5
    // wraps to 2^64 - 5, which converts to -5.
    return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

// Running totals in clock ticks, not rates; one reading says little until it is compared with an
// earlier one.
struct CpuReading {
    std::uint64_t busy = 0;
    std::uint64_t idle = 0;
};

// The all-processor line of stat: "cpu user nice system idle iowait irq softirq steal ...". Guest time
// is already part of user and nice, so it is not added again.
std::optional<CpuReading> readCpu(const std::string& procRoot) {
    const auto content = readProcFile(procRoot + "/stat");
    if (!content) {
        return std::nullopt;
    }
    for (std::string_view line : lines(*content)) {
        const auto fields = platform::words(line);
        // An exact match, so the per-processor lines "cpu0", "cpu1" and so on are passed over.
        if (fields.empty() || fields[0] != "cpu") {
            continue;
        }
        // The label and the first four counters, up to idle, are required. Later counters may be
        // absent and then stay zero.
        if (fields.size() < 5) {
            return std::nullopt;
        }
        std::uint64_t ticks[8] = {};
        for (std::size_t i = 0; i < 8 && i + 1 < fields.size(); ++i) {
            const auto value = number<std::uint64_t>(fields[i + 1]);
            if (!value) {
                return std::nullopt;
            }
            ticks[i] = *value;
        }
        const std::uint64_t user = ticks[0], nice = ticks[1], system = ticks[2], idle = ticks[3],
                            iowait = ticks[4], irq = ticks[5], softirq = ticks[6], steal = ticks[7];
        // Waiting for I/O counts as idle. For "cpu 100 5 30 800 20 1 4 0", busy is 100 + 5 + 30 +
        // 1 + 4 + 0 = 140 and idle is 800 + 20 = 820.
        return CpuReading{user + nice + system + irq + softirq + steal, idle + iowait};
    }
    return std::nullopt;
}

// The "Name: value kB" lines of meminfo, in bytes.
std::map<std::string, std::uint64_t, std::less<>> readMeminfo(const std::string& procRoot) {
    // The transparent comparator lets sample look names up by string_view without building a
    // string. An unreadable file gives an empty map, which sample then reports as a missing total.
    std::map<std::string, std::uint64_t, std::less<>> values;
    const auto content = readProcFile(procRoot + "/meminfo");
    if (!content) {
        return values;
    }
    for (std::string_view line : lines(*content)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const auto fields = platform::words(line.substr(colon + 1));
        if (fields.empty()) {
            continue;
        }
        const auto value = number<std::uint64_t>(fields[0]);
        if (!value) {
            continue;
        }
        // Lines without a unit, such as the huge page counts, keep their plain value. "MemTotal:
        // 16000 kB" becomes 16000 * 1024 = 16384000.
        std::uint64_t multiplier = 1;
        if (fields.size() > 1 && (fields[1] == "kB" || fields[1] == "KB")) {
            multiplier = 1024;
        }
        // A product that would not fit in 64 bits is left out rather than stored wrapped.
        if (*value > UINT64_MAX / multiplier) {
            continue;
        }
        values.emplace(std::string(line.substr(0, colon)), *value * multiplier);
    }
    return values;
}

std::uint64_t saturatingSub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// "some avg10=0.00 avg60=... total=..." and "full ...": the avg10 figure of each line.
std::optional<int> readPressure(const std::string& procRoot) {
    const auto content = readProcFile(procRoot + "/pressure/memory");
    if (!content) {
        return std::nullopt;
    }
    // "some" is required for an answer, while a missing "full" line counts as 0 and so cannot by
    // itself signal the critical level.
    std::optional<double> some;
    double full = 0;
    for (std::string_view line : lines(*content)) {
        const auto fields = platform::words(line);
        if (fields.size() < 2 || !fields[1].starts_with("avg10=")) {
            continue;
        }
        const auto value = number<double>(fields[1].substr(6));
        if (!value || !std::isfinite(*value)) {
            continue;
        }
        if (fields[0] == "some") {
            some = *value;
        } else if (fields[0] == "full") {
            full = *value;
        }
    }
    if (!some) {
        return std::nullopt;
    }
    // The critical test comes first, since a reading can pass both thresholds and the graver level
    // must win. The results are 4 for critical, 2 for warning and 1 for normal.
    if (full >= ResourceMonitor::pressureCriticalPercent) {
        return 4;
    }
    if (*some >= ResourceMonitor::pressureWarningPercent) {
        return 2;
    }
    return 1;
}

// Seconds since boot, from the first field of uptime. If that is missing, malformed or negative,
// the boot-time clock is used, which also counts time spent suspended; 0 means that neither source
// answered.
double readUptime(const std::string& procRoot) {
    if (const auto content = readProcFile(procRoot + "/uptime")) {
        const auto fields = platform::words(*content);
        if (!fields.empty()) {
            if (const auto seconds = number<double>(fields[0]);
                seconds && std::isfinite(*seconds) && *seconds >= 0) {
                return *seconds;
            }
        }
    }
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    return 0;
}

} // namespace

ResourceMonitor::ResourceMonitor()
    : ResourceMonitor("/proc", std::make_shared<platform::SystemProcessInfo>()) {}

// Takes the proc folder as a parameter, so the readers can be pointed at another directory tree.
// processInfo must not be null, because sample dereferences it.
ResourceMonitor::ResourceMonitor(std::string procRoot,
                                 std::shared_ptr<const platform::ProcessInfoProviding> processInfo)
    : procRoot_(std::move(procRoot)), processInfo_(std::move(processInfo)) {}

ResourceSnapshot ResourceMonitor::sample() {
    // Held for the whole call, so that concurrent callers cannot mix up the comparison with
    // previousCPU_ and its replacement.
    std::lock_guard lock(mutex_);
    ResourceSnapshot snapshot;

    if (const auto cpu = readCpu(procRoot_)) {
        // No share is computed on the first call or when a counter has gone backwards, where the
        // unsigned subtraction would wrap.
        if (previousCPU_ && cpu->busy >= previousCPU_->busy && cpu->idle >= previousCPU_->idle) {
            const std::uint64_t busyChange = cpu->busy - previousCPU_->busy;
            const std::uint64_t total = busyChange + (cpu->idle - previousCPU_->idle);
            // Two calls within the same tick show no change, and dividing would be 0 / 0. From
            // busy 140, idle 820 to busy 170, idle 890, the share is 30 / (30 + 70) = 0.3.
            if (total != 0) {
                snapshot.cpuFraction = static_cast<double>(busyChange) / static_cast<double>(total);
            }
        }
        // Replaced even when no share was computed, so the next call starts from fresh counters.
        // If stat could not be read, the old baseline stays and the next share covers the longer
        // interval.
        previousCPU_ = CpuTicks{cpu->busy, cpu->idle};
    }

    const auto memory = readMeminfo(procRoot_);
    const auto value = [&](std::string_view name) -> std::optional<std::uint64_t> {
        const auto found = memory.find(name);
        return found == memory.end() ? std::nullopt : std::optional(found->second);
    };
    const auto total = value("MemTotal");
    if (!total) {
        throw BrivaneError::denied(std::string(memoryMessage));
    }
    snapshot.physicalMemory = *total;
    std::uint64_t available = 0;
    // The kernel's own estimate is preferred. Where it is absent, free memory, buffers and page
    // cache are added up, with a missing figure counted as 0.
    if (const auto estimate = value("MemAvailable")) {
        available = *estimate;
    } else {
        available = saturatingAdd(saturatingAdd(value("MemFree").value_or(0), value("Buffers").value_or(0)),
                                  value("Cached").value_or(0));
    }
    // An available figure above the total yields 0 used instead of a huge wrapped number.
    snapshot.memoryUsed = std::min(saturatingSub(*total, available), snapshot.physicalMemory);
    snapshot.compressedMemory = value("Zswap").value_or(0);
    const auto swapTotal = value("SwapTotal");
    const auto swapFree = value("SwapFree");
    // Both figures are needed; with just one of them, swap use is reported as 0.
    snapshot.swapUsed = swapTotal && swapFree ? saturatingSub(*swapTotal, *swapFree) : 0;

    snapshot.memoryPressure = readPressure(procRoot_);
    snapshot.thermal = processInfo_->thermalReading();
    snapshot.uptime = readUptime(procRoot_);
    snapshot.date = platform::Date::now();
    return snapshot;
}

// Expects process id, processor share, memory share and name on each line, the form that
// withoutChildrenOf leaves. "  42  3.5  0.1 Web Content" gives id 42, 3.5, 0.1 and the name "Web
// Content". Lines that do not fit are skipped without an error.
std::vector<ProcessResourceUsage> ProcessResourceInventory::parse(std::string_view output) {
    std::vector<ProcessResourceUsage> rows;
    for (std::string_view line : lines(output)) {
        // Three pieces split off at white space; the fourth is the rest of the line after the white
        // space character that ended the third, so a name may hold spaces.
        std::string_view pieces[3];
        std::size_t found = 0;
        std::size_t i = 0;
        while (found < 3 && i < line.size()) {
            while (i < line.size() && platform::isAsciiSpace(line[i])) {
                ++i;
            }
            const std::size_t start = i;
            while (i < line.size() && !platform::isAsciiSpace(line[i])) {
                ++i;
            }
            if (i > start) {
                pieces[found++] = line.substr(start, i - start);
            }
            // Steps over exactly one character, so after the third piece i stands at the start of
            // the name.
            if (i < line.size()) {
                ++i; // the separator that ends this piece
            }
        }
        // Too few pieces, or nothing left for a name.
        if (found < 3 || i >= line.size()) {
            continue;
        }
        const std::string_view name = line.substr(i);
        const auto id = decimalInteger(pieces[0]);
        const auto cpu = number<double>(pieces[1]);
        const auto memory = number<double>(pieces[2]);
        // Besides dropping malformed rows, this keeps NaN out of the sort below, whose comparison
        // would otherwise not be a valid ordering.
        if (!id || !cpu || !memory || !std::isfinite(*cpu) || !std::isfinite(*memory) || *cpu < 0 ||
            *memory < 0) {
            continue;
        }
        // Linux's ps gives the task name here, not a path: it is the name as it stands.
        rows.push_back(ProcessResourceUsage{*id, std::string(name), *cpu, *memory});
    }
    // Highest processor share first, then highest memory share; rows equal in both keep the order
    // of the listing.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ProcessResourceUsage& a, const ProcessResourceUsage& b) {
                         if (a.cpuPercent != b.cpuPercent) {
                             return a.cpuPercent > b.cpuPercent;
                         }
                         return a.memoryPercent > b.memoryPercent;
                     });
    // Cut after sorting, so the rows dropped are the least busy ones.
    if (rows.size() > maximumRows) {
        rows.resize(maximumRows);
    }
    return rows;
}

} // namespace brivane
