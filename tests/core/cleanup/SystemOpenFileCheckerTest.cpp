#include "core/cleanup/OperationOpenFileValidator.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace brivane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::FileUrl;
using platform::Process;
using Urls = std::set<FileUrl>;

const FileUrl a = FileUrl::fromPath("/home/u/.cache/a");
const FileUrl b = FileUrl::fromPath("/home/u/.cache/b");
const FileUrl c = FileUrl::fromPath("/home/u/.cache/c");

// Bytes as Debian's lsof 4.95 prints them for a process holding a: each field set ends with a line
// feed, so the name piece after the NUL split begins with one.
const std::string debianHoldingA = "p13124\0\nn/home/u/.cache/a\0\n"s;

Process::Result exited(int code, std::string output = {}, std::string error = {}) {
    Process::Result result;
    result.exitCode = code;
    result.standardOutput = std::move(output);
    result.standardError = std::move(error);
    return result;
}

Process::Result signalled(int signal) {
    Process::Result result;
    result.terminationSignal = signal;
    return result;
}

TEST(SystemOpenFileChecker, DecidesFromTheToolsOutputAndStatus) {
    const std::vector<FileUrl> asked{a, b, c};
    auto timedOutWithOne = exited(1);
    timedOutWithOne.timedOut = true;
    auto overflowed = exited(0, debianHoldingA);
    overflowed.outputOverflowed = true;

    struct Case {
        const char* name;
        Process::Result run;
        Urls closed;
    };
    const Case cases[] = {
        {"exit 1, nothing printed", exited(1), {a, b, c}},
        {"exit 0 naming one of three", exited(0, debianHoldingA), {b, c}},
        {"exit 1 naming one of three", exited(1, debianHoldingA), {b, c}},
        {"without the line feeds", exited(0, "p7\0n/home/u/.cache/a\0"s), {b, c}},
        {"a name in another spelling", exited(0, "p7\0n/home/u/./.cache//a\0"s), {b, c}},
        {"all three named", exited(0, "p7\0n/home/u/.cache/a\0n/home/u/.cache/b\0n/home/u/.cache/c\0"s), {}},
        {"a warning on standard error", exited(0, debianHoldingA, "lsof: WARNING: can't stat()\n"), {}},
        {"standard error after exit 1", exited(1, {}, "lsof: status error on /home/u/.cache/a\n"), {}},
        {"a name not asked for", exited(0, "p7\0n/home/u/.cache/a\0n/etc/passwd\0"s), {}},
        {"exit 0 without a name", exited(0, "p7\0\n"s), {}},
        {"exit 0, nothing printed", exited(0), {}},
        {"exit 2", exited(2, debianHoldingA), {}},
        {"death by signal 1", signalled(SIGHUP), {}},
        {"death by SIGTERM", signalled(SIGTERM), {}},
        {"exit 1 after the kill timer", timedOutWithOne, {}},
        {"output over the cap", overflowed, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SystemOpenFileChecker::closedAfter(asked, row.run), row.closed);
    }
}

TEST(SystemOpenFileChecker, AnswersInTheFormTheFilesWereAskedIn) {
    const auto unusual = FileUrl::fromPath("/home/u/x/../.cache/b");
    // Exit 1 and the parsed answer both give back the asked spelling, so the caller finds its own URL.
    EXPECT_EQ(SystemOpenFileChecker::closedAfter({a, unusual}, exited(1)), (Urls{a, unusual}));
    EXPECT_EQ(SystemOpenFileChecker::closedAfter({a, unusual}, exited(0, debianHoldingA)), (Urls{unusual}));
    // A folder is asked in directory form; lsof names it without the slash.
    const auto folder = FileUrl::fromPath("/home/u/.cache/a/");
    EXPECT_EQ(SystemOpenFileChecker::closedAfter({folder, b}, exited(0, debianHoldingA)), (Urls{b}));
}

// A stand-in for lsof: a script that ignores its arguments.
class StandInTool {
public:
    explicit StandInTool(const std::string& body) {
        path_ = tree_.file("tool", "#!/bin/sh\n" + body + "\n");
        tree_.chmod("tool", 0755);
    }
    SystemOpenFileChecker::Tool tool() const {
        SystemOpenFileChecker::Tool tool;
        tool.executable = path_;
        tool.terminateAfter = 100ms;
        tool.killGrace = 100ms;
        tool.deadline = 3s;
        return tool;
    }
    const test::TempTree& tree() const { return tree_; }

private:
    test::TempTree tree_;
    std::string path_;
};

std::vector<FileUrl> numbered(int count) {
    std::vector<FileUrl> urls;
    for (int index = 0; index < count; ++index) {
        urls.push_back(FileUrl::fromPath("/home/u/.cache/f" + std::to_string(index)));
    }
    return urls;
}

TEST(SystemOpenFileChecker, RunsForOneTo32FilesOnly) {
    StandInTool stand("echo run >> \"$(dirname \"$0\")/runs\"; exit 1");
    SystemOpenFileChecker checker(stand.tool());
    const std::stop_token stop;
    EXPECT_EQ(checker.closedURLs({}, stop), Urls{});
    EXPECT_EQ(checker.closedURLs(numbered(33), stop), Urls{});
    EXPECT_FALSE(::access(stand.tree().path("runs").c_str(), F_OK) == 0);

    const auto all = numbered(32);
    EXPECT_EQ(checker.closedURLs(all, stop), Urls(all.begin(), all.end()));
    EXPECT_TRUE(checker.isClosed(a, stop));
}

TEST(SystemOpenFileChecker, AToolThatFailsOrHangsClosesNothing) {
    const std::stop_token stop;
    SystemOpenFileChecker::Tool missing;
    missing.executable = "/nonexistent/lsof";
    EXPECT_EQ(SystemOpenFileChecker(missing).closedURLs({a}, stop), Urls{});

    // Signal 1 before any output is not the "nothing open" answer of exit status 1.
    StandInTool hangup("kill -HUP $$");
    EXPECT_EQ(SystemOpenFileChecker(hangup.tool()).closedURLs({a}, stop), Urls{});
    EXPECT_FALSE(SystemOpenFileChecker(hangup.tool()).isClosed(a, stop));

    // Ignores SIGTERM, as lsof may on a dead network mount: killed, and the call still answers.
    StandInTool stuck("trap '' TERM; exec sleep 30");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SystemOpenFileChecker(stuck.tool()).closedURLs({a}, stop), Urls{});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(SystemOpenFileChecker, ParsesOutputOfExactlyTheCapAndRefusesOneByteMore) {
    // The name field of a, then filler pieces up to the wanted size.
    const auto script = [](std::size_t size) {
        return "printf 'n/home/u/.cache/a\\000'; head -c " + std::to_string(size - 18) +
               " /dev/zero | tr '\\000' x";
    };
    const std::stop_token stop;
    // Writing 4 MiB through a shell pipeline can take longer than the stand-in's usual 100 ms on a
    // busy machine: these tools get the time the real one has.
    const auto unhurried = [](const StandInTool& stand) {
        SystemOpenFileChecker::Tool tool = stand.tool();
        tool.terminateAfter = 2s;
        return tool;
    };
    StandInTool exact(script(SystemOpenFileChecker::outputLimit));
    EXPECT_EQ(SystemOpenFileChecker(unhurried(exact)).closedURLs({a, b}, stop), Urls{b});
    StandInTool over(script(SystemOpenFileChecker::outputLimit + 1));
    EXPECT_EQ(SystemOpenFileChecker(unhurried(over)).closedURLs({a, b}, stop), Urls{});
}

// A child process that holds `path` open until it is killed.
pid_t holdOpen(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        const char byte = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        while (true) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char byte = 0;
    [[maybe_unused]] auto got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return byte == 'y' ? pid : -1;
}

TEST(SystemOpenFileChecker, FindsAFileHeldByAnotherProcessWithTheRealTool) {
    test::TempTree tree;
    const auto held = tree.file("held.bin", "x");
    const auto free = tree.file("free.bin", "y");
    SystemOpenFileChecker checker;
    const std::stop_token stop;

    const pid_t holder = holdOpen(held);
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(checker.isClosed(FileUrl::fromPath(held), stop));
    EXPECT_EQ(checker.closedURLs({FileUrl::fromPath(held), FileUrl::fromPath(free)}, stop),
              Urls{FileUrl::fromPath(free)});

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(checker.isClosed(FileUrl::fromPath(held), stop));
    EXPECT_EQ(checker.closedURLs({FileUrl::fromPath(held), FileUrl::fromPath(free)}, stop),
              (Urls{FileUrl::fromPath(held), FileUrl::fromPath(free)}));
}

TEST(SystemOpenFileChecker, TheToolInheritsNoDescriptorOfTheProgram) {
    test::TempTree tree;
    const auto path = tree.file("mine.bin", "x");
    // Without close-on-exec on purpose: only the spawn's own closing keeps it from lsof.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const auto result = Process::run(SystemOpenFileChecker().toolRun({FileUrl::fromPath(path)}));
    ::close(fd);
    ASSERT_TRUE(result.exitedWith(0)) << result.standardError;

    // Every holder lsof names is this process: neither lsof nor a helper it forks holds the file.
    std::vector<std::string> holders;
    std::string_view output(result.standardOutput);
    for (std::size_t end; (end = output.find('\0')) != std::string_view::npos;
         output.remove_prefix(end + 1)) {
        auto piece = output.substr(0, end);
        if (!piece.empty() && piece.front() == '\n') {
            piece.remove_prefix(1);
        }
        if (!piece.empty() && piece.front() == 'p') {
            holders.emplace_back(piece.substr(1));
        }
    }
    EXPECT_EQ(holders, std::vector<std::string>{std::to_string(::getpid())});
}

} // namespace
} // namespace brivane
