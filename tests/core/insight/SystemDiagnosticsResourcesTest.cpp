/*
 * Feeds ResourceMonitor a temporary proc tree and ProcessResourceInventory literal listings, so
 * figures can be compared exactly. A monitor remembers its last processor counters, and a share
 * exists only relative to them; tests about shares therefore keep one monitor over several
 * samples, while the others build a new one per case. Memory totals are required for a sample to
 * succeed, whereas processor share, pressure and thermal state may be absent. One test samples the
 * real machine and checks ranges only.
 */
#include "core/insight/SystemDiagnostics.h"
#include "core/records/BrivaneError.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

namespace brivane {
namespace {

// Gives a constant thermal state, so that samples do not depend on the sensors of the machine
// running the tests.
class FixedThermal final : public platform::ProcessInfoProviding {
public:
    int activeProcessorCount() const override { return 4; }
    bool isLowPowerModeEnabled() const override { return false; }
    platform::ThermalState thermalState() const override { return platform::ThermalState::serious; }
};

// A fake proc tree: the processor line and memory figures are rewritten between samples.
class FakeProc {
public:
    // Starts with usable memory figures because a sample without them throws. No stat or pressure
    // file is written, so share and pressure stay absent until a test supplies them.
    FakeProc() {
        meminfo("MemTotal:       16000000 kB\nMemFree:  1000 kB\nMemAvailable:    4000000 kB\n"
                "SwapTotal:  2000000 kB\nSwapFree:  1500000 kB\nZswap:  1024 kB\n");
        tree.file("uptime", "12345.67 40000.00\n");
    }
    // user nice system idle iowait irq softirq steal guest guest_nice
    void cpu(std::string ticks) { tree.file("stat", "cpu  " + ticks + "\ncpu0 1 2 3 4\nintr 5\n"); }
    void meminfo(std::string text) { tree.file("meminfo", text); }
    void pressure(std::string text) { tree.file("pressure/memory", text); }
    // Each call returns a monitor without a processor baseline; a test that needs two readings
    // must hold on to one monitor.
    ResourceMonitor monitor() { return ResourceMonitor(tree.root(), std::make_shared<FixedThermal>()); }

    // The monitors receive only the root path, so this tree has to exist as long as they are
    // sampled.
    test::TempTree tree;
};

TEST(ResourceMonitor, TheProcessorShareNeedsAPreviousReadingThatAdvancedForward) {
    FakeProc proc;
    auto monitor = proc.monitor();
    proc.cpu("100 10 40 800 50 0 0 0 0 0");
    // A single reading gives only totals since boot, so the first sample stores the counters and
    // reports no share.
    EXPECT_FALSE(monitor.sample().cpuFraction) << "first sample";
    // With identical counters the elapsed total is zero; the share is left empty instead of
    // dividing by it.
    EXPECT_FALSE(monitor.sample().cpuFraction) << "no tick elapsed";

    // busy +60 (user 40, nice 0, system 10, irq 5, softirq 3, steal 2), idle +140 (idle 120, iowait 20).
    proc.cpu("140 10 50 920 70 5 3 2 7 0");
    auto fraction = monitor.sample().cpuFraction;
    ASSERT_TRUE(fraction);
    // The guest column rises by 7 but is not added, since the kernel already counts guest time as
    // user time; adding it would give 67 of 207 instead of 60 of 200.
    EXPECT_DOUBLE_EQ(*fraction, 60.0 / 200.0);

    // Counters that went backwards give no share and become the new baseline.
    proc.cpu("10 0 5 100 0 0 0 0 0 0");
    // The total falls from 1200 to 115 here.
    EXPECT_FALSE(monitor.sample().cpuFraction);
    proc.cpu("20 0 5 110 0 0 0 0 0 0");
    fraction = monitor.sample().cpuFraction;
    ASSERT_TRUE(fraction);
    // Measured from the lower counters: busy rises from 15 to 25 and idle from 100 to 110, so 10
    // of 20 ticks were busy.
    EXPECT_DOUBLE_EQ(*fraction, 0.5);

    // An unreadable processor line leaves the baseline in place.
    proc.cpu("garbage");
    EXPECT_FALSE(monitor.sample().cpuFraction);
    proc.cpu("30 0 5 120 0 0 0 0 0 0");
    fraction = monitor.sample().cpuFraction;
    ASSERT_TRUE(fraction);
    // Busy and idle each advanced by 10 since the last readable line. Had the garbage cleared the
    // baseline, this sample would have had no share at all.
    EXPECT_DOUBLE_EQ(*fraction, 0.5);
}

TEST(ResourceMonitor, MemoryFiguresComeFromMeminfoWithinPhysicalMemory) {
    struct Case {
        const char* name;
        std::string meminfo;
        std::uint64_t used, physical, compressed, swap;
    };
    // The kB of meminfo are units of 1024 bytes, while the snapshot holds bytes.
    const std::uint64_t k = 1024;
    // Used memory is total minus available: 16000000 - 4000000 = 12000000 kB. Without
    // MemAvailable, the free, buffer and cache figures take its place: 1000 - (100 + 50 + 250) =
    // 600 kB. These are unsigned values, so an available or free figure above its total must give
    // 0 and not wrap round. Swap needs both of its lines, otherwise it is 0.
    const std::vector<Case> cases = {
        {"usual",
         "MemTotal: 16000000 kB\nMemAvailable: 4000000 kB\nSwapTotal: 2000000 kB\nSwapFree: 1500000 "
         "kB\nZswap: 1024 kB\n",
         12000000 * k, 16000000 * k, 1024 * k, 500000 * k},
        {"available above total", "MemTotal: 1000 kB\nMemAvailable: 5000 kB\n", 0, 1000 * k, 0, 0},
        {"kernel without MemAvailable",
         "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n", 600 * k, 1000 * k, 0, 0},
        {"swap half missing", "MemTotal: 1000 kB\nMemAvailable: 1000 kB\nSwapTotal: 10 kB\n", 0, 1000 * k, 0,
         0},
        {"swap free above total",
         "MemTotal: 1000 kB\nMemAvailable: 1000 kB\nSwapTotal: 10 kB\nSwapFree: 20 kB\n", 0, 1000 * k, 0, 0},
    };
    for (const Case& c : cases) {
        FakeProc proc;
        // Replaces the whole default file, so a key a case does not name is really missing.
        proc.meminfo(c.meminfo);
        const auto snapshot = proc.monitor().sample();
        EXPECT_EQ(snapshot.memoryUsed, c.used) << c.name;
        EXPECT_EQ(snapshot.physicalMemory, c.physical) << c.name;
        EXPECT_LE(snapshot.memoryUsed, snapshot.physicalMemory) << c.name;
        EXPECT_EQ(snapshot.compressedMemory, c.compressed) << c.name;
        EXPECT_EQ(snapshot.swapUsed, c.swap) << c.name;
    }
}

TEST(ResourceMonitor, WithoutMemoryFiguresTheSampleFailsAndKeepsTheProcessorReading) {
    FakeProc proc;
    auto monitor = proc.monitor();
    proc.cpu("100 0 0 100 0 0 0 0 0 0");
    // MemFree without MemTotal says nothing about the size of memory, so the sample has to be
    // refused.
    proc.meminfo("MemFree: 100 kB\n");
    try {
        monitor.sample();
        FAIL() << "expected a refusal";
    } catch (const BrivaneError& error) {
        // It says what could not be read, not that a volume or folder is unavailable.
        EXPECT_EQ(error.errorDescription(), ResourceMonitor::memoryMessage);
    }
    proc.meminfo("MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
    proc.cpu("150 0 0 150 0 0 0 0 0 0");
    // Counters go from 100 and 100 to 150 and 150, giving 50 of 100. A share is possible only
    // because the failed sample had already stored its processor reading.
    const auto fraction = monitor.sample().cpuFraction;
    ASSERT_TRUE(fraction);
    EXPECT_DOUBLE_EQ(*fraction, 0.5);
}

TEST(ResourceMonitor, PressureStallsMapToTheKernelsLevels) {
    struct Case {
        const char* text;
        std::optional<int> level;
    };
    // Only avg10 counts: an avg60 of 50.00 still gives level 1. A some value of 9.99 gives 1 and
    // 10.00 gives 2; some 35.00 together with full 10.00 gives 4. The full line may be missing,
    // but without a usable some line there is no level, and nan is not a usable number.
    const std::vector<Case> cases = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         1},
        {"some avg10=9.99 avg60=50.00 avg300=0.00 total=0\nfull avg10=9.99 avg60=0.00 avg300=0.00 total=0\n",
         1},
        {"some avg10=10.00 avg60=0.00 avg300=0.00 total=9\nfull avg10=2.50 avg60=0.00 avg300=0.00 total=3\n",
         2},
        {"some avg10=35.00 avg60=0.00 avg300=0.00 total=9\nfull avg10=10.00 avg60=0.00 avg300=0.00 total=3\n",
         4},
        {"some avg10=12.00 avg60=0.00 avg300=0.00 total=9\n", 2},
        {"full avg10=50.00 avg60=0.00 avg300=0.00 total=9\n", std::nullopt},
        {"some avg10=nan avg60=0.00\n", std::nullopt},
    };
    for (const Case& c : cases) {
        FakeProc proc;
        proc.pressure(c.text);
        EXPECT_EQ(proc.monitor().sample().memoryPressure, c.level) << c.text;
    }
    FakeProc withoutPressure;
    // A missing pressure file leaves the level empty and does not fail the sample.
    EXPECT_FALSE(withoutPressure.monitor().sample().memoryPressure);
}

TEST(ResourceMonitor, UptimeAndThermalStateComeThrough) {
    FakeProc proc;
    const auto snapshot = proc.monitor().sample();
    EXPECT_DOUBLE_EQ(snapshot.uptime, 12345.67);
    EXPECT_EQ(snapshot.thermal, platform::ThermalState::serious);
}

TEST(ResourceMonitor, AMachineWithAnEmptyThermalFolderHasNoThermalState) {
    FakeProc proc;
    test::TempTree sysfs;
    sysfs.folder("class/thermal");
    // The thermal folder exists but holds no zone, so nothing was measured; the state has to stay
    // empty instead of appearing as a normal temperature.
    const auto snapshot =
        ResourceMonitor(proc.tree.root(), std::make_shared<platform::SystemProcessInfo>(sysfs.root()))
            .sample();
    EXPECT_EQ(snapshot.thermal, std::nullopt);
}

TEST(ResourceMonitor, ARealSampleOfThisMachineIsConsistent) {
    ResourceMonitor monitor;
    const auto first = monitor.sample();
    EXPECT_FALSE(first.cpuFraction);
    EXPECT_GT(first.physicalMemory, 0U);
    EXPECT_GT(first.memoryUsed, 0U);
    EXPECT_LE(first.memoryUsed, first.physicalMemory);
    EXPECT_GT(first.uptime, 0);
    // Leaves the tick counters time to advance. They may still stand still on some machine, which
    // is why the second share is tested only when there is one.
    usleep(50'000);
    const auto second = monitor.sample();
    if (second.cpuFraction) {
        EXPECT_GE(*second.cpuFraction, 0.0);
        EXPECT_LE(*second.cpuFraction, 1.0);
    }
    if (second.memoryPressure) {
        EXPECT_TRUE(*second.memoryPressure == 1 || *second.memoryPressure == 2 ||
                    *second.memoryPressure == 4);
    }
    // Equality is accepted because two samples may carry the same clock reading.
    EXPECT_GE(second.date, first.date);
}

TEST(ProcessResourceInventory, ParseKeepsWellFormedRowsSortedAndTruncated) {
    // Columns are process id, processor share, memory share and name, and the name runs to the end
    // of the line with its spaces. Eight of the thirteen lines are dropped: one bad id, five
    // shares that are negative, not finite or not numeric, one row without a name and the blank
    // line.
    const auto rows = ProcessResourceInventory::parse("  812  3.5  1.2 Web Content\n"
                                                      "abc  9.0  1.0 notanid\n"
                                                      "  900  nan  1.0 nanproc\n"
                                                      "  901  -1.0  1.0 negative\n"
                                                      "  902  1.0  -0.5 negmem\n"
                                                      "  903  1.0  x5 nonnumeric\n"
                                                      "  904  inf  1.0 infinite\n"
                                                      "  905  1.0  1.0\n"
                                                      "\n"
                                                      "  77  12.0  0.1 kworker/0:1-events\n"
                                                      "  78  3.5  1.2 second tie\n"
                                                      "  79  3.5  4.0 more memory\n"
                                                      "  80  150.0  2.0 /usr/lib/app/bin\n");
    ASSERT_EQ(rows.size(), 5U);
    // A share above 100 is valid, since a process can use several processors at once.
    EXPECT_EQ(rows[0], (ProcessResourceUsage{80, "/usr/lib/app/bin", 150.0, 2.0}));
    EXPECT_EQ(rows[1], (ProcessResourceUsage{77, "kworker/0:1-events", 12.0, 0.1}));
    // Three rows share 3.5 percent of processor; this one leads them with 4.0 percent of memory
    // against 1.2.
    EXPECT_EQ(rows[2].id, 79);
    // Equal in both shares: the tool's order.
    EXPECT_EQ(rows[3], (ProcessResourceUsage{812, "Web Content", 3.5, 1.2}));
    EXPECT_EQ(rows[4], (ProcessResourceUsage{78, "second tie", 3.5, 1.2}));
}

TEST(ProcessResourceInventory, ThisProgramsOwnChildrenAreLeftOut) {
    // ps itself, started by this program, is the busiest row of its own listing.
    const std::string listing = "  4100  4000  100.0  0.1 ps\n"
                                "  4001     1   12.0  2.0 Web Content\n"
                                "  4200  4000    5.0  0.3 lsof\n"
                                "  4000   900    3.0  4.0 keldrun\n"
                                "  4300  4100    1.0  0.1 grandchild\n"
                                "  bad line\n"
                                "  4400  x4000   1.0  0.1 noparent\n";
    // The input has the parent id as an extra second column. The result must come back without it,
    // because parse expects the processor share there.
    const std::string kept = ProcessResourceInventory::withoutChildrenOf(listing, 4000);
    const auto rows = ProcessResourceInventory::parse(kept);
    ASSERT_EQ(rows.size(), 3U);
    // Rows 4100 and 4200 have parent 4000 and go. The parent itself stays, and so does 4300,
    // because its parent is 4100: only direct children are removed. The two malformed lines yield
    // no row either.
    EXPECT_EQ(rows[0], (ProcessResourceUsage{4001, "Web Content", 12.0, 2.0}));
    EXPECT_EQ(rows[1], (ProcessResourceUsage{4000, "keldrun", 3.0, 4.0}));
    EXPECT_EQ(rows[2], (ProcessResourceUsage{4300, "grandchild", 1.0, 0.1}));
    // A parent with no children in the listing keeps every well-formed row.
    EXPECT_EQ(ProcessResourceInventory::parse(ProcessResourceInventory::withoutChildrenOf(listing, 2)).size(),
              5U);
}

TEST(ProcessResourceInventory, ThirteenEqualProcessorSharesKeepTheTwelveLargestMemoryShares) {
    std::string output;
    // Memory shares ascend with the input, so the row that must go, 1001 with 1.0 percent, comes
    // first. Cutting to twelve before sorting would lose 1013 instead.
    for (int i = 1; i <= 13; ++i) {
        output +=
            std::to_string(1000 + i) + " 1.0 " + std::to_string(i) + ".0 proc" + std::to_string(i) + "\n";
    }
    const auto rows = ProcessResourceInventory::parse(output);
    ASSERT_EQ(rows.size(), 12U);
    for (int i = 0; i < 12; ++i) {
        // Row 0 is process 1013 with 13.0 percent and row 11 is 1002 with 2.0.
        EXPECT_EQ(rows[i].memoryPercent, 13.0 - i);
        EXPECT_EQ(rows[i].id, 1013 - i);
    }
}

} // namespace
} // namespace brivane
