/*
 * Checks how a cleanup rule is tied to running programs, and that a record counts as inactive only
 * when the process lists were read and nothing related was found. The pure steps come first:
 * command lines against a rule's family, owners taken from paths, fuzzy name matching. Then one
 * checker runs over a scripted ps and a fake application list, and the same decisions are put to
 * the checker that reads /proc. The last tests feed the /proc listing a hand-written tree. Clocks
 * moved by hand control reuse of a sample, while deadlines and child processes use real time.
 */
#include "core/cleanup/ProcessActivity.h"

#include "core/io/TimedFileRead.h"
#include "support/Blocking.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace brivane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::FileUrl;
using Checker = SystemProcessActivityChecker;

// The default path is enough for rules with a fixed family. Rules matched by owner need a telling
// path, and mostly a location, because the owner is derived from those.
FileRecord recordOf(std::string rule, std::string path = "/home/u/.cache/x/file",
                    std::optional<std::string> location = std::nullopt) {
    FileRecord record;
    record.url = FileUrl::fromPath(path);
    record.ruleID = std::move(rule);
    if (location) {
        record.opportunityLocation = FileUrl::fromPath(*location, true);
    }
    return record;
}

// A rule without a family becomes an empty list here, so the table below can also pass such a rule
// to matches and expect no match.
std::vector<std::string> familyOf(std::string_view rule) {
    const auto names = Checker::family(rule);
    return names ? std::vector<std::string>(names->begin(), names->end()) : std::vector<std::string>{};
}

TEST(ProcessActivity, MatchesCommandLinesToARulesFamilyOrTool) {
    struct Case {
        const char* rule;
        const char* command;
        bool matches;
    };
    // Several rows pair the same program with different outcomes. "node server.js" concerns
    // node-dependencies but not npm-content, which needs npm's own script on the line; python3
    // counts for pip only with "-m pip". A name must also fit as a whole where the rule asks for
    // it: brew-like is not brew. Blanks around a command line do not matter.
    const Case cases[] = {
        {"xcode-derived-review-v1", "/usr/bin/clang -c main.c", true},
        {"xcode-derived-review-v1", "/Applications/Xcode.app/Contents/MacOS/Xcode", true},
        {"xcode-derived-review-v1", "/usr/bin/vim main.c", false},
        {"project-build-cache-review-v2", "  \t/usr/lib/llvm-14/bin/clang++ -O2 a.cpp\t ", true},
        {"pip-download-cache-review-v1", "python3 -m pip install requests", true},
        {"pip-download-cache-review-v1", "/usr/bin/python3 script.py", false},
        {"brew-download-cache-review-v1", "/usr/bin/ruby /opt/homebrew/Library/Homebrew/brew.rb install",
         true},
        {"brew-download-cache-review-v1", "/usr/local/bin/brew-like", false},
        {"brew-download-cache-review-v1", "/home/linuxbrew/.linuxbrew/bin/brew upgrade", true},
        {"npm-content-cache-review-v1",
         "/usr/local/bin/node /usr/local/lib/node_modules/npm/bin/npm-cli.js ci", true},
        {"node-dependencies-review-v1",
         "/usr/local/bin/node /usr/local/lib/node_modules/npm/bin/npm-cli.js ci", true},
        {"npm-content-cache-review-v1", "/usr/bin/node server.js", false},
        {"node-dependencies-review-v1", "/usr/bin/node server.js", true},
        {"godot-import-cache-review-v1", "/Applications/Godot.app/Contents/MacOS/Godot", true},
        {"godot-import-cache-review-v1", "/home/u/bin/Godot_v4.2-stable_linux.x86_64 --editor", true},
        {"tool-download-cache-review-v2", "/usr/lib/jvm/bin/java -jar gradle-wrapper.jar", true},
        // A v2 rule also matches a family member inside the executable's path.
        {"ai-model-review-v2", "/opt/ollama-0.3/bin/ollama-runner serve", true},
        {"python-bytecode-cache-review-v2", "/usr/bin/perl script.pl", false},
        {"diagnostic-report-v1", "/usr/bin/clang", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " | " + c.command);
        EXPECT_EQ(Checker::matches(c.command, familyOf(c.rule), c.rule), c.matches);
    }
    // The owner-matched rules have the owner as their family, compared fuzzily with the executable.
    EXPECT_TRUE(
        Checker::matches("/usr/share/code/code --type=renderer", {"Code"}, "electron-cache-review-v2"));
    EXPECT_TRUE(
        Checker::matches("/app/bin/org.gnome.Notes", {"org.gnome.Notes"}, "container-app-cache-review-v2"));
    EXPECT_FALSE(Checker::matches("/usr/bin/slack", {"discord"}, "user-app-cache-review-v2"));
}

TEST(ProcessActivity, DerivesTheOwnerFromTheRecordsPath) {
    struct Case {
        FileRecord record;
        const char* owner;
    };
    // The owner is the path component after a known container folder:
    // "/home/u/.var/app/org.gnome.Notes/cache/thumbs/a" gives "org.gnome.Notes", and a log below
    // Library/Logs/Foo gives "Foo" even without a location. When no component follows, the last
    // part of the location serves, and without a location the owner is empty.
    const Case cases[] = {
        {recordOf("container-app-cache-review-v2",
                  "/Users/u/Library/Containers/NotesKeeper.Notes/Data/Library/Caches/a",
                  "/Users/u/Library/Containers/NotesKeeper.Notes/Data/Library/Caches"),
         "NotesKeeper.Notes"},
        {recordOf("container-app-cache-review-v2", "/home/u/.var/app/org.gnome.Notes/cache/thumbs/a",
                  "/home/u/.var/app/org.gnome.Notes/cache"),
         "org.gnome.Notes"},
        {recordOf("electron-cache-review-v2", "/Users/u/Library/Application Support/Code/Cache/data_1",
                  "/Users/u/Library/Application Support/Code/Cache"),
         "Code"},
        {recordOf("electron-cache-review-v2", "/home/u/.config/Code/Cache/data_1",
                  "/home/u/.config/Code/Cache"),
         "Code"},
        {recordOf("user-app-cache-review-v2", "/home/u/.cache/spotify/Data/a", "/home/u/.cache/spotify"),
         "spotify"},
        {recordOf("aged-user-log-review-v2", "/Users/u/Library/Logs/Foo/old.log"), "Foo"},
        // Nothing follows the container folder: the opportunity location, else nothing.
        {recordOf("container-app-cache-review-v2", "/home/u/.var/app", "/home/u/.var/app"), "app"},
        {recordOf("container-app-cache-review-v2", "/home/u/Library/Containers"), ""},
        {recordOf("aged-user-log-review-v2", "/home/u/.local/state/old.log"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.url.path());
        EXPECT_EQ(Checker::owner(c.record), c.owner);
    }
}

TEST(ProcessActivity, NormalizesAndMatchesOwnersFuzzily) {
    struct Normal {
        const char* text;
        const char* normalized;
    };
    // Letters are lowered, spaces and punctuation dropped, and digits and letters of other scripts
    // kept: "ÄÖÜ_1.2" becomes "äöü12". An e followed by a combining accent must become the single
    // composed letter, or two spellings of the same name would compare as different.
    const Normal normals[] = {
        {"Google Chrome", "googlechrome"},
        {"org.gnome.Notes", "orggnomenotes"},
        {"ÄÖÜ_1.2", "äöü12"},
        {"Straße-App", "straßeapp"},
        {"日本語 アプリ", "日本語アプリ"},
        {"Cafe\u0301", "caf\u00e9"},
        {" -_/. ", ""},
    };
    for (const auto& n : normals) {
        EXPECT_EQ(Checker::normalized(n.text), n.normalized) << n.text;
    }

    struct Match {
        const char* owner;
        const char* application;
        bool matches;
    };
    // Containment is tested on normalized names, so "Code" is found in "visualstudiocode". Some
    // pairs match though neither contains the other, such as JetBrains with PyCharm, because they
    // are known relatives. Very short names match nothing: "ab" fails even against itself, and
    // "no" is not accepted as a part of "notes".
    const Match matches[] = {
        {"Google Chrome Canary", "Chromium Browser", true},
        {"NotesKeeper.Notes", "Notes", true},
        {"NotesKeeper.Notes", "NotesKeeper.Notes", true},
        {"JetBrains", "PyCharm Community", true},
        {"Code", "Visual Studio Code", true},
        {"Ünïcode Äpp", "ÜNÏCODE", true},
        {"Cafe\u0301", "CAF\u00c9", true},
        {"ms-playwright", "/usr/lib/firefox/firefox", true},
        {"Slack", "Discord", false},
        {"ab", "ab", false},
        {"", "", false},
        {"Notes", "no", false},
    };
    for (const auto& m : matches) {
        SCOPED_TRACE(std::string(m.owner) + " | " + m.application);
        EXPECT_EQ(Checker::matchesOwner(m.owner, m.application), m.matches);
    }
}

// Running applications the test sets; counts how often it was asked.
class FakeApplications : public RunningApplicationsListing {
public:
    std::vector<RunningApplication> running;
    bool fails = false;
    std::atomic<int> calls{0};

    std::vector<RunningApplication> runningApplications() override {
        // Counted before the failure is thrown, so a failed listing shows up in calls as well.
        ++calls;
        if (fails) {
            throw std::runtime_error("listing failed");
        }
        return running;
    }
};

// A stand-in for ps: prints the file "lines", exits with the code in "status", and appends its
// arguments to "runs".
class StandInPs {
public:
    StandInPs() {
        // The script finds its files next to itself through $0, so each instance has its own. It
        // notes the run before anything else, which makes hung and failing runs count too. An
        // ignored TERM stays ignored across exec, so the sleep that replaces the shell can be
        // ended early only by KILL.
        const auto script = tree_.file("ps", "#!/bin/sh\n"
                                             "here=$(dirname \"$0\")\n"
                                             "echo \"$*\" >> \"$here/runs\"\n"
                                             "[ -f \"$here/hang\" ] && { trap '' TERM; exec sleep 30; }\n"
                                             "cat \"$here/lines\"\n"
                                             "exit $(cat \"$here/status\")\n");
        // The checker starts the script as a program, which needs the execute bit.
        tree_.chmod("ps", 0755);
        // The script reads both files on each normal run, so they must exist from the start. The
        // defaults describe a ps that succeeds and lists nothing.
        setLines("");
        setStatus(0);
    }
    void setLines(const std::string& lines) { tree_.file("lines", lines); }
    void setStatus(int status) { tree_.file("status", std::to_string(status)); }
    void hang() { tree_.file("hang"); }
    std::vector<std::string> runs() const {
        // Before the first run there is no such file; the stream then yields no lines, and an
        // empty list means ps was never started.
        std::ifstream in(tree_.path("runs"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    Checker::Tool tool() const {
        Checker::Tool tool;
        tool.executable = tree_.path("ps");
        // Short limits, so that the test with a hanging script does not wait out its 30 second
        // sleep.
        tool.terminateAfter = 100ms;
        tool.killGrace = 100ms;
        tool.deadline = 3s;
        return tool;
    }

private:
    test::TempTree tree_;
};

// The members are in a needed order: the checker is built last from the applications and the
// script above it. Its clock function holds a pointer to this object, so a fixture must not be
// copied or moved. The time stands still until a test advances it.
struct Fixture {
    std::shared_ptr<FakeApplications> applications = std::make_shared<FakeApplications>();
    StandInPs ps;
    std::chrono::steady_clock::time_point now{};
    Checker checker{applications, ps.tool(), [this] { return now; }};
    std::stop_token stop;

    bool inactive(const FileRecord& record) { return checker.isInactive(record, stop); }
};

TEST(ProcessActivity, ARuleWithoutAFamilyIsInactiveWithoutLooking) {
    Fixture f;
    // Both sources hold processes that other rules would react to. The empty run list and the zero
    // count then show that the answer came before either source was consulted.
    f.applications->running = {{"com.apple.dt.Xcode", "Xcode", "/usr/bin/clang"}};
    f.ps.setLines("/usr/bin/clang -c a.c\n/usr/bin/python3\n");
    for (const char* rule : {"diagnostic-report-v1", "duplicate-review-v1", "personal-review-v1"}) {
        EXPECT_TRUE(f.inactive(recordOf(rule))) << rule;
    }
    EXPECT_TRUE(f.ps.runs().empty());
    EXPECT_EQ(f.applications->calls, 0);
}

TEST(ProcessActivity, FindsARelatedCommandLineAndReusesItForHalfASecond) {
    Fixture f;
    // The blank line in the middle must be skipped and must not hide the command after it.
    f.ps.setLines("/usr/lib/systemd/systemd --user\n\n/usr/bin/clang -c main.c\n");
    EXPECT_FALSE(f.inactive(recordOf("xcode-derived-review-v1")));
    // Another rule is answered from the same sample. The full list of command lines is kept, not
    // the verdict for one family, so a single run serves both.
    EXPECT_TRUE(f.inactive(recordOf("pip-download-cache-review-v1")));
    ASSERT_EQ(f.ps.runs().size(), 1u);
    // Limits the list to the processes of the current user, prints command lines at full width,
    // and leaves out the header line, which would otherwise look like a command.
    EXPECT_EQ(f.ps.runs()[0], "-U " + std::to_string(::getuid()) + " -ww -o command=");

    f.ps.setLines("/usr/lib/systemd/systemd --user\n");
    f.now += 400ms;
    EXPECT_FALSE(f.inactive(recordOf("xcode-derived-review-v1"))); // still the earlier sample
    EXPECT_EQ(f.ps.runs().size(), 1u);
    // The sample is now 600 ms old, so ps runs again and the ended clang is no longer seen.
    f.now += 200ms;
    EXPECT_TRUE(f.inactive(recordOf("xcode-derived-review-v1")));
    EXPECT_EQ(f.ps.runs().size(), 2u);
}

TEST(ProcessActivity, ReusesTheRunningApplicationsForHalfASecond) {
    Fixture f;
    const auto flatpak = recordOf("container-app-cache-review-v2", "/home/u/.var/app/org.gnome.Notes/cache/a",
                                  "/home/u/.var/app/org.gnome.Notes/cache");
    EXPECT_TRUE(f.inactive(flatpak));
    // A different rule, but the listing is shared between rules, so the count stays at one.
    EXPECT_TRUE(f.inactive(recordOf("node-dependencies-review-v1")));
    EXPECT_EQ(f.applications->calls, 1);

    // An application started meanwhile is seen once the listing is older than half a second.
    f.applications->running = {{"org.gnome.Notes", std::nullopt, std::nullopt}};
    f.now += 400ms;
    // The listing is 400 ms old and still the empty one, so the new application goes unnoticed for
    // now.
    EXPECT_TRUE(f.inactive(flatpak));
    EXPECT_EQ(f.applications->calls, 1);
    f.now += 200ms;
    EXPECT_FALSE(f.inactive(flatpak));
    EXPECT_EQ(f.applications->calls, 2);

    // A failed listing is not kept.
    f.now += 1s;
    // The earlier listing is too old by now and the new one fails. Not knowing what runs counts as
    // not inactive.
    f.applications->fails = true;
    EXPECT_FALSE(f.inactive(flatpak));
    // The clock has not moved since the failure, so a fourth call proves that nothing was stored
    // from it. The answer stays false for another reason this time: the application is in fact
    // listed.
    f.applications->fails = false;
    EXPECT_FALSE(f.inactive(flatpak));
    EXPECT_EQ(f.applications->calls, 4);
}

TEST(ProcessActivity, AFailedOrHungPsMakesEveryFamilyActive) {
    Fixture f;
    // The script prints nothing and exits with 1. If the exit code were ignored, the empty output
    // would pass for a machine where nothing runs.
    f.ps.setStatus(1);
    EXPECT_FALSE(f.inactive(recordOf("brew-download-cache-review-v1")));
    EXPECT_FALSE(f.inactive(
        recordOf("user-app-cache-review-v2", "/home/u/.cache/spotify/a", "/home/u/.cache/spotify")));
    // Nothing was kept from the failure: the next check runs ps again, and now it answers.
    f.ps.setStatus(0);
    EXPECT_TRUE(f.inactive(recordOf("brew-download-cache-review-v1")));
    // Two failed runs and one that succeeded, with the clock standing still throughout.
    EXPECT_EQ(f.ps.runs().size(), 3u);

    Fixture hung;
    hung.ps.hang();
    // Real time is measured here, because the wait for a hung process does not follow the
    // fixture's clock.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(hung.inactive(recordOf("brew-download-cache-review-v1")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    Fixture missing;
    Checker::Tool tool;
    tool.executable = "/nonexistent/ps";
    Checker checker(missing.applications, tool, [] { return std::chrono::steady_clock::now(); });
    // A program that cannot be started is treated like one that fails: the record is not inactive.
    EXPECT_FALSE(checker.isInactive(recordOf("brew-download-cache-review-v1"), {}));

    Fixture unlisted;
    unlisted.applications->fails = true;
    EXPECT_FALSE(unlisted.inactive(recordOf("node-dependencies-review-v1")));
}

TEST(ProcessActivity, RunningApplicationsMakeARuleActive) {
    struct Case {
        const char* name;
        RunningApplication application;
        FileRecord record;
        bool inactive;
    };
    const auto notes = recordOf("container-app-cache-review-v2",
                                "/home/u/Library/Containers/NotesKeeper.Notes/Data/Library/Caches/a",
                                "/home/u/Library/Containers/NotesKeeper.Notes/Data/Library/Caches");
    const auto flatpak = recordOf("container-app-cache-review-v2", "/home/u/.var/app/org.gnome.Notes/cache/a",
                                  "/home/u/.var/app/org.gnome.Notes/cache");
    // An identifier or a name may tie an application to a record: "Notes" is found inside
    // "NotesKeeper.Notes" once both are normalized. Where no owner can be derived, an application
    // with neither identifier nor name keeps the record active, while one that names itself, such
    // as Terminal, does not.
    const Case cases[] = {
        {"bundle identifier of the owner", {"NotesKeeper.Notes", "Keeper", std::nullopt}, notes, false},
        {"localized name inside the owner", {std::nullopt, "Notes", std::nullopt}, notes, false},
        {"Flatpak ID of the owner",
         {"org.gnome.Notes", "gnome-notes", "/app/bin/gnome-notes"},
         flatpak,
         false},
        {"another application", {"org.gnome.Calculator", "Calculator", std::nullopt}, flatpak, true},
        {"Godot by its name",
         {std::nullopt, "Godot Engine", std::nullopt},
         recordOf("godot-import-cache-review-v1"),
         false},
        {"the Unity editor",
         {"com.unity3d.UnityEditor5.x", "Hub", std::nullopt},
         recordOf("unity-build-cache-review-v1"),
         false},
        {"a family name",
         {std::nullopt, "Node", std::nullopt},
         recordOf("node-dependencies-review-v1"),
         false},
        {"no owner, nameless application",
         {std::nullopt, std::nullopt, "/usr/bin/x"},
         recordOf("aged-user-log-review-v2", "/home/u/.local/state/old.log"),
         false},
        {"no owner, named application",
         {std::nullopt, "Terminal", std::nullopt},
         recordOf("aged-user-log-review-v2", "/home/u/.local/state/old.log"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new fixture. The clock stands still, so a shared checker would answer
        // the next case from the listing of the previous one.
        Fixture f;
        f.applications->running = {c.application};
        EXPECT_EQ(f.inactive(c.record), c.inactive);
    }

    // An owner found among the applications answers before ps is asked.
    Fixture f;
    f.applications->running = {{"org.gnome.Notes", std::nullopt, std::nullopt}};
    EXPECT_FALSE(f.inactive(flatpak));
    EXPECT_TRUE(f.ps.runs().empty());
}

TEST(ProcessActivity, SeesARealProcessThroughTheRealPs) {
    // No Godot may run on the machine for this test to say anything.
    if (!Checker().isInactive(recordOf("godot-import-cache-review-v1"), {})) {
        GTEST_SKIP() << "a Godot process runs on this machine";
    }
    test::TempTree tree;
    // The program only sleeps, but it is started through a link whose name is passed as its first
    // argument, so its command line reads like a Godot process.
    const auto tool = tree.symlink("godot_mono", "/bin/sleep");
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(tool.c_str(), tool.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // The child shows its new command line once it has run the program.
    bool active = false;
    // Up to 100 attempts with 20 ms between them, since the forked child still carries the test's
    // own command line until exec has taken effect. Each attempt builds a new checker, as a kept
    // one could answer from an earlier sample.
    for (int attempt = 0; attempt < 100 && !active; ++attempt) {
        active = !Checker().isInactive(recordOf("godot-import-cache-review-v1"), {});
        if (!active) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the child was killed and reaped, so a failure leaves no process behind.
    // Without the reaping, the dead child would stay in the process table for the check that
    // follows.
    EXPECT_TRUE(active);
    EXPECT_TRUE(Checker().isInactive(recordOf("godot-import-cache-review-v1"), {}));
}

// ---- One decision table through both checkers ----

// What the machine runs, as both checkers see it: ps prints the command lines for the one, and a pass
// over /proc gives the same lines and applications to the other.
struct Machine {
    std::vector<RunningApplication> applications;
    std::vector<std::string> commands;
};

struct BothCheckers {
    std::shared_ptr<FakeApplications> applications = std::make_shared<FakeApplications>();
    StandInPs ps;
    std::chrono::steady_clock::time_point now{};
    std::shared_ptr<Machine> machine = std::make_shared<Machine>();
    std::shared_ptr<std::atomic<int>> passes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<test::Gate> hang;
    Checker system{applications, ps.tool(), [this] { return now; }};
    // A pass that is given up at its deadline goes on running, and it reads hang, the applications
    // and the machine's lists after the caller has its answer. It reaches some of them through
    // this object, so a test that blocks a pass must let it end before the object is destroyed.
    ProcProcessActivityChecker proc{[machine = machine, passes = passes, this] {
                                        ++*passes;
                                        if (hang) {
                                            hang->wait();
                                        }
                                        // The one flag makes both checkers fail: the fake listing
                                        // throws for the first, and this line does so for the
                                        // second.
                                        if (applications->fails) {
                                            throw std::runtime_error("proc unreadable");
                                        }
                                        return ProcProcesses{machine->applications, machine->commands};
                                    },
                                    [this] { return now; }, 1s};

    // Copies one description into both sources. The ps side gets its command lines once, as text,
    // while the /proc side reads the machine at each pass, so a later change to machine reaches
    // only the latter.
    explicit BothCheckers(const Machine& running) {
        *machine = running;
        applications->running = running.applications;
        std::string lines;
        for (const auto& command : running.commands) {
            lines += command + "\n";
        }
        ps.setLines(lines);
    }
    std::pair<ActivityState, ActivityState> activity(const FileRecord& record) {
        // The first value comes from the checker that runs ps, the second from the one over /proc.
        return {system.activity(record, {}), proc.activity(record, {})};
    }
};

TEST(ProcessActivityBothCheckers, DecideAlikeOverTheSameProcesses) {
    using enum ActivityState;
    const auto notes = recordOf("container-app-cache-review-v2",
                                "/home/u/Library/Containers/NotesKeeper.Notes/Data/Library/Caches/a",
                                "/home/u/Library/Containers/NotesKeeper.Notes/Data/Library/Caches");
    const auto spotify =
        recordOf("user-app-cache-review-v2", "/home/u/.cache/spotify/a", "/home/u/.cache/spotify");
    struct Case {
        const char* name;
        FileRecord record;
        Machine machine;
        ActivityState expected;
    };
    // In each machine the applications come first and the command lines second, and mostly just
    // one of them is filled, which shows the source that decides. The row with "[kworker/0:1]"
    // covers a process without arguments, which is listed by its bracketed name and must not
    // disturb the match.
    const Case cases[] = {
        {"no family",
         recordOf("diagnostic-report-v1"),
         {{{std::nullopt, "clang", std::nullopt}}, {"/usr/bin/clang"}},
         inactive},
        {"a family command", recordOf("xcode-derived-review-v1"), {{}, {"/usr/bin/clang -c main.c"}}, active},
        {"another command", recordOf("xcode-derived-review-v1"), {{}, {"/usr/bin/vim main.c"}}, inactive},
        {"a tool's marker",
         recordOf("pip-download-cache-review-v1"),
         {{}, {"python3 -m pip install requests"}},
         active},
        {"npm's script under node",
         recordOf("npm-content-cache-review-v1"),
         {{}, {"/usr/local/bin/node /usr/local/lib/node_modules/npm/bin/npm-cli.js ci"}},
         active},
        {"a family member inside the executable",
         recordOf("ai-model-review-v2"),
         {{}, {"/opt/ollama-0.3/bin/ollama-runner serve"}},
         active},
        {"the owner's bundle identifier",
         notes,
         {{{"NotesKeeper.Notes", "Keeper", std::nullopt}}, {}},
         active},
        {"the owner inside an application's name",
         notes,
         {{{std::nullopt, "Notes", std::nullopt}}, {}},
         active},
        {"the owner's executable", spotify, {{}, {"/usr/share/spotify/spotify --type=zygote"}}, active},
        {"the owner not running",
         spotify,
         {{{"org.gnome.Calculator", "Calculator", std::nullopt}}, {"/usr/bin/bash"}},
         inactive},
        {"Godot by its name",
         recordOf("godot-import-cache-review-v1"),
         {{{std::nullopt, "Godot Engine", std::nullopt}}, {}},
         active},
        {"the Unity editor",
         recordOf("unity-build-cache-review-v1"),
         {{{"com.unity3d.UnityEditor5.x", "Hub", std::nullopt}}, {}},
         active},
        {"a process without arguments",
         recordOf("brew-download-cache-review-v1"),
         {{}, {"[kworker/0:1]"}},
         inactive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New checkers for each row, because a sample from the row before would still be fresh.
        BothCheckers both(c.machine);
        const auto [system, proc] = both.activity(c.record);
        EXPECT_EQ(system, c.expected);
        EXPECT_EQ(proc, c.expected);
        // The yes-or-no form must agree with the state: only inactive gives true, so active and
        // unchecked both keep a record from being treated as idle.
        EXPECT_EQ(both.system.isInactive(c.record, {}), c.expected == inactive);
        EXPECT_EQ(both.proc.isInactive(c.record, {}), c.expected == inactive);
    }
}

TEST(ProcessActivityBothCheckers, AListThatCannotBeReadIsUncheckedNotActive) {
    using enum ActivityState;
    const auto record = recordOf("node-dependencies-review-v1");

    BothCheckers unreadable({{}, {"/usr/bin/bash"}});
    unreadable.applications->fails = true;
    EXPECT_EQ(unreadable.activity(record), std::pair(unchecked, unchecked));

    BothCheckers failingPs({{}, {"/usr/bin/bash"}});
    failingPs.ps.setStatus(1);
    // Only the first checker is asked, since a failing ps has no part in the pass over /proc.
    EXPECT_EQ(failingPs.system.activity(record, {}), unchecked);

    // A pass that hangs (a process stuck in the kernel) is given up at its deadline.
    BothCheckers hanging({{}, {"/usr/bin/bash"}});
    // Set before the first question, because the pass looks at hang each time it runs. While the
    // gate is shut, the pass cannot finish and the checker has to give it up after its one second.
    hanging.hang = std::make_shared<test::Gate>();
    EXPECT_EQ(hanging.proc.activity(record, {}), unchecked);
    hanging.hang->open();
    // Opening the gate lets the abandoned pass finish, and this waits until no guard call is left.
    // The pass still uses the object above, which must not go out of scope before that.
    EXPECT_EQ(test::settledCount(TimedFileRead::activeGuardCalls), 0);

    // A rule without a family reads nothing, whatever the state of the sources.
    EXPECT_EQ(unreadable.activity(recordOf("personal-review-v1")), std::pair(inactive, inactive));
}

TEST(ProcessActivityBothCheckers, OnePassServesHalfASecond) {
    BothCheckers both({{}, {"/usr/bin/clang -c a.c"}});
    const auto record = recordOf("xcode-derived-review-v1");
    EXPECT_EQ(both.proc.activity(record, {}), ActivityState::active);
    // The second rule is decided from the pass the first one took, so the count below is still
    // one.
    EXPECT_EQ(both.proc.activity(recordOf("pip-download-cache-review-v1"), {}), ActivityState::inactive);
    EXPECT_EQ(*both.passes, 1);
    both.machine->commands = {"/usr/bin/vim"};
    both.now += 400ms;
    // 400 ms after the pass the old command lines still hold, although clang is already gone from
    // the machine.
    EXPECT_EQ(both.proc.activity(record, {}), ActivityState::active);
    both.now += 200ms;
    // At 600 ms a second pass is taken, and it finds only vim.
    EXPECT_EQ(both.proc.activity(record, {}), ActivityState::inactive);
    EXPECT_EQ(*both.passes, 2);
}

TEST(ProcessActivityBothCheckers, GuardsAnswerWhileFileSystemCallsHoldEverySharedSlot) {
    // Four listings stuck on a dead mount hold every slot that file-system work shares.
    auto stuck = std::make_shared<test::Gate>();
    // The blocked calls run on threads of their own, which leaves the test thread free to question
    // the checkers meanwhile.
    std::vector<std::thread> callers;
    for (int i = 0; i < TimedFileRead::maximumActiveCalls; ++i) {
        callers.emplace_back([stuck] {
            // An exception that left the thread's function would end the whole test program. How
            // these calls turn out does not matter, only that they occupy the slots.
            try {
                TimedFileRead::perform(30s, platform::UtilityPool::shared(), {}, [stuck] { stuck->wait(); });
            } catch (...) {
            }
        });
    }
    // Until each slot is taken, a check could slip into a free one and the test would prove
    // nothing.
    while (TimedFileRead::activeCalls() < TimedFileRead::maximumActiveCalls) {
        std::this_thread::sleep_for(1ms);
    }
    BothCheckers both({{{std::nullopt, "Terminal", std::nullopt}}, {"/usr/bin/bash"}});
    // Inactive is a real answer from lists that were read. Had the checks been refused a slot, the
    // state would be unchecked.
    EXPECT_EQ(both.activity(recordOf("node-dependencies-review-v1")),
              std::pair(ActivityState::inactive, ActivityState::inactive));
    // Must come before the joins, which would otherwise wait for calls that are still held at the
    // gate.
    stuck->open();
    for (auto& caller : callers) {
        caller.join();
    }
}

TEST(ProcProcessActivityChecker, SeesARealProcessThroughTheRealProc) {
    if (!ProcProcessActivityChecker::available()) {
        GTEST_SKIP() << "no /proc";
    }
    // Another family than the ps test's, so that the two may run at the same time.
    const auto record = recordOf("unity-build-cache-review-v1");
    if (!ProcProcessActivityChecker().isInactive(record, {})) {
        GTEST_SKIP() << "a Unity build process runs on this machine";
    }
    test::TempTree tree;
    // As in the ps test, the link's name is what makes the sleeping program look like a Unity
    // build process.
    const auto tool = tree.symlink("bee_backend", "/bin/sleep");
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(tool.c_str(), tool.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    bool active = false;
    for (int attempt = 0; attempt < 100 && !active; ++attempt) {
        // Asks for active and not merely for "not inactive", since an unreadable /proc would give
        // unchecked and end the loop without the child having been found.
        active = ProcProcessActivityChecker().activity(record, {}) == ActivityState::active;
        if (!active) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(active);
    // Comparing the state itself also rules out unchecked: the lists were read and the child is no
    // longer in them.
    EXPECT_EQ(ProcProcessActivityChecker().activity(record, {}), ActivityState::inactive);
}

// ---- The listing over a proc tree ----

struct FakeProcess {
    std::string pid;
    uid_t user;
    // Variables are separated by NUL characters, as in the real environ file, so values need the s
    // suffix; a plain literal would end at the first NUL.
    std::string environment;
    // Without a value no exe link is made, which is how a process looks whose program cannot be
    // read.
    std::optional<std::string> exe;
    std::string comm;
};

// Writes a process folder without a cmdline file. A test that wants command lines adds that file
// itself, and leaving it out stands for a process that ended too early.
void addProcess(test::TempTree& tree, const FakeProcess& process) {
    // The Uid line holds the real, effective, saved and file-system IDs in that order. The last
    // two are set to 0 whoever the user is, so a reader that took the wrong column would assign
    // the process to root.
    tree.file(process.pid + "/status", "Name:\t" + process.comm + "\nUmask:\t0022\nUid:\t" +
                                           std::to_string(process.user) + "\t" +
                                           std::to_string(process.user) + "\t0\t0\nGid:\t0\t0\t0\t0\n");
    tree.file(process.pid + "/environ", process.environment);
    tree.file(process.pid + "/comm", process.comm + "\n");
    if (process.exe) {
        tree.symlink(process.pid + "/exe", *process.exe);
    }
}

TEST(ProcRunningApplications, IdentifiesTheUsersProcessesFromAProcTree) {
    test::TempTree proc;
    test::TempTree apps;
    // The name has to be picked with care: Name[de] comes first but is a translation, "Name = "
    // has blanks around the sign, and the last Name belongs to another group. The expected result
    // is "Visual Studio Code".
    const auto desktop =
        apps.file("code.desktop", "[Desktop Entry]\nName[de]=Code-Editor\nName = Visual Studio Code\n"
                                  "Exec=/usr/share/code/code\n[Desktop Action new]\nName=New Window\n");
    const auto fifo = apps.path("pipe.desktop");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    addProcess(proc, {"100", 1000, "HOME=/home/u\0FLATPAK_ID=org.gnome.Notes\0"s, "/app/bin/gnome-notes",
                      "gnome-notes"});
    addProcess(proc,
               {"9", 1000, "GIO_LAUNCHED_DESKTOP_FILE=" + desktop + "\0GIO_LAUNCHED_DESKTOP_FILE_PID=9\0"s,
                "/usr/share/code/code", "code"});
    // A child of the launched process inherits the variables, but is not the one the launcher marked.
    addProcess(proc,
               {"101", 1000, "GIO_LAUNCHED_DESKTOP_FILE=" + desktop + "\0GIO_LAUNCHED_DESKTOP_FILE_PID=9\0"s,
                "/usr/share/code/code", "code"});
    // The same as process 101 in all that is listed, so the two must appear as one entry in the
    // result.
    addProcess(proc,
               {"102", 1000, "GIO_LAUNCHED_DESKTOP_FILE=" + desktop + "\0GIO_LAUNCHED_DESKTOP_FILE_PID=9\0"s,
                "/usr/share/code/code", "code"});
    // Belongs to user 0 while the listing is made for user 1000, so it must be missing from the
    // result.
    addProcess(proc, {"103", 0, "", "/usr/sbin/sshd", "sshd"});
    // With no program path to go by, the name falls back to the one in comm.
    addProcess(proc, {"104", 1000, "", std::nullopt, "bash"});
    // The kernel adds " (deleted)" when a running program's file was removed. The suffix is cut
    // off, and the name comes from the path, python3.11, in preference to comm's python3.
    addProcess(proc, {"105", 1000, "", "/usr/bin/python3.11 (deleted)", "python3"});
    addProcess(proc, {"106", 1000, "GIO_LAUNCHED_DESKTOP_FILE=" + fifo + "\0"s, "/usr/bin/tool", "tool"});
    // Folders whose names are not numbers are no processes and must be passed over.
    proc.folder("self");
    proc.folder("sys");

    ProcRunningApplications listing(proc.root(), 1000);
    // The order is by process number and not by text, which puts 9 ahead of 100. Eight processes
    // shrink to six entries: one belongs to another user and one is a duplicate.
    const std::vector<RunningApplication> expected{
        {"code", "Visual Studio Code", "/usr/share/code/code"},
        {"org.gnome.Notes", "gnome-notes", "/app/bin/gnome-notes"},
        {std::nullopt, "code", "/usr/share/code/code"},
        {std::nullopt, "bash", std::nullopt},
        {std::nullopt, "python3.11", "/usr/bin/python3.11"},
        // A desktop file that is no regular file is never read (a FIFO would block).
        {"pipe", "tool", "/usr/bin/tool"},
    };
    EXPECT_EQ(listing.runningApplications(), expected);

    // A process folder that cannot be listed has to be an error. An empty list would look as if
    // nothing were running.
    EXPECT_THROW(ProcRunningApplications(proc.path("missing"), 1000).runningApplications(),
                 std::system_error);
}

TEST(ProcRunningApplications, ReadsCommandLinesAsPsPrintsThemInTheSamePass) {
    test::TempTree proc;
    addProcess(proc, {"7", 1000, "", "/usr/bin/python3.11", "python3"});
    // The separators become spaces, and the newline inside the last argument becomes a question
    // mark, so "a\nb" reads "a?b" and a process always takes up a single line.
    proc.file("7/cmdline", "python3\0-m\0pip\0install\0a\nb\0"s);
    addProcess(proc, {"8", 1000, "", std::nullopt, "kworker/0:1"});
    // An empty command line is what kernel threads show; the name from comm in brackets takes its
    // place.
    proc.file("8/cmdline", "");
    addProcess(proc, {"9", 0, "", "/usr/sbin/sshd", "sshd"});
    proc.file("9/cmdline", "/usr/sbin/sshd\0-D\0"s);
    // A process that ended before its command line was read.
    addProcess(proc, {"10", 1000, "", std::nullopt, "gone"});

    const ProcProcesses found = ProcRunningApplications(proc.root(), 1000).processes();
    EXPECT_EQ(found.commandLines, (std::vector<std::string>{"python3 -m pip install a?b", "[kworker/0:1]"}));
    // Processes 7, 8 and 10 are listed. The last has no command line to read, which costs it only
    // its line above and not its place among the applications.
    EXPECT_EQ(found.applications.size(), 3u);
}

TEST(ProcRunningApplications, ListsThisProcessFromTheRealProc) {
    char exe[4096];
    const auto length = ::readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(length, 0);
    // readlink does not end the text with a NUL, so the string has to be built from the returned
    // length.
    const std::string self(exe, static_cast<std::size_t>(length));
    const auto applications = ProcRunningApplications().runningApplications();
    // Whatever else runs on the machine is unknown, so the test looks only for its own program
    // among the entries.
    EXPECT_TRUE(std::any_of(applications.begin(), applications.end(),
                            [&](const RunningApplication& a) { return a.executablePath == self; }));
}

} // namespace
} // namespace brivane
