/*
 * Starts real child processes through Process::run and checks what comes back: exit code or
 * signal, captured output, and the flags for timeout, overflow, cancellation and incomplete
 * output. Most cases are short shell scripts built by one helper, with single options changed from
 * their defaults. Where a child has to be ended early, the tests also time the run or check that
 * the child was reaped, so that neither a hang nor a zombie goes unnoticed. Failed starts are
 * expected as exceptions, not as results.
 */
#include "platform/Process.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

namespace brivane::platform {
namespace {

using namespace std::chrono_literals;

// The script is a single argument after -c, so it needs no quoting of its own. Unless a test
// changes them, standard output is captured and standard error is discarded.
Process::Options shell(std::string script) {
    Process::Options options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", std::move(script)};
    return options;
}

// The child is gone and reaped: this process has no child of that pid left to wait for.
void expectReaped(pid_t pid) {
    // WNOHANG keeps the check from blocking: a child still running would give 0 instead of -1.
    // ECHILD then confirms that no such child is left.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, KeepsAnExitCodeApartFromADeathBySignal) {
    struct Case {
        const char* script;
        std::optional<int> exitCode;
        std::optional<int> signal;
    };
    // In the script, $$ is the shell's own pid, so the signal ends the very process that was
    // started and not a child of it.
    const Case cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 1", 1, std::nullopt},
        {"exit 3", 3, std::nullopt},
        {"kill -HUP $$", std::nullopt, SIGHUP},
        {"kill -KILL $$", std::nullopt, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = Process::run(shell(c.script));
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.terminationSignal, c.signal);
        EXPECT_FALSE(result.timedOut);
        expectReaped(result.pid);
    }
    // Signal 1 is never read as exit status 1.
    EXPECT_FALSE(Process::run(shell("kill -HUP $$")).exitedWith(1));
    EXPECT_TRUE(Process::run(shell("exit 1")).exitedWith(1));
}

TEST(Process, PipesOrDiscardsEachStream) {
    // The options are reused and changed step by step: first the defaults, then both streams
    // piped, then standard output discarded while standard error stays piped.
    auto options = shell("printf out; printf err >&2");
    auto result = Process::run(options);
    EXPECT_EQ(result.standardOutput, "out");
    EXPECT_EQ(result.standardError, "");

    options.standardError = Process::Output::pipe;
    result = Process::run(options);
    EXPECT_EQ(result.standardOutput, "out");
    EXPECT_EQ(result.standardError, "err");

    options.standardOutput = Process::Output::discard;
    result = Process::run(options);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "err");
    EXPECT_TRUE(result.exitedWith(0));
}

TEST(Process, StandardInputIsTheNullDeviceUnlessAFileIsGiven) {
    // The null device is at its end from the start, so cat returns at once and adds nothing to the
    // line from readlink.
    auto result = Process::run(shell("readlink /proc/$$/fd/0; cat"));
    EXPECT_EQ(result.standardOutput, "/dev/null\n");

    test::TempTree tree;
    auto options = shell("cat");
    options.standardInput = tree.file("input", "given text");
    EXPECT_EQ(Process::run(options).standardOutput, "given text");
}

TEST(Process, TheChildHoldsNoDescriptorOfTheParent) {
    test::TempTree tree;
    const auto path = tree.file("held", "x");
    // Opened without close-on-exec on purpose: only the spawn's own closing keeps it from the child.
    const int leaked = ::open(path.c_str(), O_RDONLY);
    // A number below 3 would be one of the standard streams, which the child has anyway, and the
    // listing would prove nothing.
    ASSERT_GE(leaked, 3);
    // The pid $$ is that of the process started by the run, so the listing shows the descriptors
    // it was given.
    auto options = shell("ls /proc/$$/fd");
    options.standardError = Process::Output::pipe;
    const auto result = Process::run(options);
    ::close(leaked);
    EXPECT_EQ(result.standardOutput, "0\n1\n2\n");
    EXPECT_TRUE(result.exitedWith(0));
}

TEST(Process, AChildThatIgnoresTerminateIsKilledAndReaped) {
    // An ignored signal stays ignored across exec, so sleep ignores TERM too. The exec also makes
    // sleep the direct child, leaving no second process behind when it is killed.
    auto options = shell("trap '' TERM; exec sleep 30");
    options.terminateAfter = 100ms;
    options.killGrace = 100ms;
    const auto started = std::chrono::steady_clock::now();
    const auto result = Process::run(options);
    // Ten seconds is generous for a slow machine yet far below the 30 seconds of an undisturbed
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.terminationSignal, SIGKILL);
    EXPECT_FALSE(result.exitCode);
    expectReaped(result.pid);
}

TEST(Process, TheKillTimerEndsAChildThatHonoursTerminate) {
    auto options = shell("exec sleep 30");
    options.terminateAfter = 100ms;
    const auto result = Process::run(options);
    EXPECT_TRUE(result.timedOut);
    // SIGTERM as the cause of death shows that the first, gentler signal was enough and no kill
    // followed.
    EXPECT_EQ(result.terminationSignal, SIGTERM);
}

TEST(Process, OutputBeyondTheCapStopsTheReadAndEndsTheChild) {
    // The limit itself is still allowed: 1000 bytes end normally, while the 1001st byte sets the
    // overflow flag and the first 1000 are kept.
    auto options = shell("head -c 1000 /dev/zero");
    options.outputLimit = 1000;
    auto result = Process::run(options);
    EXPECT_FALSE(result.outputOverflowed);
    EXPECT_EQ(result.standardOutput.size(), 1000u);
    EXPECT_TRUE(result.exitedWith(0));

    options = shell("head -c 1001 /dev/zero");
    options.outputLimit = 1000;
    result = Process::run(options);
    EXPECT_TRUE(result.outputOverflowed);
    EXPECT_EQ(result.standardOutput.size(), 1000u);

    // A writer that never stops is ended, not read forever.
    options = shell("trap '' TERM PIPE; exec yes");
    options.outputLimit = 4096;
    options.killGrace = 100ms;
    result = Process::run(options);
    EXPECT_TRUE(result.outputOverflowed);
    EXPECT_EQ(result.standardOutput.size(), 4096u);
    // With PIPE ignored, a write to a closed pipe fails with an error instead of a signal. yes may
    // therefore exit by itself before the kill arrives, and both endings are accepted.
    EXPECT_TRUE(result.terminationSignal || result.exitCode);
    expectReaped(result.pid);
}

TEST(Process, CancellationEndsTheChild) {
    std::stop_source source;
    // The stop comes from another thread because run blocks this one. The thread refers to the
    // local source, so it is joined before the test returns.
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        source.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = Process::run(shell("exec sleep 30"), source.get_token());
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.terminationSignal, SIGTERM);
    expectReaped(result.pid);

    // Already cancelled before the start: the child is ended at once.
    std::stop_source stopped;
    stopped.request_stop();
    // No time limit is set here, so without the cancellation the call would last the full 30
    // seconds.
    EXPECT_TRUE(Process::run(shell("exec sleep 30"), stopped.get_token()).cancelled);
}

TEST(Process, AnExitedChildsLeftoverWriterDoesNotHoldTheRun) {
    // The background sleep inherits the output pipe and keeps it open for 3 seconds after the
    // shell has exited, so waiting for the end of the pipe would take that long.
    auto options = shell("sleep 3 & echo done");
    options.killGrace = 100ms;
    const auto started = std::chrono::steady_clock::now();
    const auto result = Process::run(options);
    // Two seconds lies below the 3 seconds of the sleep, so passing means the run stopped reading
    // early. What had arrived by then is kept and marked incomplete.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(result.exitedWith(0));
    EXPECT_EQ(result.standardOutput, "done\n");
    EXPECT_TRUE(result.outputIncomplete);
}

TEST(Process, AFailedStartThrowsTheSystemError) {
    Process::Options missing;
    missing.executable = "/nonexistent/tool";
    try {
        Process::run(missing);
        FAIL() << "started";
    } catch (const std::system_error& error) {
        // A missing program shows up as the system's own error code, not as an exit status like
        // the 127 a shell would return.
        EXPECT_EQ(error.code().value(), ENOENT);
    }

    // The executable exists here, so the input file is the sole reason for the failure.
    auto badInput = shell("true");
    badInput.standardInput = "/nonexistent/input";
    EXPECT_THROW(Process::run(badInput), std::system_error);

    // The executable is never searched for on PATH, nor run by a shell.
    Process::Options bare;
    bare.executable = "sh";
    bare.arguments = {"-c", "true"};
    test::TempTree tree;
    const auto cwd = ::get_current_dir_name();
    // The empty folder rules out a match for "sh" in the working directory too. That directory
    // belongs to the whole process, so it is restored afterwards.
    ASSERT_EQ(::chdir(tree.root().c_str()), 0);
    EXPECT_THROW(Process::run(bare), std::system_error);
    ASSERT_EQ(::chdir(cwd), 0);
    ::free(cwd);
}

TEST(Process, PassesTheGivenEnvironmentOnly) {
    Process::Options options;
    options.executable = "/usr/bin/env";
    options.environment = std::vector<std::string>{"ALPHA=1", "BETA=two words"};
    // The exact output shows that nothing is inherited once an environment is given, and that the
    // order is kept.
    EXPECT_EQ(Process::run(options).standardOutput, "ALPHA=1\nBETA=two words\n");

    ::setenv("KELDRUN_PROCESS_TEST", "old", 1);
    const auto environment =
        Process::inheritedEnvironment({{"KELDRUN_PROCESS_TEST", "new"}, {"LC_ALL", "C"}});
    ::unsetenv("KELDRUN_PROCESS_TEST");
    // The override has to replace the inherited entry. With both in the list, which one the child
    // sees would depend on how it searches.
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "KELDRUN_PROCESS_TEST=new"), 1);
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "LC_ALL=C"), 1);
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "KELDRUN_PROCESS_TEST=old"), 0);
}

} // namespace
} // namespace brivane::platform
