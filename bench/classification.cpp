// Throughput of the classification cascade (in place, as a scan runs it) and the opportunity
// descriptors, the two steps a scan runs for every file it indexes. Usage: classification [records]
// (default 1,000,000).
//
// The records are synthetic paths below a home folder that does not exist, spread over the kinds of
// places a scan meets (application caches, project dependencies, build folders, logs, documents,
// system files), so marker tests fail fast the way they do for absent markers.

#include "core/rules/CleanupOpportunity.h"
#include "core/rules/Intelligence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace brivane;

namespace {

std::vector<FileRecord> makeRecords(const std::string& home, std::size_t count) {
    const char* const shapes[] = {
        "/Library/Caches/com.example.app%zu/data/blob",
        "/code/app%zu/node_modules/pkg/lib/index.js",
        "/code/pkg%zu/.build/x86_64-unknown-linux-gnu/debug/Module.o",
        "/code/py%zu/__pycache__/mod.cpython-312.pyc",
        "/Library/Developer/Xcode/DerivedData/App-%zu/Build/x.o",
        "/Library/Logs/tool%zu.log",
        "/.cache/thumbnails/large/%zu.png",
        "/Documents/project/notes-%zu.txt",
        "/Downloads/setup-%zu.dmg",
        "/.npm/_cacache/content-v2/sha512/%zu",
    };
    std::vector<FileRecord> records;
    records.reserve(count);
    char buffer[256];
    for (std::size_t i = 0; i < count; ++i) {
        FileRecord record;
        const std::size_t shape = i % std::size(shapes);
        if (i % 11 == 0) {
            std::snprintf(buffer, sizeof buffer, "/usr/lib/x86_64-linux-gnu/lib%zu.so", i);
            record.url = FileUrl::fromPath(buffer);
        } else {
            std::snprintf(buffer, sizeof buffer, shapes[shape], i % 997);
            record.url = FileUrl::fromPath(home + buffer);
        }
        record.root = FileUrl::fromPath(home, true);
        record.identity.mode = S_IFREG | 0644;
        record.identity.links = 1;
        record.identity.owner = ::getuid();
        record.identity.size = static_cast<std::int64_t>(i % 4096) * 1024;
        record.identity.modifiedSeconds = 1'700'000'000;
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const std::string home = "/nonexistent-keldrun-bench/home/ann";
    std::vector<FileRecord> records = makeRecords(home, count);
    const CleanupRuleEngine engine(SafetyPolicy(FileUrl::fromPath(home, true)));
    const Date now = Date::now();

    auto start = std::chrono::steady_clock::now();
    std::size_t reviewable = 0;
    for (FileRecord& record : records) {
        engine.classifyInPlace(record, now);
        reviewable += record.risk != RiskLevel::protected_;
    }
    const double classifySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    start = std::chrono::steady_clock::now();
    std::size_t grouped = 0;
    for (const FileRecord& record : records) {
        grouped += OpportunityEngine::descriptor(record).has_value();
    }
    const double describeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("records            %zu (reviewable %zu, in an opportunity %zu)\n", count, reviewable,
                grouped);
    std::printf("classify           %.3f s  %.0f records/s  %.2f us/record\n", classifySeconds,
                static_cast<double>(count) / classifySeconds,
                classifySeconds * 1e6 / static_cast<double>(count));
    std::printf("descriptor         %.3f s  %.0f records/s  %.2f us/record\n", describeSeconds,
                static_cast<double>(count) / describeSeconds,
                describeSeconds * 1e6 / static_cast<double>(count));
    return 0;
}
