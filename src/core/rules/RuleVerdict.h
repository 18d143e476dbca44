#pragma once

#include "core/records/Models.h"

#include <optional>
#include <string_view>
#include <utility>

namespace brivane {

// What a classification rule decides for one file: the verdict fields of its record. The rules return
// this instead of a classified copy of the record, so that the cascade writes its one decision into
// the record once. The texts are the rules' own constants.
struct RuleVerdict {
    FileCategory category = FileCategory::other;
    RiskLevel risk = RiskLevel::protected_;
    std::string_view ruleID;
    std::string_view explanationKey;
    EvidenceConfidence confidence = EvidenceConfidence::undetermined;
    // Replaces the record's opportunity location only when present.
    std::optional<FileUrl> opportunityLocation;

    void applyTo(FileRecord& record) && {
        record.category = category;
        record.risk = risk;
        record.ruleID.assign(ruleID);
        record.explanationKey.assign(explanationKey);
        record.confidence = confidence;
        if (opportunityLocation) {
            record.opportunityLocation = std::move(opportunityLocation);
        }
    }
};

} // namespace brivane
