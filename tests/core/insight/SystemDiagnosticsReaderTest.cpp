/*
 * Runs the diagnostics reader against real processes and files, then lists real processes and
 * audits the real machine. Most command tests send a small script through one shell helper and
 * compare the returned status and text, or the kind of error thrown. Limits are probed on both
 * sides of four mebibytes, and time limits with scripts that obey or ignore SIGTERM. Since calls
 * share the slots of TimedFileRead, many tests end by waiting until its active count is back to
 * zero. Tests on the live machine assert only what holds whatever its state.
 */
#include "core/insight/SystemDiagnostics.h"
#include "core/io/TimedFileRead.h"
#include "core/records/BrivaneError.h"
#include "platform/Cancellation.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <system_error>

#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace brivane {
namespace {

using namespace std::chrono_literals;

// Makes /bin/sh the tool itself, so exit codes, signals and output can be scripted; a new reader
// per call carries no state from one test to the next.
CommandObservation shell(const std::string& script, const std::stop_token& stop = {}) {
    return SystemDiagnosticCommandReader().read("/bin/sh", {"-c", script}, stop);
}

// Catches BrivaneError only; another exception type travels on and fails the test. When nothing is
// thrown the failure is recorded first, and the kind returned afterwards is just a value no caller
// here expects.
BrivaneError::Kind failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const BrivaneError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no BrivaneError";
    return BrivaneError::Kind::denied;
}

// Waits until every slot of the timed runner is free again; false after `limit`.
bool slotsFreeWithin(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The count is looked at before the clock, so slots that are already free give true even with
    // a limit of zero.
    while (TimedFileRead::activeCalls() != 0) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(SystemDiagnosticCommandReader, OutputIsTrimmedDecodedAndNonZeroStatusIsAResult) {
    // Leading spaces and trailing newlines both go. In the next lines an exit status of 1 or 3
    // comes back as an ordinary observation with its output, not as an exception.
    EXPECT_EQ(shell("printf '  word\\n\\n'"), (CommandObservation{0, "word"}));
    EXPECT_EQ(shell("exit 1"), (CommandObservation{1, ""}));
    EXPECT_EQ(shell("printf 'x\\n'; exit 3"), (CommandObservation{3, "x"}));
    // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, encoded EF BF BD. The literal is split
    // because a b directly after \xBD would be read as one more hex digit.
    EXPECT_EQ(shell("printf 'a\\377b'"), (CommandObservation{0, "a\xEF\xBF\xBD"
                                                                "b"}));
    // Unicode line and paragraph separators and no-break spaces count as white space at the ends.
    EXPECT_EQ(shell("printf '\\342\\200\\250\\302\\240 in side \\343\\200\\200'"),
              (CommandObservation{0, "in side"}));
    // Standard error is left out of the output, whether it is written before or after the standard
    // output.
    EXPECT_EQ(shell("echo to-stderr >&2; echo out; echo more >&2"), (CommandObservation{0, "out"}));
    // Arguments reach the tool unchanged, without a shell of ours in between.
    EXPECT_EQ(SystemDiagnosticCommandReader().read("/bin/echo", {"a b", "$HOME", "*"}, {}),
              (CommandObservation{0, "a b $HOME *"}));
}

TEST(SystemDiagnosticCommandReader, TheToolRunsInTheCLocaleWithTheRestOfTheEnvironment) {
    const char* savedLang = ::getenv("LANG");
    // Copied before the first setenv, which may overwrite or release the storage that getenv
    // pointed to.
    const std::string lang = savedLang != nullptr ? savedLang : "";
    ::setenv("LANG", "es_ES.UTF-8", 1);
    ::setenv("LC_ALL", "es_ES.UTF-8", 1);
    ::setenv("KELDRUN_READER_PROBE", "kept", 1);
    // The quoted variables are expanded by the child shell, so the text shows the environment the
    // child received: both locale variables replaced, the probe passed through.
    const auto observation = shell("printf '%s|%s|%s' \"$LANG\" \"$LC_ALL\" \"$KELDRUN_READER_PROBE\"");
    ::unsetenv("LC_ALL");
    ::unsetenv("KELDRUN_READER_PROBE");
    // The environment belongs to the whole test process, so it is put back before the result is
    // checked.
    savedLang != nullptr ? ::setenv("LANG", lang.c_str(), 1) : ::unsetenv("LANG");
    EXPECT_EQ(observation.output, "C|C|kept");
}

TEST(SystemDiagnosticCommandReader, OutputBelowFourMebibytesIsReturnedAndFromThereOnRefused) {
    // 4 x 1024 x 1024 is 4194304, so this is one byte below the cap. The letter a is neither white
    // space nor multi-byte, so trimming and decoding leave the length unchanged.
    const auto justBelow = shell("head -c 4194303 /dev/zero | tr '\\000' a");
    EXPECT_EQ(justBelow.status, 0);
    EXPECT_EQ(justBelow.output.size(), 4'194'303U);
    // Exactly 4194304 bytes are already too many: the output must stay below the cap, not merely
    // reach it.
    EXPECT_EQ(failureOf([] { shell("head -c 4194304 /dev/zero | tr '\\000' a"); }),
              BrivaneError::Kind::limit);
    EXPECT_TRUE(slotsFreeWithin(3s));
}

TEST(SystemDiagnosticCommandReader, AToolPrintingWithoutEndIsStoppedAtTheCap) {
    const auto started = std::chrono::steady_clock::now();
    // With exec the shell is replaced by yes, so the process being stopped is the one that prints
    // and no shell remains between them.
    EXPECT_EQ(failureOf([] { shell("exec yes"); }), BrivaneError::Kind::limit);
    // Ended by the cap, not by the termination timer six seconds after the launch.
    EXPECT_LT(std::chrono::steady_clock::now() - started, SystemDiagnosticCommandReader::terminateAfter);
    EXPECT_TRUE(slotsFreeWithin(3s));
}

TEST(SystemDiagnosticCommandReader, AToolThatNeverEndsIsAskedToTerminate) {
    // The shell dies of SIGTERM while it waits; its status is the signal's number.
    const auto observation = shell("echo started; while :; do sleep 1 >/dev/null; done");
    EXPECT_EQ(observation, (CommandObservation{SIGTERM, "started"}));
}

TEST(SystemDiagnosticCommandReader, AToolIgnoringTerminationTimesOutAndIsKilledAndReaped) {
    test::TempTree tree;
    const std::string pidFile = tree.path("pid");
    EXPECT_EQ(failureOf([&] {
                  // The shell writes its own process id to a file because the output is lost when
                  // the call throws.
                  shell("trap '' TERM; echo $$ > '" + pidFile + "'; while :; do sleep 1 >/dev/null; done");
              }),
              BrivaneError::Kind::readTimeout);
    // The run ends at the deadline: the child is killed and reaped, and the slot is free again.
    ASSERT_TRUE(slotsFreeWithin(3s));
    std::ifstream in(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    // Signal 0 delivers nothing and only tests whether the process exists. A killed child that
    // nobody waited for would still be found, so ESRCH shows that it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // A next call gets a slot and runs at once.
    EXPECT_EQ(shell("echo again").output, "again");
}

TEST(SystemDiagnosticCommandReader, LaunchFailuresAndCancellationsReachTheCaller) {
    test::TempTree tree;
    const std::string notExecutable = tree.file("tool", "#!/bin/sh\necho hi\n");
    // Neither path can be started, which must surface as a system_error and not as an observation
    // carrying some exit status.
    for (const std::string& tool : {tree.path("missing"), notExecutable}) {
        EXPECT_THROW(SystemDiagnosticCommandReader().read(tool, {}, {}), std::system_error) << tool;
    }
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(shell("echo hi", source.get_token()), platform::CancellationError);
    EXPECT_TRUE(slotsFreeWithin(3s));
}

TEST(SystemDiagnosticCommandReader, SmallFilesAreReadWholeAndMissingOnesAreAbsent) {
    test::TempTree tree;
    SystemDiagnosticCommandReader reader;
    // The explicit length is needed because the bytes contain zeros; without it the string would
    // stop after the first byte.
    const std::string binary("\x06\x00\x00\x00\x01", 5);
    tree.file("var", binary);
    tree.file("plain", "ENABLED=yes\n");
    tree.sizedFile("big", 4'194'304);
    tree.sizedFile("almost", 4'194'303);
    EXPECT_EQ(reader.readFile(tree.path("var"), {}), binary);
    // Unlike command output, file content is not trimmed: the final newline stays.
    EXPECT_EQ(reader.readFile(tree.path("plain"), {}), "ENABLED=yes\n");
    EXPECT_EQ(reader.readFile(tree.path("almost"), {})->size(), 4'194'303U);
    EXPECT_EQ(reader.readFile(tree.path("missing"), {}), std::nullopt);
    // Here a regular file stands where a folder is needed. The system reports that as ENOTDIR, not
    // ENOENT, and it still counts as absent.
    EXPECT_EQ(reader.readFile(tree.path("plain/below"), {}), std::nullopt);
    EXPECT_EQ(failureOf([&] { reader.readFile(tree.path("big"), {}); }), BrivaneError::Kind::limit);
    // Any failure but a missing file is an error (here reading a directory).
    EXPECT_THROW(reader.readFile(tree.root(), {}), std::system_error);
    EXPECT_TRUE(reader.exists(tree.path("plain"), {}));
    EXPECT_TRUE(reader.exists(tree.root(), {}));
    EXPECT_FALSE(reader.exists(tree.path("missing"), {}));
}

TEST(ProcessResourceInventory, ARealListingNamesThisUsersProcesses) {
    // A busy child of this program: left out like the ps that lists.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never leave this branch, or a second copy of the test program would go on
    // running. The volatile counter keeps the loop doing observable work.
    if (child == 0) {
        volatile unsigned long spin = 0;
        for (;;) {
            spin = spin + 1;
        }
    }
    const auto rows = ProcessResourceInventory::load();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked after the child is killed and reaped, so an assertion that ends the test early
    // cannot leave it spinning.
    for (const auto& row : rows) {
        EXPECT_NE(row.id, child) << row.name;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.size(), ProcessResourceInventory::maximumRows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_GT(rows[i].id, 0);
        EXPECT_FALSE(rows[i].name.empty());
        if (i > 0) {
            EXPECT_GE(rows[i - 1].cpuPercent, rows[i].cpuPercent);
        }
    }
}

TEST(SecurityAudit, ARealAuditOfThisMachineGivesAFindingForEveryCheck) {
    const auto report = SecurityAuditEngine(std::make_shared<SystemDiagnosticCommandReader>()).audit();
    EXPECT_FALSE(report.cancelled);
    // Five tool checks and four folders. The ids listed below are eight of them; the ninth is the
    // autostart folder of the home directory, whose path depends on the user.
    ASSERT_EQ(report.findings.size(), 9U);
    std::set<std::string> ids;
    for (const auto& finding : report.findings) {
        ids.insert(finding.id);
        // Verdicts depend on the machine, so the test excludes only the state that no check should
        // give.
        EXPECT_NE(finding.state, SecurityFindingState::information);
    }
    for (const char* id : {"filevault", "gatekeeper", "sip", "firewall", "updates", "/usr/share/applications",
                           "/etc/xdg/autostart", "/etc/systemd/system"}) {
        EXPECT_EQ(ids.count(id), 1U) << id;
    }
    EXPECT_TRUE(slotsFreeWithin(3s));
}

} // namespace
} // namespace brivane
