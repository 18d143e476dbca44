/*
 * Builds cleanup results, reports and pending actions from a few inputs, wraps them in journal
 * events, and reads back files, permissions, errors and single SQL values. A test makes results by
 * index, puts them into a report or an event, and compares what it reads back with the form
 * asJournalled gives. The helpers share no state, so calls may come in whatever order a test
 * needs.
 */
#pragma once

// Records and file helpers shared by the journal, history and receipt tests.

#include "core/cleanup/CleanupExecutor.h"
#include "core/io/Database.h"
#include "core/records/BrivaneError.h"
#include "core/records/ModelsCleanup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace brivane::test {

// Everything that varies follows from the index: cleanupResult(2) gives file2, 4096 * 3 = 12288
// and "7:102", so results with different indexes can be told apart. Only trashed and purged
// results carry a trash URL.
inline CleanupResult cleanupResult(int index, OperationStatus status = OperationStatus::trashed) {
    const std::string path = "/home/user/.cache/app/file" + std::to_string(index);
    std::optional<FileUrl> trash;
    if (status == OperationStatus::trashed || status == OperationStatus::purged) {
        trash = FileUrl::fromPath("/home/user/.local/share/Trash/files/file" + std::to_string(index));
    }
    return CleanupResult::make(FileUrl::fromPath(path), trash, status, 4096 * (index + 1), "cleanup.moved",
                               "7:" + std::to_string(100 + index));
}

// The identifier is random, so two calls with the same arguments give different reports. Keep the
// one a journal was started with and derive later states from it.
inline CleanupReport inProgressReport(std::vector<CleanupResult> results = {}, double date = 700'000'000) {
    return CleanupReport::make(Uuid::random(), Date{date}, CleanupMode::trash, std::move(results), 50'000'000,
                               std::nullopt, false, true,
                               std::vector<FileUrl>{FileUrl::fromPath("/home/user/.cache/app")});
}

inline CleanupPendingAction pendingMove(const CleanupResult& result, std::int64_t position) {
    return CleanupPendingAction::make(result.originalURL, std::nullopt, position, false);
}

inline CleanupEvent started(const CleanupReport& report) {
    return {CleanupEvent::Started{report}};
}
inline CleanupEvent purgeStarted(const CleanupReport& report) {
    return {CleanupEvent::PurgeStarted{report}};
}
inline CleanupEvent willPerform(const CleanupPendingAction& action) {
    return {CleanupEvent::WillPerform{action}};
}
inline CleanupEvent item(const CleanupResult& result, std::int64_t position) {
    return {CleanupEvent::Item{result, position}};
}
inline CleanupEvent purgeItem(const CleanupResult& result, std::int64_t position, const PurgeAttempt& attempt,
                              std::int64_t attemptPosition) {
    return {CleanupEvent::PurgeItem{result, position, attempt, attemptPosition}};
}
inline CleanupEvent finished(const CleanupReport& report) {
    return {CleanupEvent::Finished{report}};
}

// The report as the journal gives it back: its three lists always present.
inline CleanupReport asJournalled(CleanupReport report, std::vector<CleanupResult> results,
                                  std::vector<PurgeAttempt> attempts = {},
                                  std::vector<CleanupPendingAction> pending = {}) {
    // These assignments replace what the copy held, so a list the caller leaves out becomes empty
    // instead of keeping the report's own.
    report.results = std::move(results);
    report.purgeAttempts = std::move(attempts);
    report.pendingActions = std::move(pending);
    return report;
}

inline std::string readFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline mode_t permissionsOf(const std::string& path) {
    // Zeroed first, because a failed lstat only records a failure and the function still returns,
    // then with 0.
    struct ::stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
    // becomes 0600.
    return status.st_mode & 07777;
}

// Expects `call` to throw BrivaneError of `kind` with `message` (any message when empty).
inline void expectBrivaneError(const std::function<void()>& call, BrivaneError::Kind kind,
                               std::string_view message = {}) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        if (!message.empty()) {
            EXPECT_EQ(std::string_view(error.what()), message);
        }
    }
}

// A second connection to a journal file, for arranging and inspecting what the journal itself never
// writes.
inline Database openDirectly(const std::string& path) {
    // With create, the file may be arranged before a journal has ever opened it.
    return Database::open(path, Database::readWrite | Database::create);
}

inline std::int64_t pragmaValue(Database& db, const char* pragma) {
    Statement statement = db.prepare(pragma);
    // -1 stands for a statement that gives no row.
    return statement.step() ? statement.columnInt64(0) : -1;
}

inline std::string textValue(Database& db, const char* sql) {
    Statement statement = db.prepare(sql);
    return statement.step() ? std::string(statement.columnText(0)) : std::string();
}

} // namespace brivane::test
