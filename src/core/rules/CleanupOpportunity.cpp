/*
 * Turns one scanned file record into the cleanup opportunity it belongs to, or into nothing.
 * descriptor runs describe, which rejects ineligible files, treats the personal rule in code and
 * looks up the other rules in a table that gives title, priority and grouping place. The
 * identifier is hashed last, from the finished title and location, so files that share both fall
 * into one opportunity; duplicates are keyed by their group instead. No state is kept between
 * records, so grouping rests entirely on equal identifiers. The JSON functions and the hash at the
 * end cover the same descriptor fields and must be extended together.
 */
#include "core/rules/CleanupOpportunity.h"

#include "core/records/PathText.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/Sha256.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace brivane {
namespace {

constexpr std::int64_t largeFileThreshold = 262'144'000; // 250 MiB

// Where a rule groups its files.
enum class Place {
    opportunityLocation, // the record's own opportunity location
    folder,              // the file's folder
    file,                // the file itself
    throughFirst,        // through the first component equal to `component`
    afterFirst,          // through the component after the first one equal to `component`
    afterLast,           // through the component after the last one equal to `component`
};

// What a rule requires of the record's opportunity location.
enum class Needs {
    nothing,
    locationContainingFile, // a location that holds the file (application and tool caches)
    location,               // any location (build and bytecode caches)
};

// One rule's way of forming opportunities. The component is read only by the three searching
// places and stays empty for the others. A row placed at opportunityLocation must also need a
// location, because describe dereferences it without a further test.
struct RuleRow {
    std::string_view ruleID;
    std::string_view titleKey;
    Place place;
    std::string_view component;
    int priority;
    Needs needs;
};

// Rule identifiers must be unique, since the lookup stops at the first match. The personal rule
// has no row because describe handles it before the lookup.
constexpr std::array<RuleRow, 17> ruleTable{{
    {"user-app-cache-review-v2",
     "opportunity.appCache",
     Place::opportunityLocation,
     {},
     10,
     Needs::locationContainingFile},
    {"container-app-cache-review-v2",
     "opportunity.containerCache",
     Place::opportunityLocation,
     {},
     10,
     Needs::locationContainingFile},
    {"electron-cache-review-v2",
     "opportunity.editorCache",
     Place::opportunityLocation,
     {},
     10,
     Needs::locationContainingFile},
    {"tool-download-cache-review-v2",
     "opportunity.toolCache",
     Place::opportunityLocation,
     {},
     10,
     Needs::locationContainingFile},
    {"aged-user-log-review-v2", "opportunity.oldLogs", Place::folder, {}, 5, Needs::nothing},
    {"ai-model-review-v2", "opportunity.aiModel", Place::file, {}, 45, Needs::nothing},
    {"project-build-cache-review-v2",
     "opportunity.projectBuild",
     Place::opportunityLocation,
     {},
     20,
     Needs::location},
    {"python-bytecode-cache-review-v2",
     "opportunity.pythonBytecode",
     Place::opportunityLocation,
     {},
     20,
     Needs::location},
    {"diagnostic-report-v1", "opportunity.diagnostics", Place::folder, {}, 0, Needs::nothing},
    {"npm-content-cache-review-v1", "opportunity.npm", Place::throughFirst, "_cacache", 10, Needs::nothing},
    {"pip-download-cache-review-v1", "opportunity.pip", Place::throughFirst, "pip", 10, Needs::nothing},
    {"brew-download-cache-review-v1", "opportunity.brew", Place::throughFirst, "downloads", 10,
     Needs::nothing},
    {"xcode-derived-review-v1", "opportunity.xcode", Place::afterFirst, "DerivedData", 20, Needs::nothing},
    {"unity-build-cache-review-v1", "opportunity.unity", Place::afterLast, "Library", 20, Needs::nothing},
    {"godot-import-cache-review-v1", "opportunity.godot", Place::afterFirst, ".godot", 20, Needs::nothing},
    {"node-dependencies-review-v1", "opportunity.node", Place::throughFirst, "node_modules", 30,
     Needs::nothing},
    {"duplicate-review-v1", "opportunity.duplicates", Place::folder, {}, 40, Needs::nothing},
}};

constexpr std::string_view personalRule = "personal-review-v1";
constexpr std::string_view duplicateRule = "duplicate-review-v1";
constexpr std::string_view xcodeRule = "xcode-derived-review-v1";

const RuleRow* findRule(std::string_view ruleID) {
    for (const RuleRow& row : ruleTable) {
        if (row.ruleID == ruleID) {
            return &row;
        }
    }
    return nullptr;
}

// The URL of the path made of parts[0] ... parts[last]; a folder unless it is the record's own file.
FileUrl joinedThrough(std::span<const std::string_view> parts, std::size_t last) {
    std::string path;
    // Part 0 is the root "/", and its separator is already written in front of part 1. For "/a/b"
    // with last = 1 the result is "/a", marked as a folder; with last = 2 it is "/a/b", marked as
    // a file.
    for (std::size_t i = 1; i <= last; ++i) {
        path.push_back('/');
        path.append(parts[i]);
    }
    // Reached when last is 0, where the loop adds nothing.
    if (path.empty()) {
        path = "/";
    }
    return FileUrl::fromPath(path, last + 1 < parts.size());
}

// The location named by a searched component; the file's folder when the component does not occur.
FileUrl searchedLocation(const FileRecord& record, const RuleRow& row) {
    const std::vector<std::string_view> parts = pathtext::components(record.url.path());
    // One past the last valid index, so it can't be confused with a real match, even one at index
    // 0.
    const std::size_t none = parts.size();
    std::size_t found = none;
    if (row.place == Place::afterLast) {
        // The last match matters when the name also occurs higher up: in
        // "/home/ada/Library/Game/Library/Bee/x.o" the search finds the inner "Library" and the
        // group is its "Bee" folder. The first match would have given "/home/ada/Library/Game".
        // The decrement inside the condition lets the unsigned index reach 0 without wrapping.
        for (std::size_t i = parts.size(); i-- > 0;) {
            if (parts[i] == row.component) {
                found = i;
                break;
            }
        }
    } else {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i] == row.component) {
                found = i;
                break;
            }
        }
    }
    if (found == none) {
        return record.url.deletingLastPathComponent();
    }
    std::size_t last = found;
    // throughFirst stops at the component itself, so "/p/node_modules/a/b.js" is grouped under
    // "/p/node_modules". The other two take one more level: "/p/DerivedData/App/x.o" is grouped
    // under "/p/DerivedData/App", which keeps projects apart.
    if (row.place != Place::throughFirst) {
        last = found + 1;
        if (last >= parts.size()) {
            // Nothing follows the component: it is the file itself, grouped by its folder.
            return record.url.deletingLastPathComponent();
        }
    }
    // For "/u/DerivedData/info.plist" there are 4 parts and last is 3, the file; the limit of 2
    // gives "/u/DerivedData". The size test keeps the unsigned subtraction from wrapping.
    if (row.ruleID == xcodeRule && parts.size() >= 2) {
        // Never the file itself: a file directly in DerivedData is grouped by its own folder.
        last = std::min(last, parts.size() - 2);
    }
    return joinedThrough(parts, last);
}

// Accepts only a regular file with a single link, owned by the user running the process and with
// at least one write bit set. A second hard link would keep the storage in use after this name is
// removed. A file with mode 0444 is rejected even for its owner.
bool eligibleIdentity(const FileIdentity& identity) {
    return (identity.mode & S_IFMT) == S_IFREG && identity.links == 1 && identity.owner == ::getuid() &&
           (identity.mode & 0222) != 0;
}

} // namespace

std::string OpportunityEngine::identifier(std::string_view text) {
    const platform::Sha256::Digest digest = platform::Sha256::digest(text);
    // Keeps the first 12 of the digest's 32 bytes, which makes 24 hexadecimal digits. Changing the
    // length or the hashed text changes every identifier, so stored ones would no longer match.
    return platform::Sha256::hex(std::span<const std::uint8_t>(digest.data(), 12));
}

std::optional<OpportunityDescriptor> OpportunityEngine::descriptor(const FileRecord& record) {
    std::optional<OpportunityDescriptor> result = describe(record);
    // describe leaves the identifier unset, because it depends on the title key and location in
    // their final form.
    if (result) {
        result->id = identifier(*result, record);
    }
    return result;
}

std::string OpportunityEngine::identifier(const OpportunityDescriptor& described, const FileRecord& record) {
    // Copies in different folders have different locations but must share one opportunity, so the
    // group is hashed rather than the location. A record without a group falls back to its own
    // path and stands alone.
    if (described.reservesCopy) {
        return identifier("duplicate:" + record.duplicateGroup.value_or(record.url.path()));
    }
    std::string text;
    text.reserve(described.titleKey.size() + 1 + described.location.path().size());
    // The hashed text looks like "opportunity.npm:/home/ada/.npm/_cacache". The title key is part
    // of it, so two kinds of opportunity at the same location stay separate, and renaming a key
    // changes the identifiers.
    text.append(described.titleKey).push_back(':');
    text.append(described.location.path());
    return identifier(text);
}

std::optional<OpportunityDescriptor> OpportunityEngine::describe(const FileRecord& record) {
    // Tested before any rule, so neither the table nor the personal rule can offer a protected
    // file.
    if (record.risk == RiskLevel::protected_ || !eligibleIdentity(record.identity)) {
        return std::nullopt;
    }

    OpportunityDescriptor result;
    // The record's own explanation is the default; the installer case below replaces it.
    result.consequenceKey = record.explanationKey;
    result.category = record.category;
    result.risk = record.risk;
    result.ruleID = record.ruleID;

    if (record.ruleID == personalRule) {
        // Tested before the size, so a 300 MiB archive in the downloads category joins its
        // folder's installers instead of becoming a large file of its own.
        if (record.category == FileCategory::downloads &&
            (classifyFileKind(record.url) == FileKind::archive || isLinuxInstallerPackage(record.url))) {
            // All installers of one folder form one opportunity.
            result.titleKey = "opportunity.installers";
            result.location = record.url.deletingLastPathComponent();
            result.priority = 50;
            result.consequenceKey = "reason.installer";
        } else if (record.identity.size >= largeFileThreshold) {
            result.titleKey = "opportunity.large";
            result.location = record.url;
            result.priority = 60;
        } else {
            return std::nullopt;
        }
    } else {
        const RuleRow* row = findRule(record.ruleID);
        // A rule without a row yields no opportunity, so a new rule stays invisible here until it
        // is added to the table.
        if (row == nullptr) {
            return std::nullopt;
        }
        result.titleKey = std::string(row->titleKey);
        result.priority = row->priority;
        switch (row->needs) {
        case Needs::locationContainingFile:
            // The location must contain the file as well as exist; otherwise the file would be
            // listed under a folder it does not lie in.
            if (!record.opportunityLocation ||
                !SafetyPolicy::contains(record.url, *record.opportunityLocation)) {
                return std::nullopt;
            }
            // Replaces the table's title before the identifier is made, so AI data and other files
            // at one cache location form two opportunities.
            if (record.category == FileCategory::aiData) {
                result.titleKey = "opportunity.aiCache";
            }
            break;
        case Needs::location:
            if (!record.opportunityLocation) {
                return std::nullopt;
            }
            break;
        case Needs::nothing:
            break;
        }
        switch (row->place) {
        case Place::opportunityLocation:
            // The optional holds a value here only because both location requirements above return
            // early when it is absent.
            result.location = *record.opportunityLocation;
            break;
        case Place::folder:
            result.location = record.url.deletingLastPathComponent();
            break;
        case Place::file:
            result.location = record.url;
            break;
        case Place::throughFirst:
        case Place::afterFirst:
        case Place::afterLast:
            result.location = searchedLocation(record, *row);
            break;
        }
        // Set for the duplicate rule alone, and it also switches the identifier to the duplicate
        // group.
        result.reservesCopy = record.ruleID == duplicateRule;
    }
    return result;
}

// ---- JSON ----

using namespace json;

// Enumerations are written by name, so reordering their values keeps stored data readable while
// renaming them does not. The keys must match those read by decode.
Json encode(const OpportunityDescriptor& descriptor) {
    Json object = Json::object();
    object["id"] = descriptor.id;
    object["titleKey"] = descriptor.titleKey;
    object["consequenceKey"] = descriptor.consequenceKey;
    object["location"] = urlValue(descriptor.location);
    object["category"] = toString(descriptor.category);
    object["risk"] = toString(descriptor.risk);
    object["ruleID"] = descriptor.ruleID;
    object["priority"] = descriptor.priority;
    object["reservesCopy"] = descriptor.reservesCopy;
    return object;
}

// Each field is read as required, with no default supplied here, so a field added to encode also
// affects reading older data. The identifier is taken as stored and not computed again.
template <> OpportunityDescriptor decode<OpportunityDescriptor>(const Json& value) {
    const Json& object = requireObject(value, "descriptor");
    OpportunityDescriptor descriptor;
    descriptor.id = requireString(object, "id");
    descriptor.titleKey = requireString(object, "titleKey");
    descriptor.consequenceKey = requireString(object, "consequenceKey");
    descriptor.location = requireUrl(object, "location");
    descriptor.category = requireEnum<FileCategory>(object, "category");
    descriptor.risk = requireEnum<RiskLevel>(object, "risk");
    descriptor.ruleID = requireString(object, "ruleID");
    descriptor.priority = requireInt<int>(object, "priority");
    descriptor.reservesCopy = requireBool(object, "reservesCopy");
    return descriptor;
}

} // namespace brivane

// Equal descriptors must hash alike, so a field may be mixed in only if equality compares it too.
std::size_t std::hash<brivane::OpportunityDescriptor>::operator()(
    const brivane::OpportunityDescriptor& d) const noexcept {
    std::size_t seed = 0;
    auto mix = [&seed](std::size_t value) {
        // The shifted seed makes the order of the calls count, so swapping the texts of two fields
        // normally changes the result.
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(std::hash<std::string>{}(d.id));
    mix(std::hash<std::string>{}(d.titleKey));
    mix(std::hash<std::string>{}(d.consequenceKey));
    mix(std::hash<brivane::platform::FileUrl>{}(d.location));
    mix(static_cast<std::size_t>(d.category));
    mix(static_cast<std::size_t>(d.risk));
    mix(std::hash<std::string>{}(d.ruleID));
    mix(static_cast<std::size_t>(d.priority));
    mix(static_cast<std::size_t>(d.reservesCopy));
    return seed;
}
