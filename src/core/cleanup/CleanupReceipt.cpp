/*
 * Condenses a cleanup report into a receipt and stores it as JSON together with a SHA-256 digest.
 * CleanupReceipt::make copies and sums the report; the codec turns the receipt into a JSON value,
 * renders it as canonical text, hashes that text and wraps receipt and digest in an envelope.
 * Decoding rebuilds the receipt from the envelope, renders it again and compares digests, so
 * receiptJson and receiptFromJson have to mirror each other. The exporter runs making, encoding
 * and writing under one lock.
 */
#include "core/cleanup/CleanupReceipt.h"

#include "core/io/PrivateFileWriter.h"
#include "core/records/BrivaneError.h"
#include "core/records/Json.h"
#include "platform/Sha256.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_set>

namespace brivane {

using platform::Date;

namespace {

// ---- Dates in ISO 8601, whole seconds, UTC ----

std::string isoDate(Date date) {
    // Rounds down, also before 1970: -0.5 becomes -1, which is 23:59:59 on 31 December 1969, where
    // a plain cast would give 0. Dropping the fraction costs the digest nothing, since a date read
    // back yields the same text.
    const auto seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// "2025-03-04T09:15:27Z", or with an offset "+01:00" / "-05:30" in place of the Z.
std::optional<Date> parseIsoDate(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // Twenty characters are the 19 of date and time plus at least the Z. %2d also accepts a single
    // digit, so the consumed length is checked too: 2025-3-04T09:15:27Z stops at 18 and is
    // refused. %n does not count towards the six conversions.
    if (text.size() < 20 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 ||
        consumed != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    long offset = 0;
    const std::string zone = text.substr(19);
    if (zone != "Z") {
        int zoneHours = 0, zoneMinutes = 0, zoneConsumed = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
            std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zoneHours, &zoneMinutes, &zoneConsumed) != 2 ||
            zoneConsumed != 5 || zoneHours > 23 || zoneMinutes > 59) {
            return std::nullopt;
        }
        // Seconds east of UTC, subtracted from the result below: 09:15:27+01:00 has an offset of
        // 3600 and becomes 08:15:27 UTC.
        offset = (zoneHours * 3600L + zoneMinutes * 60L) * (zone[0] == '+' ? 1 : -1);
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the local time zone. It also
    // rewrites them: 30 February 2025 comes back as 2 March.
    const std::time_t seconds = ::timegm(&utc);
    // timegm normalises a day past the month's end; such a date is no date.
    if (utc.tm_mday != day || utc.tm_mon != month - 1) {
        return std::nullopt;
    }
    return Date::fromUnixSeconds(static_cast<double>(seconds - offset));
}

// ---- The receipt as a JSON value ----

Json receiptJson(const CleanupReceipt& receipt) {
    // This value feeds both the file and the digest. A field added here but not read in
    // receiptFromJson falls back to its default on decoding, and verification then fails for a
    // receipt that held another value.
    Json object = Json::object();
    object["schemaVersion"] = receipt.schemaVersion;
    object["applicationVersion"] = json::validUtf8(receipt.applicationVersion);
    object["operationID"] = json::uuidValue(receipt.operationID);
    object["date"] = isoDate(receipt.date);
    object["mode"] = toString(receipt.mode);
    object["includesPaths"] = receipt.includesPaths;
    object["cancelled"] = receipt.cancelled;
    object["unfinished"] = receipt.unfinished;
    object["unresolvedActions"] = receipt.unresolvedActions;
    Json counts = Json::object();
    for (const auto& [status, count] : receipt.statusCounts) {
        counts[json::validUtf8(status)] = count;
    }
    object["statusCounts"] = std::move(counts);
    object["pendingTrashEstimate"] = receipt.pendingTrashEstimate;
    object["permanentlyRemovedAllocatedEstimate"] = receipt.permanentlyRemovedAllocatedEstimate;
    json::putOptional(object, "moveBeforeAvailable", receipt.moveBeforeAvailable);
    json::putOptional(object, "moveAfterAvailable", receipt.moveAfterAvailable);
    json::putOptional(object, "purgeBeforeAvailable", receipt.purgeBeforeAvailable);
    json::putOptional(object, "purgeAfterAvailable", receipt.purgeAfterAvailable);
    json::putOptional(object, "volumeAvailableChange", receipt.volumeAvailableChange);
    object["measurementCaveat"] = json::validUtf8(receipt.measurementCaveat);
    Json items = Json::array();
    for (const CleanupReceipt::Item& item : receipt.items) {
        Json entry = Json::object();
        entry["recordID"] = json::uuidValue(item.recordID);
        entry["status"] = toString(item.status);
        entry["allocatedEstimate"] = item.allocatedEstimate;
        // A missing path leaves its key out instead of writing null, so a receipt made without
        // paths does not even name the two fields.
        if (item.originalPath) {
            entry["originalPath"] = json::validUtf8(*item.originalPath);
        }
        if (item.trashPath) {
            entry["trashPath"] = json::validUtf8(*item.trashPath);
        }
        items.push_back(std::move(entry));
    }
    object["items"] = std::move(items);
    return object;
}

CleanupReceipt receiptFromJson(const Json& value) {
    using namespace json;
    const Json& object = requireObject(value, "receipt");
    CleanupReceipt receipt;
    receipt.schemaVersion = requireInt<std::int64_t>(object, "schemaVersion");
    receipt.applicationVersion = requireString(object, "applicationVersion");
    receipt.operationID = requireUuid(object, "operationID");
    const std::optional<Date> date = parseIsoDate(requireString(object, "date"));
    if (!date) {
        fail("date", "is not an ISO 8601 date");
    }
    receipt.date = *date;
    receipt.mode = requireEnum<CleanupMode>(object, "mode");
    receipt.includesPaths = requireBool(object, "includesPaths");
    receipt.cancelled = requireBool(object, "cancelled");
    receipt.unfinished = requireBool(object, "unfinished");
    receipt.unresolvedActions = requireInt<std::int64_t>(object, "unresolvedActions");
    for (const auto& [status, count] : requireObjectKey(object, "statusCounts").items()) {
        // Status names are taken as they stand in the file, without a check against the known
        // ones.
        receipt.statusCounts[status] = integerValue<std::int64_t>(count, "statusCounts");
    }
    receipt.pendingTrashEstimate = requireInt<std::int64_t>(object, "pendingTrashEstimate");
    receipt.permanentlyRemovedAllocatedEstimate =
        requireInt<std::int64_t>(object, "permanentlyRemovedAllocatedEstimate");
    receipt.moveBeforeAvailable = optionalInt<std::int64_t>(object, "moveBeforeAvailable");
    receipt.moveAfterAvailable = optionalInt<std::int64_t>(object, "moveAfterAvailable");
    receipt.purgeBeforeAvailable = optionalInt<std::int64_t>(object, "purgeBeforeAvailable");
    receipt.purgeAfterAvailable = optionalInt<std::int64_t>(object, "purgeAfterAvailable");
    receipt.volumeAvailableChange = optionalInt<std::int64_t>(object, "volumeAvailableChange");
    receipt.measurementCaveat = requireString(object, "measurementCaveat");
    for (const Json& element : requireArray(object, "items")) {
        const Json& entry = requireObject(element, "items");
        // The values follow the member order of Item. Braces evaluate them from left to right, so
        // the first bad field is the one reported.
        receipt.items.push_back(CleanupReceipt::Item{
            requireUuid(entry, "recordID"), requireEnum<OperationStatus>(entry, "status"),
            requireInt<std::int64_t>(entry, "allocatedEstimate"), optionalString(entry, "originalPath"),
            optionalString(entry, "trashPath")});
    }
    return receipt;
}

// ---- The canonical text ----

std::string scalarText(const Json& value) {
    // Compact and without ASCII escapes. The replace handler puts U+FFFD in place of invalid
    // UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void writeCanonical(std::string& out, const Json& value, int level) {
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        // Keys are sorted by their bytes so that the text does not depend on how the object stores
        // them; the digest needs equal receipts to give equal text. The pointers refer to keys
        // inside value, which stays unchanged meanwhile.
        std::vector<const std::string*> keys;
        for (auto it = value.begin(); it != value.end(); ++it) {
            keys.push_back(&it.key());
        }
        std::sort(keys.begin(), keys.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
        out += "{\n";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            indent(out, level + 1);
            out += scalarText(Json(*keys[i]));
            out += " : ";
            // Nested values start on the key's own line and indent their content one step further.
            // An object with b = 1 and a = [] gives the lines "a" : [], and "b" : 1 between the
            // braces, indented by two spaces, without a comma after the last.
            writeCanonical(out, value.at(*keys[i]), level + 1);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        indent(out, level);
        out += "}";
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        // Array elements keep their order, so the order of a receipt's items is part of its
        // digest.
        for (std::size_t i = 0; i < value.size(); ++i) {
            indent(out, level + 1);
            writeCanonical(out, value[i], level + 1);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        indent(out, level);
        out += "]";
    } else {
        // The library never escapes "/" and, without ensure_ascii, writes other text as UTF-8.
        out += scalarText(value);
    }
}

std::string canonical(const Json& value) {
    std::string out;
    writeCanonical(out, value, 0);
    return out;
}

std::string digestOf(const CleanupReceipt& receipt) {
    // The receipt is rendered on its own, from level 0. Inside the envelope it stands one level
    // deeper with wider indentation, so hashing that part of the file's bytes gives a different
    // digest.
    return platform::Sha256::hexDigest(canonical(receiptJson(receipt)));
}

} // namespace

CleanupReceipt CleanupReceipt::make(const CleanupReport& report, std::string applicationVersion,
                                    bool includePaths) {
    CleanupReceipt receipt;
    receipt.applicationVersion = std::move(applicationVersion);
    receipt.operationID = report.id;
    receipt.date = report.date;
    receipt.mode = report.mode;
    receipt.includesPaths = includePaths;
    // A cleanup and its purge share one receipt, so either of them being cancelled, or still in
    // progress below, marks the whole. A flag without a value counts as false.
    receipt.cancelled = report.cancelled || report.purgeCancelled.value_or(false);
    receipt.unfinished = report.inProgress.value_or(false) || report.purgeInProgress.value_or(false);
    receipt.unresolvedActions =
        report.pendingActions ? static_cast<std::int64_t>(report.pendingActions->size()) : 0;
    receipt.pendingTrashEstimate = report.pendingTrashBytes();
    receipt.moveBeforeAvailable = report.beforeAvailable;
    receipt.moveAfterAvailable = report.afterAvailable;
    receipt.purgeBeforeAvailable = report.purgeBeforeAvailable;
    receipt.purgeAfterAvailable = report.purgeAfterAvailable;
    receipt.volumeAvailableChange = report.measuredChange();
    receipt.measurementCaveat = std::string(caveat);

    std::unordered_set<std::string> purgedKeys;
    for (const CleanupResult& result : report.results) {
        // A status enters the map with its first result, so one that did not occur is absent
        // instead of 0.
        ++receipt.statusCounts[std::string(toString(result.status))];
        if (result.status == OperationStatus::purged) {
            // Results with the same storage key stand for the same space, which is counted once.
            // Two purged results with one key and 4096 bytes each add 4096 to the total, not 8192,
            // and the first one's estimate is used. Without a key the original path takes its
            // place.
            const std::string& key =
                result.storageEstimateKey ? *result.storageEstimateKey : result.originalURL.path();
            if (purgedKeys.insert(key).second) {
                receipt.permanentlyRemovedAllocatedEstimate += result.estimatedBytes;
            }
        }
        // The item keeps its own estimate even when its key was already counted, so the items can
        // add up to more than the removed total.
        Item item{result.id, result.status, result.estimatedBytes, std::nullopt, std::nullopt};
        if (includePaths) {
            item.originalPath = json::validUtf8(result.originalURL.path());
            if (result.trashURL) {
                item.trashPath = json::validUtf8(result.trashURL->path());
            }
        }
        receipt.items.push_back(std::move(item));
    }
    return receipt;
}

std::vector<std::uint8_t> CleanupReceiptCodec::encode(const CleanupReceipt& receipt) {
    Json envelope = Json::object();
    envelope["receipt"] = receiptJson(receipt);
    // The digest covers the receipt alone, since the envelope cannot contain a hash of itself.
    envelope["sha256"] = digestOf(receipt);
    const std::string text = canonical(envelope);
    return {text.begin(), text.end()};
}

CleanupReceipt CleanupReceiptCodec::decodeVerified(std::span<const std::uint8_t> data) {
    const Json envelope =
        json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    json::requireObject(envelope, "envelope");
    // The receipt is decoded before the digest is compared, so a missing or mistyped field is
    // reported as such and not as an integrity failure.
    CleanupReceipt receipt = receiptFromJson(json::requireObjectKey(envelope, "receipt"));
    const std::string stored = json::requireString(envelope, "sha256");
    // The digest is computed from the decoded values, not from the bytes received: other
    // whitespace or key order in the file still verifies, while a changed value that the receipt
    // holds does not. The comparison is exact, including the case of the hex digits.
    if (digestOf(receipt) != stored) {
        throw BrivaneError::denied(std::string(integrityMessage));
    }
    return receipt;
}

void CleanupReceiptExporter::export_(const CleanupReport& report, const std::string& applicationVersion,
                                     const platform::FileUrl& destination, bool includePaths) {
    // Held until the file is written, so exports that share this mutex run one after another.
    std::lock_guard lock(mutex_);
    const CleanupReceipt receipt = CleanupReceipt::make(report, applicationVersion, includePaths);
    // Encoding finishes before write() is entered, so a failure there leaves the destination as it
    // was.
    PrivateFileWriter::write(CleanupReceiptCodec::encode(receipt), destination);
}

} // namespace brivane
