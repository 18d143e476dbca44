#include "core/cleanup/ProcOpenFileChecker.h"

#include "support/OpenFiles.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivane {
namespace {

using namespace std::chrono_literals;
using platform::FileUrl;
using State = OpenFileState;

OpenFileQuestion questionOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {FileUrl::fromPath(path), static_cast<std::int32_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino)};
}

// A child process that does `hold` (in the child, async-signal-safe calls only), tells the parent
// whether it worked, and then waits to be killed.
pid_t holder(const std::function<bool()>& hold) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char byte = hold() ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        while (true) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char byte = 0;
    [[maybe_unused]] auto got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (byte != 'y' && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Whether this process may read the descriptors of process `pid`.
bool descriptorsReadable(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fdinfo";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

void release(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The two checkers over real processes: this one by identity, and lsof (when installed) by path.
struct Checkers {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    ProcOpenFileChecker proc{ProcOpenFileChecker::Limits{}, [this] { return now; }};
    std::optional<SystemOpenFileChecker> lsof;

    Checkers() {
        if (::access(SystemOpenFileChecker::Tool{}.executable.c_str(), X_OK) == 0) {
            lsof.emplace();
        }
    }
    // Each question takes a fresh pass: later than the half second of reuse.
    State byProc(const OpenFileQuestion& question) {
        now += 1s;
        return proc.state(question, {});
    }
    State byLsof(const OpenFileQuestion& question) { return (*lsof->states({question}, {}))[question.url]; }
};

TEST(ProcOpenFileChecker, FindsFilesThatRealProcessesHoldAndLetsThemGo) {
    if (!ProcOpenFileChecker::available()) {
        GTEST_SKIP() << "no /proc with inodes in fdinfo";
    }
    struct Case {
        const char* name;
        // Makes the file (in `folder`) and a process that holds it; answers the file's path and the holder.
        std::function<std::pair<std::string, pid_t>(test::TempTree& folder)> hold;
        // lsof asks by path: a removed file is reported gone, and cannot be asked about afterwards.
        State lsofWhileHeld = State::open;
        bool removed = false;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"an open descriptor",
         [](test::TempTree& folder) {
             const std::string path = folder.file("open.bin", "x");
             return std::pair{path, holder([&] { return ::open(path.c_str(), O_RDONLY) >= 0; })};
         }},
        {"a mapping whose descriptor was closed",
         [](test::TempTree& folder) {
             const std::string path = folder.file("mapped.bin", std::string(4096, 'm'));
             return std::pair{path, holder([&] {
                                  const int fd = ::open(path.c_str(), O_RDONLY);
                                  void* mapped = fd >= 0 ? ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0)
                                                         : MAP_FAILED;
                                  ::close(fd);
                                  return mapped != MAP_FAILED;
                              })};
         }},
        {"a descriptor passed to a child",
         [](test::TempTree& folder) {
             const std::string path = folder.file("passed.bin", "x");
             // Inherited on purpose (no close-on-exec), then closed here: only the child holds it.
             const int fd = ::open(path.c_str(), O_RDONLY);
             const pid_t child = holder([] { return true; });
             ::close(fd);
             return std::pair{path, fd >= 0 ? child : -1};
         }},
        {"a file open by another user's process",
         [](test::TempTree& folder) {
             const std::string path = folder.file("other.bin", "x");
             return std::pair{path, holder([&] {
                                  return ::open(path.c_str(), O_RDONLY) >= 0 &&
                                         ::setresgid(65534, 65534, 65534) == 0 &&
                                         ::setresuid(65534, 65534, 65534) == 0;
                              })};
         },
         State::open, false, true},
        {"a removed file that is still open",
         [](test::TempTree& folder) {
             const std::string path = folder.file("removed.bin", "x");
             return std::pair{path, holder([&] { return ::open(path.c_str(), O_RDONLY) >= 0; })};
         },
         State::gone, true},
        {"a FIFO",
         [](test::TempTree& folder) {
             const std::string path = folder.path("fifo");
             ::mkfifo(path.c_str(), 0600);
             return std::pair{path, holder([&] { return ::open(path.c_str(), O_RDWR | O_NONBLOCK) >= 0; })};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            continue; // needs root to start another user's process
        }
        test::TempTree folder;
        Checkers checkers;
        const auto [path, pid] = c.hold(folder);
        ASSERT_GT(pid, 0);
        if (c.needsRoot && !descriptorsReadable(pid)) {
            // Root without the right to trace (a container's root, say) may not look at another
            // user's descriptors, and neither may lsof: nothing to compare.
            release(pid);
            continue;
        }
        const OpenFileQuestion question = questionOf(path);
        if (c.removed) {
            // A second name keeps the inode alive once the holder is gone: a freed inode number is soon
            // given to a file another process creates, which the check would then rightly call open.
            ASSERT_EQ(::link(path.c_str(), folder.path("kept").c_str()), 0);
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        EXPECT_EQ(checkers.byProc(question), State::open);
        if (checkers.lsof) {
            EXPECT_EQ(checkers.byLsof(question), c.lsofWhileHeld);
        }
        release(pid);
        EXPECT_EQ(checkers.byProc(question), State::closed);
        if (checkers.lsof && !c.removed) {
            EXPECT_EQ(checkers.byLsof(question), State::closed);
        }
    }
}

TEST(ProcOpenFileChecker, ReusesOnePassForHalfASecondButNeverAcrossACancellation) {
    if (!ProcOpenFileChecker::available()) {
        GTEST_SKIP() << "no /proc with inodes in fdinfo";
    }
    test::TempTree folder;
    const std::string path = folder.file("held.bin", "x");
    const pid_t pid = holder([&] { return ::open(path.c_str(), O_RDONLY) >= 0; });
    ASSERT_GT(pid, 0);
    const OpenFileQuestion question = questionOf(path);
    auto now = std::chrono::steady_clock::now();
    ProcOpenFileChecker checker(ProcOpenFileChecker::Limits{}, [&] { return now; });
    std::stop_source run;
    EXPECT_EQ(checker.state(question, run.get_token()), State::open);
    release(pid);

    now += 400ms;
    EXPECT_EQ(checker.state(question, run.get_token()), State::open); // the same pass
    std::stop_source next;
    EXPECT_EQ(checker.state(question, next.get_token()), State::closed); // another run takes its own
    EXPECT_EQ(checker.state(question, run.get_token()), State::closed);
    // A cancelled run gets no answer at all.
    run.request_stop();
    EXPECT_EQ(checker.state(question, run.get_token()), State::unchecked);
}

// A proc folder written by hand: mounts, descriptors and mappings of a few processes.
struct FakeProc {
    test::TempTree tree;

    FakeProc() {
        tree.file("self/mountinfo", "24 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                    "30 24 0:40 /@data /data rw shared:5 - btrfs /dev/sda2 rw\n");
        tree.symlink("self/ns/mnt", "mnt:[4026531841]");
    }
    void descriptor(const std::string& pid, int fd, std::uint64_t mount, std::uint64_t inode,
                    const std::string& link = "/somewhere") {
        tree.file(pid + "/fdinfo/" + std::to_string(fd), "pos:\t0\nflags:\t02100000\nmnt_id:\t" +
                                                             std::to_string(mount) + "\nino:\t" +
                                                             std::to_string(inode) + "\n");
        tree.symlink(pid + "/fd/" + std::to_string(fd), link);
    }
    ProcOpenFileChecker::Limits limits() const {
        ProcOpenFileChecker::Limits limits;
        limits.procRoot = tree.root();
        return limits;
    }
};

std::int32_t device(unsigned major, unsigned minor) {
    return static_cast<std::int32_t>(makedev(major, minor));
}

OpenFileQuestion question(const std::string& name, std::int32_t dev, std::uint64_t inode) {
    return {FileUrl::fromPath("/home/u/.cache/" + name), dev, inode};
}

TEST(ProcOpenFileChecker, ReadsDescriptorsMappingsAndOtherNamespacesFromAProcFolder) {
    FakeProc proc;
    proc.descriptor("100", 3, 24, 1000);
    proc.descriptor("100", 4, 9, 2000, "socket:[2000]");
    proc.descriptor("100", 5, 30, 5000);
    proc.tree.file("100/maps", "7f00-7f10 r-xp 00000000 08:01 4000    /usr/lib/x.so\n"
                               "7f10-7f20 r--p 00001000 08:01 4000    /usr/lib/x.so\n"
                               "7f20-7f30 rw-p 00000000 00:00 0 \n");
    // A process that ended while the pass listed the folder.
    proc.tree.folder("101");
    // A process of another mount namespace, whose mounts only its own mountinfo names.
    proc.descriptor("102", 3, 77, 3000);
    proc.tree.symlink("102/ns/mnt", "mnt:[4026532000]");
    proc.tree.file("102/mountinfo", "77 70 0:50 / / rw - ext4 /dev/sdb1 rw\n");
    proc.tree.file("102/maps", "");

    ProcOpenFileChecker checker(proc.limits());
    const std::vector<OpenFileQuestion> questions{
        question("held", device(8, 1), 1000),
        question("socket-inode", device(8, 1), 2000),
        question("namespace", device(0, 50), 3000),
        question("mapped", device(8, 1), 4000),
        question("btrfs", device(0, 40), 5000),
        question("free", device(8, 1), 6000),
        // A device that is no mount's (a btrfs subvolume's): compared by inode alone.
        question("subvolume", device(0, 41), 1000),
        question("no-identity", 0, 0),
    };
    const auto answer = checker.states(questions, {});
    ASSERT_TRUE(answer);
    const std::vector<State> expected{State::open, State::closed, State::open, State::open,
                                      State::open, State::closed, State::open, State::unchecked};
    for (std::size_t i = 0; i < questions.size(); ++i) {
        EXPECT_EQ(answer->at(questions[i].url), expected[i]) << questions[i].url.path();
    }
}

TEST(ProcOpenFileChecker, WhatCannotBeReadLeavesEveryFileUnchecked) {
    const std::vector<OpenFileQuestion> asked{question("a", device(8, 1), 1), question("b", device(8, 1), 2)};
    const auto allUnchecked = [&](ProcOpenFileChecker& checker) {
        const auto answer = checker.states(asked, {});
        return answer && answer->size() == 2 &&
               std::all_of(answer->begin(), answer->end(),
                           [](const auto& entry) { return entry.second == State::unchecked; });
    };

    ProcOpenFileChecker::Limits missing;
    missing.procRoot = "/nonexistent/proc";
    ProcOpenFileChecker unreadable(missing);
    EXPECT_TRUE(allUnchecked(unreadable));
    EXPECT_FALSE(ProcOpenFileChecker::available(missing.procRoot));
    EXPECT_FALSE(unreadable.isClosed(asked[0].url, {}));

    // A kernel whose fdinfo does not name inodes.
    FakeProc old;
    old.tree.file("100/fdinfo/3", "pos:\t0\nflags:\t02\nmnt_id:\t24\n");
    ProcOpenFileChecker tooOld(old.limits());
    EXPECT_TRUE(allUnchecked(tooOld));

    // A pass that reaches its bound of entries, in the middle of a process's descriptors: the
    // listing it was reading is closed all the same. (Only descriptors into the fake folder count:
    // a pass over the real /proc that an earlier cancelled call left running may still be open.)
    FakeProc many;
    many.descriptor("100", 3, 24, 7);
    many.descriptor("100", 4, 24, 8);
    auto limits = many.limits();
    limits.maximumEntries = 1;
    ProcOpenFileChecker bounded(limits);
    EXPECT_TRUE(allUnchecked(bounded));
    EXPECT_TRUE(test::descriptorsOpenBelow(many.tree.root()).empty());

    // None asked, or more than a batch.
    ProcOpenFileChecker system;
    EXPECT_TRUE(system.states({}, {})->empty());
    std::vector<OpenFileQuestion> tooMany;
    for (int i = 0; i < 33; ++i) {
        tooMany.push_back(question("f" + std::to_string(i), device(8, 1), 100 + i));
    }
    const auto answer = system.states(tooMany, {});
    EXPECT_TRUE(std::all_of(answer->begin(), answer->end(),
                            [](const auto& entry) { return entry.second == State::unchecked; }));
}

} // namespace
} // namespace brivane
