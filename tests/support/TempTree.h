#pragma once

#include "platform/FileUrl.h"

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace brivane::test {

// A fresh temporary folder for one test, removed with everything in it when the test ends (folders
// made unreadable by the test are opened up again first). The root path is resolved, so it holds no
// symbolic link even where the temporary folder itself is one.
class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const noexcept { return root_; }
    // The absolute path of a relative one below the root.
    std::string path(std::string_view relative = {}) const;
    platform::FileUrl url(std::string_view relative = {}) const;

    // Creates a file (and its missing parent folders) holding `content`; returns its path.
    std::string file(std::string_view relative, std::string_view content = {});
    // Creates a file of `size` bytes filled with `fill`.
    std::string sizedFile(std::string_view relative, std::size_t size, char fill = 'x');
    std::string folder(std::string_view relative);
    std::string symlink(std::string_view relative, std::string_view target);
    std::string hardlink(std::string_view relative, std::string_view existingRelative);
    // Sets the modification and access times to `secondsAgo` before now.
    void age(std::string_view relative, double secondsAgo);
    void chmod(std::string_view relative, mode_t mode);

private:
    std::string root_;
};

// True when the process runs as root, which passes every permission check: tests that need an access
// refusal must arrange it in another way or skip.
bool runningAsRoot();

// Gives up root for the unprivileged user and group 65534, so that a forked child sees the access
// refusals root never gets. False when the switch failed.
bool becomeNobody();

// The names in a folder, sorted (hidden ones included).
std::vector<std::string> namesIn(const std::string& folder);

// The names in the files/ or info/ folder (`part`) of the Trash at `trash`, sorted; none while the
// folder does not exist.
std::vector<std::string> trashEntries(const std::string& trash, const std::string& part);

// Sets the file-creation mask for one scope, so that a test shows where a file's permissions come
// from.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

} // namespace brivane::test
