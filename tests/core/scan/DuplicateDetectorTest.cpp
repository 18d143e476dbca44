/*
 * Tests how DuplicateDetector digests files, groups identical ones, charges its read budget,
 * reports failures and sizes its worker window. The digest tests hash real files in a temporary
 * tree. Most detect() tests pass in a scripted hash function instead, so records can name paths
 * that do not exist and a rule can fail, pause, cancel or block at a chosen call. Tests that act
 * during a run put the detector or hash on a second thread and synchronise through latches,
 * inotify events or a gate. The expected call counts rest on two passes, a sample and then the
 * whole file.
 */
#include "core/scan/DuplicateDetector.h"

#include "core/records/BrivaneError.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/Cancellation.h"
#include "platform/Sha256.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace brivane {
namespace {

using platform::CancellationError;
using platform::FileUrl;
using platform::Sha256;
using platform::ThermalState;
using test::TempTree;

using Kind = BrivaneError::Kind;

// ---- Helpers ----

// Bytes that differ from position to position, so that a wrong offset changes a digest.
std::string pattern(std::size_t size, unsigned seed = 1) {
    // A xorshift generator: the same size and seed give the same bytes on each run, so a failure
    // can be repeated. The state must not be zero, because shifts and xors would keep it there;
    // the large constant keeps small seeds away from that.
    std::string bytes(size, '\0');
    std::uint32_t state = 2'463'534'242u + seed;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

// Reads the identity from disk at the moment of the call, so the file must already exist, and any
// later change makes the record stale. Several tests depend on that order. The rule, explanation,
// confidence and category are deliberately those of a large file, so that a duplicate mark visibly
// replaces them.
FileRecord recordOf(const TempTree& tree, const std::string& relative, RiskLevel risk = RiskLevel::review) {
    FileRecord record;
    record.url = tree.url(relative);
    record.root = tree.url();
    record.identity = FileIdentity::read(record.url);
    record.risk = risk;
    record.ruleID = "large-file-review-v1";
    record.explanationKey = "reason.large";
    record.confidence = EvidenceConfidence::contextual;
    record.category = FileCategory::largeFiles;
    return record;
}

// A record of a file that does not exist: reading it could only fail.
FileRecord phantom(const std::string& path, std::int64_t size, RiskLevel risk = RiskLevel::review,
                   std::uint16_t links = 1) {
    FileRecord record;
    record.url = FileUrl::fromPath(path);
    record.root = FileUrl::fromPath("/");
    // Size, link count and mode are set by hand because there is nothing on disk to read them
    // from. A link count of 2 describes a file with a second hard link, and the mode says regular
    // file.
    record.identity.size = size;
    record.identity.links = links;
    record.identity.mode = S_IFREG | 0644;
    record.risk = risk;
    return record;
}

// Turns a thrown BrivaneError into its kind so that it can be compared. Other exception types pass
// through to the caller.
Kind kindOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const BrivaneError& error) {
        return error.kind();
    }
    // The value returned below is only a filler: the failure is already recorded here, so a caller
    // that expects Kind::denied still fails when nothing was thrown.
    ADD_FAILURE() << "no core error";
    return Kind::denied;
}

// Stands in for the machine's readings. The fields are atomic because a test switches low power
// mode on its own thread while the detector reads it from another.
class FakeProcessInfo final : public platform::ProcessInfoProviding {
public:
    explicit FakeProcessInfo(int processors = 8) : processors_(processors) {}
    int activeProcessorCount() const override { return processors_; }
    bool isLowPowerModeEnabled() const override { return lowPower_; }
    ThermalState thermalState() const override { return ThermalState::nominal; }
    void setLowPower(bool on) { lowPower_ = on; }

private:
    std::atomic<int> processors_;
    std::atomic<bool> lowPower_{false};
};

// Records every hash the detector asks for and answers it by a test's rule.
class ScriptedHashing {
public:
    using Rule =
        std::function<std::string(const FileRecord&, bool partial, ScanControl&, const std::stop_token&)>;
    explicit ScriptedHashing(Rule rule) : rule_(std::move(rule)) {}

    // The returned function keeps a pointer to this object, so the ScriptedHashing must outlive
    // each detector that was given it.
    DuplicateDetector::FileHashing hashing() {
        return
            [this](const FileRecord& file, bool partial, ScanControl& control, const std::stop_token& stop) {
                {
                    // The lock covers the recording only and is released before the rule runs.
                    // Rules may block until another hash gets further, and holding the lock over
                    // them would deadlock. Recording first also means that a call whose rule
                    // throws is still counted.
                    std::lock_guard lock(mutex_);
                    calls_.push_back({file.url.path(), partial});
                }
                return rule_(file, partial, control, stop);
            };
    }

    struct Call {
        std::string path;
        bool partial;
        bool operator==(const Call&) const = default;
    };
    // Returns a copy taken under the lock, so the caller can go through it while hashes are still
    // being recorded.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    Rule rule_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

DuplicateDetector::FileHashing realHashing() {
    return &DuplicateDetector::hashControlled;
}

// With the default of 8 processors the window can reach four hashes, which the tests that request
// 4 need.
DuplicateDetector detectorWith(DuplicateDetector::FileHashing hashing, int processors = 8) {
    return DuplicateDetector(std::make_shared<FakeProcessInfo>(processors), std::move(hashing));
}

// Waits for inotify events of one file: kernel reports of its opens, reads and closes.
class FileWatch {
public:
    // The watch must exist before the hashing thread starts, since inotify does not report what
    // happened earlier. The descriptor is non-blocking, which leaves the waiting, and its time
    // limit, to poll().
    explicit FileWatch(const std::string& path) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE) < 0) {
            throw std::system_error(errno, std::generic_category(), "inotify");
        }
    }
    ~FileWatch() { ::close(fd_); }

    // True once an event with a bit of `mask` has arrived; false if none came for a minute (a hang).
    bool waitFor(std::uint32_t mask) {
        alignas(inotify_event) char buffer[4096];
        while (true) {
            // The minute starts again after each batch of events without a matching bit, so it
            // bounds the silence between events and not the whole wait.
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 60'000) <= 0) {
                return false;
            }
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & mask) {
                    // Events behind this one in the buffer have already been taken from the kernel
                    // and are dropped. A later waitFor() therefore sees only what arrived after
                    // this read.
                    return true;
                }
                // Events vary in length: a fixed header is followed by len bytes of name, so the
                // next one starts after both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

// Sets the access time to now and the modification time to second 1,000,000 after the epoch, in
// January 1970. A freshly written file cannot share that time, however coarse the file system's
// clock is, so no sleep is needed to make the change visible.
void touch(const std::string& path) {
    timespec times[2] = {{0, UTIME_NOW}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ---- Content digests ----

TEST(DuplicateDetectorHash, PartialSampleIsHeadAndTailAndFullIsEverything) {
    TempTree tree;
    ScanControl control;
    // The sizes surround the boundaries: a single byte, one 65,536-byte half, exactly the 131,072
    // bytes a sample can hold, one byte more, a size well above it, and one that is not a multiple
    // of a megabyte.
    for (std::size_t size : {1ul, 65'536ul, 131'072ul, 131'073ul, 200'000ul, 3 * 1'048'576ul + 5}) {
        SCOPED_TRACE(size);
        const std::string content = pattern(size, static_cast<unsigned>(size));
        tree.file("f", content);
        // The same file name is rewritten in each round, so the record has to be read after the
        // write; an earlier one would be refused as changed.
        const FileRecord record = recordOf(tree, "f");
        // Up to 131,072 bytes the two halves would meet or overlap, so the sample is the whole
        // content and both digests agree. For 200,000 bytes it is bytes 0 to 65,535 followed by
        // bytes 134,464 to 199,999.
        const std::string sample =
            size <= 131'072 ? content : content.substr(0, 65'536) + content.substr(size - 65'536);
        const std::string partial = Sha256::hexDigest(sample);
        const std::string full = Sha256::hexDigest(content);

        EXPECT_EQ(DuplicateDetector::hash(record, true), partial);
        EXPECT_EQ(DuplicateDetector::hash(record, false), full);
        EXPECT_EQ(DuplicateDetector::hashControlled(record, true, control, {}), partial);
        EXPECT_EQ(DuplicateDetector::hashControlled(record, false, control, {}), full);
    }
}

TEST(DuplicateDetectorHash, SampleIgnoresTheBytesBetweenHeadAndTail) {
    TempTree tree;
    std::string content = pattern(131'073);
    tree.file("a", content);
    // In a file of 131,073 bytes the head ends at byte 65,535 and the tail starts at 65,537, so
    // byte 65,536 is the only one outside the sample. Xor with a non-zero value is certain to
    // change it.
    content[65'536] = static_cast<char>(content[65'536] ^ 0x55);
    tree.file("b", content);
    const FileRecord a = recordOf(tree, "a");
    const FileRecord b = recordOf(tree, "b");
    EXPECT_EQ(DuplicateDetector::hash(a, true), DuplicateDetector::hash(b, true));
    EXPECT_NE(DuplicateDetector::hash(a, false), DuplicateDetector::hash(b, false));
}

// Each case prepares a file and returns a record that no longer fits it, or whose path or type
// must not be read. The refusal has to be the same for samples and whole files and for both hash
// functions.
TEST(DuplicateDetectorHash, RefusesFilesThatAreNotTheRecordedOne) {
    TempTree tree;
    ScanControl control;
    struct Case {
        const char* name;
        std::function<FileRecord()> arrange;
        std::function<void(const std::function<void()>&)> expect;
    };
    auto expectKind = [](Kind kind) {
        return [kind](const std::function<void()>& call) { EXPECT_EQ(kindOf(call), kind); };
    };
    // Compares the message as well as the kind, since a denial for another reason would have the
    // same kind. The closure holds only a view of the message, so the text must outlive the cases.
    auto expectDenied = [](std::string_view message) {
        return [message](const std::function<void()>& call) {
            try {
                call();
                ADD_FAILURE() << "not refused";
            } catch (const BrivaneError& error) {
                EXPECT_EQ(error.kind(), Kind::denied);
                EXPECT_EQ(error.errorDescription(), message);
            }
        };
    };
    const Case cases[] = {
        {"replaced by a file of the same size",
         [&] {
             // Path, size and bytes are the same afterwards, so neither a size check nor the
             // digest could notice the swap; only the recorded identity can.
             tree.file("replaced", "abcd");
             FileRecord record = recordOf(tree, "replaced");
             ::unlink(tree.path("replaced").c_str());
             tree.file("other", "abcd");
             ::rename(tree.path("other").c_str(), tree.path("replaced").c_str());
             return record;
         },
         expectKind(Kind::changed)},
        {"rewritten in place",
         [&] {
             tree.file("rewritten", "abcd");
             FileRecord record = recordOf(tree, "rewritten");
             // The bytes stay as they were and only the times move, which must already be enough
             // to refuse the file.
             touch(tree.path("rewritten"));
             return record;
         },
         expectKind(Kind::changed)},
        {"named pipe",
         [&] {
             ::mkfifo(tree.path("pipe").c_str(), 0644);
             // The identity is read from the pipe itself, so it matches and the refusal has to
             // come from the file type. A plain blocking open of a pipe without a writer would
             // hang here instead of failing.
             return recordOf(tree, "pipe");
         },
         expectKind(Kind::changed)},
        {"now a symbolic link",
         [&] {
             // The target holds the same bytes as the recorded file, so following the link would
             // give a plausible digest. The link must be reported as a link, not as a changed
             // file.
             tree.file("target", "abcd");
             tree.file("link", "abcd");
             FileRecord record = recordOf(tree, "link");
             ::unlink(tree.path("link").c_str());
             tree.symlink("link", tree.path("target"));
             return record;
         },
         expectDenied(SafetyPolicy::symbolicLinkMessage)},
        {"below a symbolic link",
         [&] {
             tree.file("real/file", "abcd");
             FileRecord record = recordOf(tree, "real/file");
             tree.symlink("linked", tree.path("real"));
             // The identity was read through the real directory and belongs to the very file this
             // path leads to. Only the linked directory in the middle of the path can cause the
             // refusal.
             record.url = tree.url("linked/file");
             return record;
         },
         expectDenied(SafetyPolicy::symbolicLinkMessage)},
        {"missing",
         [&] {
             tree.file("gone", "abcd");
             FileRecord record = recordOf(tree, "gone");
             ::unlink(tree.path("gone").c_str());
             return record;
         },
         [](const std::function<void()>& call) {
             try {
                 // A file that is gone surfaces as the system's own error and not as a
                 // BrivaneError, so kindOf() cannot be used for this case.
                 call();
                 ADD_FAILURE() << "not refused";
             } catch (const std::system_error& error) {
                 EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arrangement runs once for four hash calls, so a refused call must leave the file in
        // a state in which the next one is refused too.
        const FileRecord record = c.arrange();
        for (bool partial : {true, false}) {
            c.expect([&] { DuplicateDetector::hash(record, partial); });
            c.expect([&] { DuplicateDetector::hashControlled(record, partial, control, {}); });
        }
    }
}

TEST(DuplicateDetectorHash, CancelledCallerReadsNothing) {
    TempTree tree;
    tree.file("f", "abcd");
    const FileRecord record = recordOf(tree, "f");
    std::stop_source stop;
    // The stop is requested before either call, while the control is left running, so the
    // exceptions can only come from the stop token.
    stop.request_stop();
    ScanControl control;
    EXPECT_THROW(DuplicateDetector::hash(record, false, stop.get_token()), CancellationError);
    EXPECT_THROW(DuplicateDetector::hashControlled(record, false, control, stop.get_token()),
                 CancellationError);
}

// A timed hash that pauses between two reads: it holds the file open while paused, and a change made
// meanwhile is caught by the identity check after the last read.
TEST(DuplicateDetectorHash, ChangeDuringAPausedReadIsCaughtAfterTheLastRead) {
    TempTree tree;
    // The size leaves many reads to do after the first one is reported, so that the touch below
    // lands while the hash is still under way.
    const std::string content = pattern(32 * 1'048'576);
    tree.file("big", content);
    const FileRecord record = recordOf(tree, "big");
    FileWatch watch(tree.path("big"));
    ScanControl control;
    std::optional<Kind> failure;
    // The thread is declared after everything it uses. If an assertion returns early, its
    // destructor joins first and the control, record and result are still alive.
    std::jthread hashing(
        [&] { failure = kindOf([&] { DuplicateDetector::hashControlled(record, false, control, {}); }); });
    ASSERT_TRUE(watch.waitFor(IN_ACCESS)); // the first chunk was read
    control.setPaused(true);
    // The touch alters the times and not the bytes, so the digest would come out right. The hash
    // has to fail on the identity alone.
    touch(tree.path("big"));
    control.setPaused(false);
    hashing.join();
    EXPECT_EQ(failure, Kind::changed);
}

TEST(DuplicateDetectorHash, PausedTimedHashResumesUnchangedOrEndsOnCancelWithTheFileClosed) {
    TempTree tree;
    const std::string content = pattern(3 * 1'048'576);
    tree.file("f", content);
    const FileRecord record = recordOf(tree, "f");
    {
        // Each block makes its own watch, so the open and close events of the first hash cannot
        // satisfy the waits of the second.
        FileWatch watch(tree.path("f"));
        ScanControl control;
        // Paused before the hash starts: the open event then shows that the file is opened first
        // and the pause is met afterwards, with the file held open.
        control.setPaused(true);
        std::string digest;
        std::jthread hashing([&] { digest = DuplicateDetector::hashControlled(record, false, control, {}); });
        ASSERT_TRUE(watch.waitFor(IN_OPEN));
        control.setPaused(false);
        hashing.join();
        EXPECT_EQ(digest, Sha256::hexDigest(content));
    }
    {
        FileWatch watch(tree.path("f"));
        ScanControl control;
        control.setPaused(true);
        bool cancelled = false;
        std::jthread hashing([&] {
            try {
                DuplicateDetector::hashControlled(record, false, control, {});
            } catch (const CancellationError&) {
                cancelled = true;
            }
        });
        ASSERT_TRUE(watch.waitFor(IN_OPEN));
        // The control is still paused here, so the cancellation must also wake a hash that is
        // waiting in a pause; otherwise the join would not return.
        control.cancel();
        hashing.join();
        EXPECT_TRUE(cancelled);
        // The kernel queues the close event, so it can be collected after the thread has ended.
        // The no-write form also shows that the file was opened for reading only.
        EXPECT_TRUE(watch.waitFor(IN_CLOSE_NOWRITE));
    }
}

// ---- Grouping ----

TEST(DuplicateDetector, GroupsOnlyByteIdenticalReviewableFiles) {
    TempTree tree;
    const std::string large = pattern(200'000);
    std::string lastDiffers = large;
    lastDiffers.back() = static_cast<char>(lastDiffers.back() ^ 1);
    std::string middleDiffers = large;
    // For 200,000 bytes the sample covers bytes 0 to 65,535 and 134,464 to 199,999. Byte 100,000
    // lies between them, so this file passes the sample comparison and only the whole-file digest
    // separates it. The changes to the last and first byte already show in the sample.
    middleDiffers[100'000] = static_cast<char>(middleDiffers[100'000] ^ 1);
    std::string firstDiffers = large;
    firstDiffers[0] = static_cast<char>(firstDiffers[0] ^ 1);
    const std::string small = pattern(1'000, 7);
    std::string smallOther = small;
    smallOther[500] = 'x';

    tree.file("copies/one", large);
    tree.file("copies/two", large);
    tree.file("copies/three", large);
    tree.file("near/last", lastDiffers);
    tree.file("near/middle", middleDiffers);
    tree.file("near/first", firstDiffers);
    tree.file("small/a", small);
    tree.file("small/b", small);
    tree.file("small/other", smallOther);
    // The extra character gives these two names a size of their own, 1,001 bytes. They match each
    // other only because they are one file, and deleting one would free nothing.
    tree.file("linked/original", small + "!");
    tree.hardlink("linked/alias", "linked/original");
    tree.file("empty/a", "");
    tree.file("empty/b", "");
    tree.file("unique", pattern(5'000, 3));

    // The groups are interleaved, so that results returned in group order instead of input order
    // would land on the wrong records.
    std::vector<FileRecord> input;
    for (const char* name :
         {"near/last", "copies/two", "small/a", "near/middle", "linked/original", "empty/a", "copies/one",
          "small/other", "unique", "linked/alias", "empty/b", "small/b", "copies/three", "near/first"}) {
        input.push_back(recordOf(tree, name));
    }
    // Identical to the copies but not reviewable: never read (they do not exist), never marked.
    input.push_back(phantom(tree.path("assisted"), 200'000, RiskLevel::assisted));
    input.push_back(phantom(tree.path("protected"), 200'000, RiskLevel::protected_));

    ScanControl control;
    const auto result = detectorWith(realHashing()).detect(input, control, 4'294'967'296, std::nullopt);

    EXPECT_FALSE(result.limited);
    EXPECT_TRUE(result.issues.empty());
    EXPECT_FALSE(result.issuesTruncated);
    ASSERT_EQ(result.files.size(), input.size());
    const std::string largeDigest = Sha256::hexDigest(large);
    const std::string smallDigest = Sha256::hexDigest(small);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Cuts off the root and the slash after it, leaving a name such as "copies/one".
        const std::string name = input[i].url.path().substr(tree.root().size() + 1);
        SCOPED_TRACE(name);
        const FileRecord& got = result.files[i];
        std::optional<std::string> expected;
        if (name.starts_with("copies/")) {
            expected = largeDigest;
        } else if (name == "small/a" || name == "small/b") {
            expected = smallDigest;
        }
        if (!expected) {
            // A file without a duplicate must come back equal in all its fields, not merely
            // without a group.
            EXPECT_EQ(got, input[i]);
            continue;
        }
        // Starts from the input and replaces just the six fields a mark may set. Comparing whole
        // records then also shows that the risk, identity and paths were left alone. The group
        // name and the content hash are both the digest of the whole file.
        FileRecord marked = input[i];
        marked.duplicateGroup = expected;
        marked.contentHash = expected;
        marked.category = FileCategory::duplicates;
        marked.ruleID = "duplicate-review-v1";
        marked.explanationKey = "reason.duplicate";
        marked.confidence = EvidenceConfidence::verifiedRule;
        EXPECT_EQ(got, marked);
    }
}

TEST(DuplicateDetector, WithoutTwoCandidatesOfOneSizeReadsNothing) {
    ScriptedHashing hashing([](const FileRecord&, bool, ScanControl&, const std::stop_token&) -> std::string {
        throw BrivaneError(Kind::unavailable);
    });
    // No two of these can be compared: sizes 10 and 11 occur once, two files are empty, the pair
    // of size 12 has further hard links, and the pair of size 13 is not of risk level review.
    const std::vector<FileRecord> input = {
        phantom("/nowhere/a", 10),
        phantom("/nowhere/b", 11),
        phantom("/nowhere/c", 0),
        phantom("/nowhere/d", 0),
        phantom("/nowhere/e", 12, RiskLevel::review, 2),
        phantom("/nowhere/f", 12, RiskLevel::review, 2),
        phantom("/nowhere/g", 13, RiskLevel::assisted),
        phantom("/nowhere/h", 13, RiskLevel::protected_),
    };
    ScanControl control;
    control.cancel(); // not even a checkpoint is passed
    const auto result = detectorWith(hashing.hashing()).detect(input, control, 1'000'000, 4);
    EXPECT_EQ(result.files, input);
    // A comparison that meets a cancelled control returns with limited set, so false here shows
    // that the control was not consulted.
    EXPECT_FALSE(result.limited);
    EXPECT_TRUE(result.issues.empty());
    EXPECT_TRUE(hashing.calls().empty());
}

// At 300,000 bytes the files are above the sample threshold, so the second pass has to open them
// again. A file of up to 131,072 bytes would have been read completely by its sample, and this
// change would come too late to be noticed.
TEST(DuplicateDetector, FileChangedBetweenThePassesIsLeftOutWithAnIssue) {
    TempTree tree;
    const std::string content = pattern(300'000);
    tree.file("a", content);
    tree.file("b", content);
    tree.file("c", content);
    ScriptedHashing hashing(
        [&](const FileRecord& file, bool partial, ScanControl& control, const std::stop_token& stop) {
            // The sample is taken before the file is rewritten, so b enters the second pass with a
            // matching digest and fails only there.
            std::string digest = DuplicateDetector::hashControlled(file, partial, control, stop);
            if (partial && file.url.path() == tree.path("b")) {
                tree.file("b", content); // the same bytes again
                touch(tree.path("b"));   // and a modification time that surely differs
            }
            return digest;
        });
    const std::vector<FileRecord> input = {recordOf(tree, "a"), recordOf(tree, "b"), recordOf(tree, "c")};
    ScanControl control;
    const auto result = detectorWith(hashing.hashing()).detect(input, control, 4'294'967'296, 1);

    EXPECT_FALSE(result.limited);
    ASSERT_EQ(result.issues.size(), 1u);
    EXPECT_EQ(result.issues[0].path, tree.path("b"));
    EXPECT_EQ(result.issues[0].message, BrivaneError(Kind::changed).errorDescription());
    EXPECT_EQ(result.files[0].duplicateGroup, Sha256::hexDigest(content));
    // The record of b is returned unchanged, while a and c are still compared with each other and
    // marked.
    EXPECT_EQ(result.files[1], input[1]);
    EXPECT_EQ(result.files[2].duplicateGroup, Sha256::hexDigest(content));
}

TEST(DuplicateDetector, FailedFilesBecomeIssuesAndTheRestOfTheirGroupIsCompared) {
    TempTree tree;
    const std::string content = pattern(150'000);
    tree.file("a", content);
    tree.file("timeout", content);
    tree.file("c", content);
    tree.file("gone", content);
    // The records are read while all four files exist; the last one is deleted only afterwards, so
    // its hash fails at opening.
    std::vector<FileRecord> input = {recordOf(tree, "a"), recordOf(tree, "timeout"), recordOf(tree, "c"),
                                     recordOf(tree, "gone")};
    ::unlink(tree.path("gone").c_str());
    ScriptedHashing hashing(
        [&](const FileRecord& file, bool partial, ScanControl& control, const std::stop_token& stop) {
            if (file.url.path() == tree.path("timeout")) {
                throw BrivaneError(Kind::readTimeout);
            }
            return DuplicateDetector::hashControlled(file, partial, control, stop);
        });
    ScanControl control;
    const auto result = detectorWith(hashing.hashing()).detect(input, control, 4'294'967'296, 4);

    EXPECT_FALSE(result.limited);
    // One issue for each failed file: a file that fails in the sample pass is not tried again in
    // the second. Issues follow input positions, so "timeout" at 1 comes before "gone" at 3.
    ASSERT_EQ(result.issues.size(), 2u);
    EXPECT_EQ(result.issues[0].path, tree.path("timeout"));
    EXPECT_EQ(result.issues[0].message, BrivaneError(Kind::readTimeout).errorDescription());
    EXPECT_EQ(result.issues[1].path, tree.path("gone"));
    EXPECT_EQ(result.issues[1].message,
              systemErrorDescription(std::make_error_code(std::errc::no_such_file_or_directory)));
    EXPECT_TRUE(result.files[0].duplicateGroup);
    EXPECT_EQ(result.files[0].duplicateGroup, result.files[2].duplicateGroup);
    EXPECT_FALSE(result.files[1].duplicateGroup);
    EXPECT_FALSE(result.files[3].duplicateGroup);
}

// ---- Budget ----

TEST(DuplicateDetector, BudgetIsChargedBeforeEachRead) {
    using Call = ScriptedHashing::Call;
    // A charge that would exceed the budget is not added, and it ends the comparison. For 200,000
    // bytes and a budget of 600,000, two samples cost 262,144 and the first whole file brings that
    // to 462,144. The second would make 662,144, so it is not read, nothing is marked and 462,144
    // stays charged.
    struct Case {
        std::size_t size;
        std::int64_t budget;
        // Which of a and b are hashed, in order: p for a sample, f for a whole file.
        std::vector<std::string> calls;
        bool marked;
        bool limited;
        std::int64_t charged;
    } cases[] = {
        // Files up to the sample threshold are charged twice, for the sample and the whole file,
        // but read once: their sample is the whole file.
        {100'000, 150'000, {"pa"}, false, true, 100'000},
        {100'000, 300'000, {"pa", "pb"}, false, true, 300'000},
        {100'000, 400'000, {"pa", "pb"}, true, false, 400'000},
        {100'000, 0, {}, false, true, 0},
        {100'000, -5, {}, false, true, 0},
        // Larger files: the sample costs at most 131,072 bytes, the whole file its size.
        {200'000, 300'000, {"pa", "pb"}, false, true, 262'144},
        {200'000, 600'000, {"pa", "pb", "fa"}, false, true, 462'144},
        {200'000, 662'144, {"pa", "pb", "fa", "fb"}, true, false, 662'144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, budget " << c.budget);
        TempTree tree;
        const std::string content = pattern(c.size);
        tree.file("a", content);
        tree.file("b", content);
        const std::vector<FileRecord> input = {recordOf(tree, "a"), recordOf(tree, "b")};
        std::vector<Call> expected;
        for (const std::string& call : c.calls) {
            // Decodes the short form: "pa" becomes the path of a with partial true, "fb" the path
            // of b with partial false.
            expected.push_back({tree.path(call.substr(1)), call[0] == 'p'});
        }
        ScriptedHashing hashing(realHashing());
        ScanControl control;
        // One hash at a time makes the order of the calls, and the point at which the budget runs
        // out, the same on each run.
        const auto result = detectorWith(hashing.hashing()).detect(input, control, c.budget, 1);
        EXPECT_EQ(hashing.calls(), expected);
        EXPECT_EQ(result.files[0].duplicateGroup.has_value(), c.marked);
        EXPECT_EQ(result.files[1].duplicateGroup.has_value(), c.marked);
        if (c.marked) {
            EXPECT_EQ(result.files[0].duplicateGroup, Sha256::hexDigest(content));
            EXPECT_EQ(result.files[1].contentHash, Sha256::hexDigest(content));
        }
        EXPECT_EQ(result.limited, c.limited);
        EXPECT_EQ(result.bytesCharged, c.charged);
        EXPECT_TRUE(result.issues.empty());
    }
}

// ---- Issues ----

TEST(DuplicateDetector, IssuesAreCappedAndAResourceLimitEndsTheComparison) {
    // 120 files of one size that cannot be read, then a smaller pair that hits the resource limit, then
    // a pair that is never reached.
    std::vector<FileRecord> input;
    // 120 failures against a cap of 100 issues, so the list overflows. The sizes fall from 500 to
    // 400 to 300 because larger files are compared first, which fixes the order of the three
    // groups.
    for (int i = 0; i < 120; ++i) {
        input.push_back(phantom("/broken/" + std::to_string(i), 500));
    }
    input.push_back(phantom("/limit/a", 400));
    input.push_back(phantom("/limit/b", 400));
    input.push_back(phantom("/later/a", 300));
    input.push_back(phantom("/later/b", 300));
    ScriptedHashing hashing(
        [](const FileRecord& file, bool, ScanControl&, const std::stop_token&) -> std::string {
            if (file.url.path().starts_with("/limit/")) {
                throw BrivaneError(Kind::limit);
            }
            if (file.url.path().starts_with("/later/")) {
                // Equal digests would mark this pair if it were reached, so a comparison that went
                // on past the limit would show in the results as well as in the calls.
                return "same";
            }
            throw std::system_error(std::make_error_code(std::errc::io_error));
        });
    ScanControl control;
    const auto result = detectorWith(hashing.hashing()).detect(input, control, 4'294'967'296, 4);

    EXPECT_TRUE(result.limited);
    EXPECT_TRUE(result.issuesTruncated);
    // The list is already full when the resource limit is hit, so the limit shows only in the
    // limited flag; the entries checked below are all read failures.
    ASSERT_EQ(result.issues.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(result.issues[i].path, "/broken/" + std::to_string(i)); // in position order
        EXPECT_EQ(result.issues[i].message,
                  systemErrorDescription(std::make_error_code(std::errc::io_error)));
    }
    for (const FileRecord& record : result.files) {
        EXPECT_FALSE(record.duplicateGroup) << record.url.path();
    }
    for (const auto& call : hashing.calls()) {
        EXPECT_FALSE(call.path.starts_with("/later/"));
    }
}

TEST(DuplicateDetector, ResourceLimitKeepsEarlierMarksAndReportsTheComparison) {
    // Both sizes are above the sample threshold. The big pair therefore takes four calls, two
    // samples and two whole files, and the first file of the limit pair makes the fifth and last.
    std::vector<FileRecord> input = {phantom("/big/a", 900'000), phantom("/big/b", 900'000),
                                     phantom("/limit/a", 400'000), phantom("/limit/b", 400'000)};
    ScriptedHashing hashing(
        [](const FileRecord& file, bool, ScanControl&, const std::stop_token&) -> std::string {
            if (file.url.path().starts_with("/limit/")) {
                throw BrivaneError(Kind::limit);
            }
            return "digest";
        });
    ScanControl control;
    const auto result = detectorWith(hashing.hashing()).detect(input, control, 4'294'967'296, 1);
    EXPECT_TRUE(result.limited);
    ASSERT_EQ(result.issues.size(), 1u);
    // The limit concerns the comparison as a whole, so its issue carries this fixed label where
    // other issues have a file path.
    EXPECT_EQ(result.issues[0].path, "SHA-256");
    EXPECT_EQ(result.issues[0].message, BrivaneError(Kind::limit).errorDescription());
    EXPECT_EQ(result.files[0].duplicateGroup, "digest");
    EXPECT_EQ(result.files[1].duplicateGroup, "digest");
    EXPECT_FALSE(result.files[2].duplicateGroup);
    // With one hash at a time the limit of the first file ends the pass before the second starts.
    EXPECT_EQ(hashing.calls().size(), 5u);
}

TEST(DuplicateDetector, OutcomesFollowPositionsNotFinishingOrder) {
    // Four hashes run at once and finish last position first.
    const int count = 4;
    std::vector<FileRecord> input;
    for (int i = 0; i < count; ++i) {
        input.push_back(phantom("/f/" + std::to_string(i), 100));
    }
    // Latches can be neither copied nor moved, so the vector holds them through pointers.
    std::vector<std::unique_ptr<std::latch>> done;
    for (int i = 0; i < count; ++i) {
        done.push_back(std::make_unique<std::latch>(1));
    }
    std::vector<std::string> finished;
    std::mutex finishedMutex;
    ScriptedHashing hashing(
        [&](const FileRecord& file, bool, ScanControl&, const std::stop_token&) -> std::string {
            const int i = std::stoi(file.url.lastPathComponent());
            // Each hash waits for the one at the next position, so 3 finishes first and 0 last.
            // This needs all four to run at once: with a narrower window, position 0 would wait
            // for a hash that has not been started.
            if (i + 1 < count) {
                done[i + 1]->wait();
            }
            {
                std::lock_guard lock(finishedMutex);
                finished.push_back(file.url.path());
            }
            // Counted down only after the path is in the list, so the hash released by it cannot
            // enter its own path first.
            done[i]->count_down();
            throw BrivaneError::denied("failure " + std::to_string(i));
        });
    ScanControl control;
    const auto result = detectorWith(hashing.hashing()).detect(input, control, 4'294'967'296, 4);
    // Checked before the issues: if the hashes had happened to finish in input order, the position
    // check below would prove nothing.
    ASSERT_EQ(finished, (std::vector<std::string>{"/f/3", "/f/2", "/f/1", "/f/0"}));
    ASSERT_EQ(result.issues.size(), 4u);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(result.issues[i].path, "/f/" + std::to_string(i));
        EXPECT_EQ(result.issues[i].message, "failure " + std::to_string(i));
    }
}

// ---- Pause and cancel ----

// Two pairs of identical files, too large to be hashed whole by their samples; the larger pair is
// compared first.
std::vector<FileRecord> twoPairs() {
    return {phantom("/first/a", 900'000), phantom("/first/b", 900'000), phantom("/second/a", 400'000),
            phantom("/second/b", 400'000)};
}

TEST(DuplicateDetector, CancelDuringAGroupKeepsTheGroupsFinishedBefore) {
    for (bool viaStopToken : {false, true}) {
        SCOPED_TRACE(viaStopToken);
        ScanControl control;
        std::stop_source stop;
        ScriptedHashing hashing([&](const FileRecord& file, bool, ScanControl&, const std::stop_token&) {
            // This is the fifth call, after two samples and two whole files of the first pair. It
            // still returns its digest, so the cancellation takes effect at the next checkpoint
            // and not inside this hash.
            if (file.url.path() == "/second/a") {
                viaStopToken ? (void)stop.request_stop() : (void)control.cancel();
            }
            return std::string("digest");
        });
        const auto result =
            detectorWith(hashing.hashing()).detect(twoPairs(), control, 4'294'967'296, 1, stop.get_token());
        EXPECT_TRUE(result.limited);
        // Cancelling sets limited but adds no issue, unlike a resource limit, which reports one.
        EXPECT_TRUE(result.issues.empty());
        EXPECT_EQ(result.files[0].duplicateGroup, "digest");
        EXPECT_EQ(result.files[1].duplicateGroup, "digest");
        EXPECT_FALSE(result.files[2].duplicateGroup);
        EXPECT_FALSE(result.files[3].duplicateGroup);
        // The next hash stopped at its checkpoint.
        EXPECT_EQ(hashing.calls().back().path, "/second/a");
        EXPECT_EQ(hashing.calls().size(), 5u);
    }
}

TEST(DuplicateDetector, PauseHoldsTheNextHashUntilResumed) {
    ScanControl control;
    std::latch paused(1);
    std::atomic<bool> resumed{false};
    // Needs no lock: with a window of one the calls do not overlap, and the test reads the vector
    // only after the join.
    std::vector<bool> resumedAtStart;
    ScriptedHashing hashing([&](const FileRecord& file, bool, ScanControl&, const std::stop_token&) {
        resumedAtStart.push_back(resumed.load());
        // The path comes up twice, once for the sample and once for the whole file. Without the
        // check of resumed, the second call would pause again with nobody left to resume it.
        if (file.url.path() == "/first/a" && !resumed) {
            control.setPaused(true);
            paused.count_down();
        }
        return std::string("digest");
    });
    DuplicateDetector::Result result;
    std::jthread detecting(
        [&] { result = detectorWith(hashing.hashing()).detect(twoPairs(), control, 1 << 30, 1); });
    paused.wait();
    // Set before the control is released, so a hash that starts because of the release is certain
    // to see true. In the other order it could read the old value and fail the test by chance.
    resumed = true;
    control.setPaused(false);
    detecting.join();
    // Four files in two passes give eight calls. The first one ran before the resume; the other
    // seven must have started after it.
    ASSERT_EQ(resumedAtStart.size(), 8u);
    EXPECT_FALSE(resumedAtStart[0]);
    for (std::size_t i = 1; i < resumedAtStart.size(); ++i) {
        EXPECT_TRUE(resumedAtStart[i]) << i;
    }
    EXPECT_FALSE(result.limited);
    EXPECT_EQ(result.files[3].duplicateGroup, "digest");
}

TEST(DuplicateDetector, CancelWhilePausedEndsTheComparison) {
    ScanControl control;
    std::latch paused(1);
    ScriptedHashing hashing([&](const FileRecord&, bool, ScanControl&, const std::stop_token&) {
        // Each call would pause and count down, but only one may happen: the control stays paused
        // until the cancel, and the latch has just one count to give.
        control.setPaused(true);
        paused.count_down();
        return std::string("digest");
    });
    DuplicateDetector::Result result;
    std::jthread detecting(
        [&] { result = detectorWith(hashing.hashing()).detect(twoPairs(), control, 1 << 30, 1); });
    paused.wait();
    // The detector is waiting in the pause at this point, so the cancellation has to end that wait
    // by itself, without a resume.
    control.cancel();
    detecting.join();
    EXPECT_TRUE(result.limited);
    EXPECT_EQ(hashing.calls().size(), 1u);
    for (const FileRecord& record : result.files) {
        EXPECT_FALSE(record.duplicateGroup);
    }
}

// ---- Worker window ----

// Holds every hash until the test opens the gate, and records how many were in flight at once.
class Gate {
public:
    std::string pass(const FileRecord&) {
        std::unique_lock lock(mutex_);
        ++inFlight_;
        peak_ = std::max(peak_, inFlight_);
        // The recorded number includes the hash itself: four that start together against a closed
        // gate record 1, 2, 3 and 4.
        startedWith_.push_back(inFlight_);
        changed_.notify_all();
        // Once open, the gate stays open. A later hash passes without giving up the lock, so the
        // number recorded for it counts itself and those that were held and have not left yet.
        changed_.wait(lock, [this] { return open_; });
        --inFlight_;
        return "digest";
    }
    void awaitInFlight(int count) {
        std::unique_lock lock(mutex_);
        // Shares the condition variable with the held hashes. The two kinds of waiter look for
        // different things, which is why both sides notify all: a single wake-up could go to the
        // wrong one.
        changed_.wait(lock, [&] { return inFlight_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    std::vector<int> startedWith() const {
        std::lock_guard lock(mutex_);
        return startedWith_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int inFlight_ = 0;
    int peak_ = 0;
    std::vector<int> startedWith_;
    bool open_ = false;
};

// Files of one size above the sample threshold, so that both passes hash every one.
std::vector<FileRecord> sameSize(int count) {
    std::vector<FileRecord> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(phantom("/same/" + std::to_string(i), 200'000));
    }
    return files;
}

TEST(DuplicateDetector, WorkerWindowIsBoundedByTheRequestAndThePolicy) {
    // In these cases 8 processors allow four hashes and 4 processors allow two. A request can
    // lower that, as 3 of 4 does, but not raise it: 10 gives 4 or 2. Zero and negative requests
    // still give one, and no request gives the full allowance.
    struct Case {
        std::optional<int> requested;
        int processors;
        int expectedPeak;
    } cases[] = {
        {0, 8, 1}, {-3, 8, 1}, {10, 8, 4}, {3, 8, 3}, {std::nullopt, 8, 4}, {std::nullopt, 4, 2}, {10, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.requested.value_or(-99) << " requested, " << c.processors << " processors");
        Gate gate;
        auto detector = detectorWith([&](const FileRecord& file, bool, ScanControl&,
                                         const std::stop_token&) { return gate.pass(file); },
                                     c.processors);
        ScanControl control;
        DuplicateDetector::Result result;
        // Eight files are twice the widest window expected here, so it is the window and not a
        // lack of work that limits how many run.
        std::jthread detecting([&] { result = detector.detect(sameSize(8), control, 1 << 30, c.requested); });
        // A window narrower than expected would leave the test waiting here, since no hash can
        // finish before the gate opens. A wider one is left to the peak, read after the join.
        gate.awaitInFlight(c.expectedPeak);
        gate.open();
        detecting.join();
        EXPECT_EQ(gate.peak(), c.expectedPeak);
        EXPECT_EQ(result.files[7].duplicateGroup, "digest");
    }
}

// The machine's readings are taken again once they are older than the reading interval; the window
// after a finished hash follows them, down to one hash at a time and up again.
TEST(DuplicateDetector, WindowFollowsTheMachineDuringAPass) {
    // Half an interval more than needed, so that the readings are clearly out of date when the
    // next hash finishes.
    const auto pastTheInterval = DuplicateDetector::machineReadingInterval * 3 / 2;
    {
        SCOPED_TRACE("lowered");
        auto machine = std::make_shared<FakeProcessInfo>(8);
        Gate gate;
        DuplicateDetector detector(machine, [&](const FileRecord& file, bool, ScanControl&,
                                                const std::stop_token&) { return gate.pass(file); });
        ScanControl control;
        DuplicateDetector::Result result;
        std::jthread detecting([&] { result = detector.detect(sameSize(8), control, 1 << 30, 4); });
        // Low power must come after four hashes are in flight. Switched on earlier, it could
        // narrow the window from the start, and this wait for four would not end.
        gate.awaitInFlight(4);
        machine->setLowPower(true);
        std::this_thread::sleep_for(pastTheInterval);
        gate.open();
        detecting.join();
        const std::vector<int> startedWith = gate.startedWith();
        ASSERT_EQ(startedWith.size(), 16u); // 8 partial, 8 full
        // The first four were started under the wide window and are skipped. The other twelve,
        // four samples and eight whole files, must each have started alone, so the narrow window
        // lasts into the second pass.
        EXPECT_EQ(std::vector<int>(startedWith.begin() + 4, startedWith.end()), std::vector<int>(12, 1));
    }
    {
        SCOPED_TRACE("raised");
        auto machine = std::make_shared<FakeProcessInfo>(8);
        // Switched on before the detector runs, so the first sample starts under a window of one.
        machine->setLowPower(true);
        // The first sample waits for the test; each later one waits (for at most a minute) until four
        // run at once, which only a window grown back to four allows.
        std::mutex mutex;
        std::condition_variable changed;
        bool firstReleased = false;
        int inFlight = 0;
        int peak = 0;
        int started = 0;
        auto sample = [&](const FileRecord&, bool partial, ScanControl&, const std::stop_token&) {
            // Whole-file hashes return at once and are not counted, so the peak speaks for the
            // sample pass only.
            if (!partial) {
                return std::string("digest");
            }
            std::unique_lock lock(mutex);
            const bool first = started++ == 0;
            peak = std::max(peak, ++inFlight);
            changed.notify_all();
            if (first) {
                changed.wait(lock, [&] { return firstReleased; });
            } else {
                // The peak is tested too because a waiter may wake after others of its four have
                // left and inFlight has dropped again. Once four have been reached, later samples
                // no longer wait. The time limit turns a window that does not grow into a failed
                // check instead of a hang.
                changed.wait_for(lock, std::chrono::minutes(1), [&] { return inFlight >= 4 || peak >= 4; });
            }
            --inFlight;
            return std::string("digest");
        };
        DuplicateDetector detector(machine, sample);
        ScanControl control;
        DuplicateDetector::Result result;
        // One alone, then two rounds of four.
        std::jthread detecting([&] { result = detector.detect(sameSize(9), control, 1 << 30, 4); });
        {
            std::unique_lock lock(mutex);
            // Waits until the first sample is held, so that the low power reading has already
            // shaped the window before it is switched off.
            changed.wait(lock, [&] { return inFlight == 1; });
        }
        machine->setLowPower(false);
        std::this_thread::sleep_for(pastTheInterval);
        {
            std::lock_guard lock(mutex);
            // The readings are out of date by now, yet nothing new has started: the window is
            // adjusted after a hash finishes, and the only one running is still held.
            EXPECT_EQ(peak, 1);
            firstReleased = true;
            changed.notify_all();
        }
        detecting.join();
        EXPECT_EQ(peak, 4);
        // The last of the nine files is marked too, so the samples started under the grown window
        // also found their way into the group.
        EXPECT_EQ(result.files[8].duplicateGroup, "digest");
    }
}

} // namespace
} // namespace brivane
