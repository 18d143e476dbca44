#include "app/AppDefaults.h"

#include "support/TempTree.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace brivane::app {
namespace {

constexpr const char* childVariable = "KELDRUN_SETTINGS_CRASH_FILE";

// Runs only in the child process that the crash test starts: writes a growing counter for ever.
TEST(SettingsCrash, WriterLoop) {
    const char* file = std::getenv(childVariable);
    if (file == nullptr) {
        GTEST_SKIP() << "runs only as the child of SettingsCrash.AKilledWriterLeavesAWholeFile";
    }
    auto defaults = openUserDefaults(platform::FileUrl::fromPath(file));
    for (std::int64_t counter = 1;; ++counter) {
        defaults->set("counter", counter);
        defaults->set("paths",
                      std::vector<std::string>(static_cast<std::size_t>(counter % 50), "/home/ana/x"));
        defaults->flush();
    }
}

TEST(SettingsCrash, AKilledWriterLeavesAWholeFile) {
    test::TempTree tree;
    const std::string file = tree.path("config/Brivane/defaults.json");
    const std::string variable = std::string(childVariable) + "=" + file;
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    std::string filter = "--gtest_filter=SettingsCrash.WriterLoop";
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, filter.data(), nullptr};

    for (const auto delay :
         {std::chrono::milliseconds(0), std::chrono::milliseconds(7), std::chrono::milliseconds(23)}) {
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, arguments, environment.data()), 0);
        // Let the child write for a while, then kill it in the middle of whatever it is doing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20) + delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        // A fresh store finds a whole file: nothing kept aside as damaged, a counter the child wrote.
        platform::UserDefaults reread(platform::FileUrl::fromPath(file), [](const auto&, const auto&) {});
        EXPECT_FALSE(reread.damagedFileKeptAt());
        ASSERT_TRUE(reread.integerValue("counter"));
        EXPECT_GE(*reread.integerValue("counter"), 1);
    }
}

} // namespace
} // namespace brivane::app
