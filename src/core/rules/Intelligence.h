#pragma once

#include "core/records/Models.h"
#include "core/rules/RuleVerdict.h"
#include "core/rules/SafetyPolicy.h"

#include <sys/types.h>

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

    // The verdict of `classify` for a file given by its standardized path and the path of its URL as
    // stored. Reuses a per-thread buffer for the path's components: allocates only the texts of marker
    // paths it tests and the opportunity location of a decided verdict.
    std::optional<RuleVerdict> verdict(std::string_view standardizedPath, std::string_view rawPath) const;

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

// The fixed cascade that classifies one analysed file: its own protection checks, the developer-cache
// rules, the diagnostic-report rule, the user-junk rules, fixed locations of the home folder and finally
// the personal-file rule. The first step that decides ends the cascade. Apart from the marker tests of
// the developer-cache rules, it is path arithmetic on the record: it runs once per scanned file.
class CleanupRuleEngine {
public:
    explicit CleanupRuleEngine(SafetyPolicy policy);

    const SafetyPolicy& policy() const noexcept { return policy_; }

    // The classified copy of a record. Only the verdict fields change (category, risk, rule id,
    // explanation key, confidence, opportunity location), and classifying the result again gives the
    // same record. Never fails.
    FileRecord classify(const FileRecord& record, Date now) const;

    // `classify` in place: the record's verdict fields are replaced by those of its classified copy, and
    // its other fields stay. No copy of the record is made.
    void classifyInPlace(FileRecord& record, Date now) const;

    // A diagnostic report becomes reclaimable at this age, in seconds (30 days).
    static constexpr double diagnosticReportAge = 2'592'000;
    // A personal file outside Downloads larger than this is a large file (that is, from 100 MiB).
    static constexpr std::int64_t largeFileLimit = 104'857'599;

private:
    SafetyPolicy policy_;
    DeveloperCacheAnalyzer developer_;
    std::string home_;
    std::string library_;
    std::string diagnosticReports_;
    std::string derivedData_;
    std::string caches_;
    std::string logs_;
    std::string downloads_;
    // The Linux counterparts of the caches folder and of the other Library data: ~/.cache, and the
    // folders where Linux programs keep their settings and data.
    std::string linuxCaches_;
    std::array<std::string, 4> linuxApplicationData_;
    // The process's real user id, asked once: the engine lives for one scan or one cleanup.
    uid_t user_;
};

// One short piece of advice per file category of a finished scan.
struct RecommendationEngine {
    // From the report's category totals when present (one per entry, in their order), else from the
    // records the report carries (one per category that has any, in declaration order).
    static std::vector<Recommendation> recommendations(const ScanReport& report);
};

} // namespace brivane
