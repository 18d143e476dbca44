/*
 * Checks the settings store by writing through one instance and reading the file back with a
 * second, as after a restart. Each store gets its file and a writer function, so tests can count
 * writes or make them fail. Because a set may be written later than the call, tests call flush
 * before they look at the file or at what the writer did. The remaining cases start the store on
 * content or file types it cannot use, which it must move aside and not overwrite.
 */
#include "platform/UserDefaults.h"

#include "support/TempTree.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the whole file under a temporary name and renames it into place, like the program's writer.
void replaceFile(const std::vector<std::uint8_t>& bytes, const FileUrl& file) {
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the target in one step. A reader sees the old file or the new one, not a
    // half-written mix.
    const std::string temporary = file.path() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("write failed");
        }
    }
    if (std::rename(temporary.c_str(), file.path().c_str()) != 0) {
        throw std::runtime_error("rename failed");
    }
}

// Matches on the file name but returns full paths. Directory order is unspecified, so callers
// compare the result only where they expect a single copy.
std::vector<std::string> damagedCopies(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("defaults.json.damaged-")) {
            names.push_back(entry.path().string());
        }
    }
    return names;
}

TEST(UserDefaults, EveryTypeKeepsItsTypeAcrossARestart) {
    test::TempTree tree;
    const FileUrl file = tree.url("defaults.json");
    // The lengths run from zero to four bytes, which covers each remainder that base64 groups of
    // three can leave, and the empty value.
    const std::vector<UserDefaults::Data> blobs{
        {}, {0x00}, {0xff, 0x00}, {1, 2, 3}, {0x3e, 0x3f, 0xfb, 0xff}};
    {
        UserDefaults defaults(file, replaceFile);
        defaults.set("flag", true);
        defaults.set("days", std::int64_t{-365});
        defaults.set("language", std::string("es"));
        defaults.set("paths", std::vector<std::string>{"/home/ana/vm", "/home/ana/ñ"});
        defaults.set("bookmarks", blobs);
        defaults.set("emptyList", std::vector<std::string>{});
        ASSERT_TRUE(defaults.flush());
    }
    UserDefaults reread(file, replaceFile);
    // Comparing with true requires a stored value. EXPECT_FALSE on such a result, as used further
    // down, tests that there is no value at all.
    EXPECT_EQ(reread.boolValue("flag"), true);
    EXPECT_EQ(reread.integerValue("days"), -365);
    EXPECT_EQ(reread.stringValue("language"), "es");
    EXPECT_EQ(reread.stringArray("paths"), (std::vector<std::string>{"/home/ana/vm", "/home/ana/ñ"}));
    EXPECT_EQ(reread.dataArray("bookmarks"), blobs);
    // An empty list reads as either kind of list.
    EXPECT_EQ(reread.stringArray("emptyList"), std::vector<std::string>{});
    EXPECT_EQ(reread.dataArray("emptyList"), std::vector<UserDefaults::Data>{});

    // Asking for another type than the stored one gives nothing, like a missing key.
    EXPECT_FALSE(reread.integerValue("flag"));
    EXPECT_FALSE(reread.boolValue("days"));
    EXPECT_FALSE(reread.stringValue("days"));
    EXPECT_FALSE(reread.integerValue("language"));
    EXPECT_FALSE(reread.stringArray("bookmarks"));
    EXPECT_FALSE(reread.dataArray("paths"));
    EXPECT_FALSE(reread.stringValue("missing"));
}

// Each member fails for its own reason: a fraction, an object, a list of mixed types, text that is
// not base64, and 18446744073709551615, which is 2^64 - 1 and exceeds the signed 64-bit range.
// They read as missing without spoiling the valid member beside them.
TEST(UserDefaults, MembersOfForeignTypesAreIgnored) {
    test::TempTree tree;
    tree.file("defaults.json", R"({"ratio": 0.5, "nested": {"a": 1}, "mixed": ["a", 1],
        "badData": [{"data": "not base64!"}], "bigNumber": 18446744073709551615, "ok": false})");
    UserDefaults defaults(tree.url("defaults.json"), replaceFile);
    EXPECT_FALSE(defaults.value("ratio"));
    EXPECT_FALSE(defaults.value("nested"));
    EXPECT_FALSE(defaults.value("mixed"));
    EXPECT_FALSE(defaults.value("badData"));
    EXPECT_FALSE(defaults.value("bigNumber"));
    // Compared with false on purpose: EXPECT_FALSE would also pass if the member had been dropped.
    EXPECT_EQ(defaults.boolValue("ok"), false);
    // Unknown types do not make the file damaged, so it stays in its place.
    EXPECT_FALSE(defaults.damagedFileKeptAt());
}

// The four contents are JSON cut off in the middle, valid JSON that is not an object, bytes that
// are not UTF-8, and an empty file. An existing empty file counts as damaged too.
TEST(UserDefaults, ADamagedFileIsKeptAsideAndTheNextWriteIsNotLost) {
    for (const std::string& damaged : {std::string(R"({"dryRun": true, "unusedDa)"), std::string("[1, 2]"),
                                       std::string("\xff\xfe garbage"), std::string()}) {
        SCOPED_TRACE(damaged);
        test::TempTree tree;
        const std::string path = tree.file("defaults.json", damaged);
        std::optional<FileUrl> keptAt;
        {
            UserDefaults defaults(tree.url("defaults.json"), replaceFile);
            // The cut-off text does contain dryRun as true, but nothing may be salvaged from it.
            EXPECT_FALSE(defaults.boolValue("dryRun"));
            EXPECT_TRUE(defaults.damagedAtStart());
            ASSERT_TRUE(defaults.damagedFileKeptAt());
            keptAt = defaults.damagedFileKeptAt();
            defaults.set("dryRun", false);
            ASSERT_TRUE(defaults.flush());
        }
        // The damaged bytes are still there, beside the new file.
        ASSERT_EQ(damagedCopies(tree.root()), std::vector<std::string>{keptAt->path()});
        EXPECT_EQ(contents(keptAt->path()), damaged);
        UserDefaults reread(tree.url("defaults.json"), replaceFile);
        EXPECT_EQ(reread.boolValue("dryRun"), false);
        // Damage is reported by the store that found it. The next one reads the new file and
        // reports nothing, although the kept copy still lies beside it.
        EXPECT_FALSE(reread.damagedAtStart());
        EXPECT_FALSE(reread.damagedFileKeptAt());
    }
}

TEST(UserDefaults, EverySetWritesEvenAnEqualValue) {
    test::TempTree tree;
    int writes = 0;
    UserDefaults defaults(tree.url("defaults.json"), [&](const auto& bytes, const FileUrl& file) {
        ++writes;
        replaceFile(bytes, file);
    });
    defaults.set("dryRun", false);
    // Flushing between the two sets makes the expected count of two hold whether or not waiting
    // writes are merged.
    ASSERT_TRUE(defaults.flush());
    // Someone else rewrites the file; setting the value the store already holds writes it again.
    tree.file("defaults.json", R"({"dryRun": "no"})");
    defaults.set("dryRun", false);
    ASSERT_TRUE(defaults.flush());
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(UserDefaults(tree.url("defaults.json"), replaceFile).boolValue("dryRun"), false);
}

TEST(UserDefaults, AFailedWriteIsReportedAndTheValueStaysInMemory) {
    test::TempTree tree;
    UserDefaults defaults(tree.url("defaults.json"), [](const auto&, const FileUrl&) {
        throw std::runtime_error("No space left on device");
    });
    std::vector<std::string> failures;
    // The handler may be called on another thread than the test's, so the list is guarded on both
    // sides.
    std::mutex mutex;
    defaults.setFailureHandler([&](const std::string& message) {
        std::lock_guard lock(mutex);
        failures.push_back(message);
    });
    defaults.set("unusedDays", std::int64_t{90});
    // flush returns true even though the write failed: it tells that the work is finished, not
    // that the file was written. The failure arrives through the handler alone.
    ASSERT_TRUE(defaults.flush());
    EXPECT_EQ(defaults.integerValue("unusedDays"), 90);
    std::lock_guard lock(mutex);
    EXPECT_EQ(failures, std::vector<std::string>{"No space left on device"});
}

// Sets 200 values without waiting, so that changes can arrive while an earlier write is running.
// Intermediate values may be skipped, but the last one, 199, must reach the file.
TEST(UserDefaults, ChangesDuringAWriteReachTheFile) {
    test::TempTree tree;
    UserDefaults defaults(tree.url("defaults.json"), replaceFile);
    for (std::int64_t value = 0; value < 200; ++value) {
        defaults.set("counter", value);
    }
    // Removing a key that was never set must neither fail nor disturb the counter.
    defaults.remove("never");
    ASSERT_TRUE(defaults.flush());
    EXPECT_EQ(UserDefaults(tree.url("defaults.json"), replaceFile).integerValue("counter"), 199);
}

// What the store finds at start-up when something other than a settings file sits in its place. The
// store is opened in a forked child under an alarm, so that an open that blocks (a FIFO nobody writes
// to) ends the child instead of the test run.
TEST(UserDefaults, AnythingButARegularFileIsKeptAsideWithoutWaiting) {
    // keptType is the file type expected at the new place, which shows that the entry itself was
    // moved and not read, copied or followed.
    struct Case {
        std::string name;
        std::function<void(test::TempTree&)> arrange;
        mode_t keptType;
    };
    const std::vector<Case> cases{
        {"fifo",
         [](test::TempTree& tree) { ASSERT_EQ(::mkfifo(tree.path("defaults.json").c_str(), 0600), 0); },
         S_IFIFO},
        {"folder", [](test::TempTree& tree) { tree.folder("defaults.json"); }, S_IFDIR},
        {"symbolic link",
         [](test::TempTree& tree) {
             tree.file("elsewhere.json", R"({"dryRun": true})");
             tree.symlink("defaults.json", tree.path("elsewhere.json"));
         },
         S_IFLNK},
        {"oversized file",
         [](test::TempTree& tree) {
             const std::string path = tree.file("defaults.json", R"({"dryRun": true})");
             // Grows a small valid file to 5 * 1024 * 1024 = 5242880 bytes; the added bytes read
             // as zero. The dryRun value at its start must not be used.
             std::filesystem::resize_file(path, 5 * 1024 * 1024);
         },
         S_IFREG},
    };
    for (const auto& [name, arrange, keptType] : cases) {
        SCOPED_TRACE(name);
        test::TempTree tree;
        arrange(tree);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child can answer only through its exit status, because test failures recorded here
        // would stay in its own memory. _exit skips destructors and exit handlers, so the child's
        // copy of the tree is not torn down while the parent still has to inspect the files.
        if (child == 0) {
            ::alarm(10);
            UserDefaults defaults(tree.url("defaults.json"), replaceFile);
            const bool good =
                defaults.damagedAtStart() && defaults.damagedFileKeptAt() && !defaults.value("dryRun");
            ::_exit(good ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // SIGALRM ends a process by default, so a store that blocks shows up here as a child
        // killed by a signal.
        ASSERT_FALSE(WIFSIGNALED(status)) << "the store did not return from opening the file";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the file was not reported as damaged and kept";
        // The thing itself was moved aside unchanged; the settings place is free for the next write.
        struct stat place {};
        // lstat must fail, so not even a dangling link may remain at the settings path.
        EXPECT_NE(::lstat(tree.path("defaults.json").c_str(), &place), 0);
        const auto kept = damagedCopies(tree.root());
        ASSERT_EQ(kept.size(), 1U);
        struct stat copy {};
        ASSERT_EQ(::lstat(kept.front().c_str(), &copy), 0);
        // S_IFMT leaves just the type bits. With lstat above, a kept link shows as a link and not
        // as the file it points to.
        EXPECT_EQ(copy.st_mode & S_IFMT, keptType);
    }
}

} // namespace
} // namespace brivane::platform
