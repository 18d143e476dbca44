#pragma once

#include "core/records/Models.h"

#include <sys/stat.h>

#include <string>
#include <utility>

namespace brivane::test {

// What the rules concluded about a record. The default is what a record carries before any rule
// looked at it: unclassified, protected, of undetermined evidence.
struct RecordVerdict {
    FileCategory category = FileCategory::other;
    RiskLevel risk = RiskLevel::protected_;
    std::string ruleID = "unclassified";
    std::string explanationKey = "reason.unclassified";
    EvidenceConfidence confidence = EvidenceConfidence::undetermined;
};

// The verdict on a personal file that the user decides on.
inline RecordVerdict personalReview() {
    return {FileCategory::other, RiskLevel::review, "personal-review-v1", "reason.personal",
            EvidenceConfidence::contextual};
}

// A regular file with one link and nothing else known.
inline FileIdentity regularFileIdentity() {
    FileIdentity identity;
    identity.mode = S_IFREG | 0644;
    identity.links = 1;
    return identity;
}

// The record of the file `url`, found below `root`, with `identity` and `verdict`.
inline FileRecord recordOf(platform::FileUrl url, platform::FileUrl root,
                           FileIdentity identity = regularFileIdentity(), RecordVerdict verdict = {}) {
    FileRecord record;
    record.url = std::move(url);
    record.root = std::move(root);
    record.identity = identity;
    record.category = verdict.category;
    record.risk = verdict.risk;
    record.ruleID = std::move(verdict.ruleID);
    record.explanationKey = std::move(verdict.explanationKey);
    record.confidence = verdict.confidence;
    return record;
}

} // namespace brivane::test
