#pragma once

// Helpers shared by the scan index tests: records, a catalog folder, and a second connection that
// arranges or inspects what the program itself never writes.

#include "core/index/ScanIndex.h"
#include "core/io/Database.h"
#include "core/records/BrivaneError.h"
#include "core/records/Models.h"
#include "platform/Uuid.h"
#include "support/Records.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace brivane::test {

// An eligible regular file of the current user: one link, writable, on device 7, with a fresh inode.
inline FileIdentity fileIdentity(std::int64_t size, std::int64_t allocated) {
    static std::atomic<std::uint64_t> nextInode{1000};
    FileIdentity identity;
    identity.device = 7;
    identity.inode = nextInode++;
    identity.size = size;
    identity.allocated = allocated;
    identity.modifiedSeconds = 1'700'000'000;
    identity.modifiedNanos = 250'000'000;
    identity.changedSeconds = 1'700'000'000;
    identity.owner = static_cast<std::uint32_t>(::getuid());
    identity.mode = 0100644;
    identity.links = 1;
    return identity;
}

inline FileRecord makeRecord(std::string_view path, std::int64_t size = 100, std::int64_t allocated = 4096) {
    return recordOf(platform::FileUrl::fromPath(path), platform::FileUrl::fromPath("/", true),
                    fileIdentity(size, allocated), personalReview());
}

// A file of an application's cache folder: one opportunity per cache folder.
inline FileRecord cacheRecord(std::string_view path, std::string_view cacheFolder, std::int64_t size = 100,
                              std::int64_t allocated = 4096) {
    FileRecord record = makeRecord(path, size, allocated);
    record.category = FileCategory::caches;
    record.ruleID = "user-app-cache-review-v2";
    record.explanationKey = "reason.appCache";
    record.opportunityLocation = platform::FileUrl::fromPath(cacheFolder, true);
    return record;
}

inline FileRecord duplicateRecord(std::string_view path, std::string_view group, std::int64_t allocated) {
    FileRecord record = makeRecord(path, allocated, allocated);
    record.category = FileCategory::duplicates;
    record.ruleID = "duplicate-review-v1";
    record.explanationKey = "reason.duplicate";
    record.duplicateGroup = std::string(group);
    return record;
}

// A catalog folder in a fresh temporary tree and the URL of a new index file in it.
struct Catalog {
    TempTree tree;
    platform::FileUrl folder = tree.url("catalog");
    platform::FileUrl next() const {
        return folder.appending(platform::Uuid::random().toString() + ".sqlite3");
    }
};

// A finished index holding `records`.
inline platform::FileUrl writeIndex(const platform::FileUrl& url, const std::vector<FileRecord>& records) {
    ScanIndex index(url, true);
    for (const FileRecord& record : records) {
        index.insert(record);
    }
    index.finish();
    return url;
}

// A second connection to an index file, outside the program's own checks.
inline Database connect(const platform::FileUrl& url) {
    return Database::open(url.path(), Database::readWrite | Database::noMutex);
}

// Every row of a query on a second connection, each value as text ("NULL" for NULL).
inline std::vector<std::vector<std::string>> rows(const platform::FileUrl& url, const std::string& sql) {
    Database db = connect(url);
    Statement statement = db.prepare(sql);
    std::vector<std::vector<std::string>> result;
    while (statement.step()) {
        std::vector<std::string> row;
        for (int column = 0; column < sqlite3_column_count(statement.handle()); ++column) {
            row.emplace_back(statement.isNull(column) ? "NULL" : std::string(statement.columnText(column)));
        }
        result.push_back(std::move(row));
    }
    return result;
}

inline std::string value(const platform::FileUrl& url, const std::string& sql) {
    auto result = rows(url, sql);
    return result.empty() || result[0].empty() ? "" : result[0][0];
}

inline std::vector<std::string> paths(const FilePage& page) {
    std::vector<std::string> result;
    for (const FileRecord& record : page.files) {
        result.push_back(record.url.path());
    }
    return result;
}

// The message of the BrivaneError that `action` throws, or a note that it threw something else.
inline std::string deniedMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const BrivaneError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return "no error";
}

} // namespace brivane::test
