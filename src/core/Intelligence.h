#pragma once

#include "core/Models.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// Recognises the regenerable caches and build products of developer tools and the project files next
// to them that must never be touched. A cache counts as reclaimable only with evidence that its
// project still exists: a marker file next to it, tested on the file system. Only files whose path
// holds a folder name that a rule looks for cause such tests; everything else is path arithmetic.
class DeveloperCacheAnalyzer {
public:
    explicit DeveloperCacheAnalyzer(FileUrl home);

    const FileUrl& home() const noexcept { return home_; }

    // The classified copy of a record (category developer and the matching rule's risk, rule id,
    // explanation key and confidence; an opportunity location only from the build-folder and bytecode
    // rules), or nothing when no rule decides. Never fails: a marker that cannot be tested is absent.
    std::optional<FileRecord> classify(const FileRecord& record) const;

private:
    struct DownloadCache {
        std::string path; // standardized path of the folder below home
        std::string_view ruleID;
        std::string_view explanationKey;
    };

    FileUrl home_;
    std::string npmCache_;
    std::array<DownloadCache, 4> downloadCaches_;
};

// One short piece of advice per file category of a finished scan.
struct RecommendationEngine {
    // From the report's category totals when present (one per entry, in their order), else from the
    // records the report carries (one per category that has any, in declaration order).
    static std::vector<Recommendation> recommendations(const ScanReport& report);
};

} // namespace brivane
