/*
 * Builds real files, folders and links on disk for tests and takes them away again. A scratch
 * folder for the whole process is set up before the first test and put into TMPDIR; each TempTree
 * reads TMPDIR in its constructor and so lands below it. The methods that take a relative path
 * turn it into an absolute one through path(), and the creating ones report a failure by throwing.
 * Both a single tree and the scratch folder are removed through removeTree.
 */
#include "support/TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace brivane::test {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void makeParents(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

void removeTree(const std::string& root) {
    std::error_code error;
    // Give the owner access again everywhere, so that nothing a test locked stays behind.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // The mode changes before the iterator advances, because advancing is what opens the
        // folder: one at mode 0000 is 0700 by then and gets walked too. Links are left out, since
        // chmod would follow them to a target that may lie outside the tree.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
    ::chmod(root.c_str(), 0700);
    // This overload puts a failure in `error` instead of throwing, which matters because ~TempTree
    // calls it and an exception leaving a destructor ends the process.
    std::filesystem::remove_all(root, error);
}

// One scratch folder per test process, made the temporary folder of everything below it. A death
// test that re-runs its test in a child process creates the child's trees there too, and that child
// ends without running destructors; removing the scratch folder when the process ends removes them.
class ScratchFolder : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("KELDRUN_TEST_SCRATCH") != nullptr) {
            return; // a child of a death test: its parent owns the folder
        }
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/keldrun-tests-XXXXXX";
        // mkdtemp writes the real name over the X's in place, so `pattern` names the new folder
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            fail("mkdtemp");
        }
        // Others may pass through it: tests run some checks in a child that dropped its privileges.
        ::chmod(pattern.c_str(), 0755);
        folder_ = pattern;
        setenv("KELDRUN_TEST_SCRATCH", folder_.c_str(), 1);
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        // Empty in the child of a death test, where SetUp returned early, so the child does not
        // delete the folder its parent still uses.
        if (!folder_.empty()) {
            removeTree(folder_);
        }
    }

private:
    std::string folder_;
};

// GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const scratchFolder =
    ::testing::AddGlobalTestEnvironment(new ScratchFolder);

} // namespace

TempTree::TempTree() {
    // An empty TMPDIR counts as unset, and /tmp is used.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/keldrun-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    // Given no buffer, realpath allocates the result, hence the free below.
    char* resolved = realpath(pattern.c_str(), nullptr);
    if (resolved == nullptr) {
        fail("realpath");
    }
    root_ = resolved;
    std::free(resolved);
}

TempTree::~TempTree() {
    removeTree(root_);
}

std::string TempTree::path(std::string_view relative) const {
    if (relative.empty()) {
        return root_;
    }
    return root_ + "/" + std::string(relative);
}

platform::FileUrl TempTree::url(std::string_view relative) const {
    return platform::FileUrl::fromPath(path(relative));
}

std::string TempTree::file(std::string_view relative, std::string_view content) {
    std::string target = path(relative);
    makeParents(target);
    // The umask cuts the mode, and only when the file is created: under mask 0077 a new file gets
    // 0600. An existing file loses its content but keeps its permissions.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("open " + target);
    }
    std::size_t written = 0;
    // A write may take fewer bytes than asked. If the first takes 6 of 10, the next starts at
    // offset 6 with 4 left.
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            ::close(fd);
            fail("write " + target);
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return target;
}

std::string TempTree::sizedFile(std::string_view relative, std::size_t size, char fill) {
    return file(relative, std::string(size, fill));
}

std::string TempTree::folder(std::string_view relative) {
    std::string target = path(relative);
    std::filesystem::create_directories(target);
    return target;
}

std::string TempTree::symlink(std::string_view relative, std::string_view target) {
    std::string link = path(relative);
    makeParents(link);
    // The target is stored as given: a relative one counts from the link's own folder, not from
    // the root, and it need not exist.
    if (::symlink(std::string(target).c_str(), link.c_str()) != 0) {
        fail("symlink " + link);
    }
    return link;
}

std::string TempTree::hardlink(std::string_view relative, std::string_view existingRelative) {
    std::string link = path(relative);
    makeParents(link);
    // Unlike a symlink's target, the existing name also counts from the root and must already be
    // there.
    if (::link(path(existingRelative).c_str(), link.c_str()) != 0) {
        fail("link " + link);
    }
    return link;
}

void TempTree::age(std::string_view relative, double secondsAgo) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    double when = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - secondsAgo;
    struct timespec times[2];
    // Splits the time into whole seconds and the rest: 999.5 becomes 999 s and 500000000 ns.
    times[0].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = static_cast<long>((when - static_cast<double>(times[0].tv_sec)) * 1e9);
    times[1] = times[0];
    // On a symbolic link this changes the times of the link itself, not of its target.
    if (utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        fail("utimensat");
    }
}

void TempTree::chmod(std::string_view relative, mode_t mode) {
    if (::chmod(path(relative).c_str(), mode) != 0) {
        fail("chmod");
    }
}

bool runningAsRoot() {
    return geteuid() == 0;
}

bool becomeNobody() {
    // The group goes first: once the user is no longer root, the process may not change its group.
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> trashEntries(const std::string& trash, const std::string& part) {
    const std::string folder = trash + "/" + part;
    // namesIn throws for a missing folder, hence the check.
    return std::filesystem::exists(folder) ? namesIn(folder) : std::vector<std::string>{};
}

// umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
// whole process, not to one thread.
ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() {
    ::umask(previous_);
}

} // namespace brivane::test
