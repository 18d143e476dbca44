#pragma once

#include "core/records/Json.h"
#include "core/records/Models.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace brivane {

// A reviewable group of classified files that can be reclaimed together: one application's cache
// folder, the aged logs of one folder, one node_modules folder, one duplicate group, one large file.
// Every file of one group yields an equal descriptor, so the scan index stores it once.
struct OpportunityDescriptor {
    // 24 lower-case hexadecimal digits identifying the group.
    std::string id;
    // "opportunity." key of the group's title.
    std::string titleKey;
    // What removing the group means: the record's explanation key, except for installers.
    std::string consequenceKey;
    // The folder (or, for some rules, the file) the group stands for.
    FileUrl location;
    FileCategory category = FileCategory::other;
    RiskLevel risk = RiskLevel::review;
    std::string ruleID;
    // Order of presentation, lower first; 20 or less marks regenerable content.
    int priority = 0;
    // True only for duplicate groups: one copy of the group has to stay.
    bool reservesCopy = false;

    bool operator==(const OpportunityDescriptor&) const = default;
};

// The totals of one opportunity as the scan index sums them; identified by its descriptor's id.
struct CleanupOpportunity {
    OpportunityDescriptor descriptor;
    std::int64_t files = 0;
    std::int64_t logicalBytes = 0;
    // Reclaimable allocated bytes: each storage unit once, less the largest unit when one copy has to
    // stay, never below 0.
    std::int64_t allocatedEstimate = 0;
    bool hasSharedStorage = false;

    const std::string& id() const noexcept { return descriptor.id; }
    bool operator==(const CleanupOpportunity&) const = default;
};

struct OpportunityEngine {
    // The opportunity a classified record belongs to, or nothing. Reads only the record (its stored
    // identity included) and the current user id; never fails.
    static std::optional<OpportunityDescriptor> descriptor(const FileRecord& record);

    // The same descriptor without its identifier (`id` left empty), and the identifier of such a
    // descriptor: together they are `descriptor`. Writers that meet many files of one group reuse
    // the identifier when title and location are the same, and so save the digest.
    static std::optional<OpportunityDescriptor> describe(const FileRecord& record);
    static std::string identifier(const OpportunityDescriptor& described, const FileRecord& record);

    // The group identifier of an identifier text: the first 12 bytes of its SHA-256 digest as 24
    // lower-case hexadecimal digits.
    static std::string identifier(std::string_view text);
};

Json encode(const OpportunityDescriptor& descriptor);
template <> OpportunityDescriptor decode<OpportunityDescriptor>(const Json& value);

} // namespace brivane

template <> struct std::hash<brivane::OpportunityDescriptor> {
    std::size_t operator()(const brivane::OpportunityDescriptor& d) const noexcept;
};
