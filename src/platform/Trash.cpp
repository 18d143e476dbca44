#include "platform/Trash.h"

#include "platform/FileDescriptor.h"
#include "platform/FileQueries.h"
#include "platform/StoragePaths.h"
#include "platform/SystemError.h"
#include "platform/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace brivane::platform {
namespace {

constexpr std::string_view infoSuffix = ".trashinfo";
// Longest file name most Linux file systems allow.
constexpr std::size_t maximumNameBytes = 255;
// Clashing names are numbered 2, 3, ... up to this; beyond it a random suffix keeps the cost of a
// name low even when thousands of trashed files share one name.
constexpr int numberedAttempts = 32;
constexpr int randomAttempts = 64;

constexpr const char* homeTrashUnusable = "The home trash folder cannot be used.";
constexpr const char* noTopTrash = "No safe trash folder can be used on the file's file system.";
constexpr const char* notInATrash = "The item does not lie in a trash's files folder.";
constexpr const char* outsideItsFolder = "The item does not lie in the folder that authorizes it.";
constexpr const char* pathChanged = "A folder on the item's path is no longer a folder.";
constexpr const char* itemChanged = "The item is no longer the one that was checked.";
constexpr const char* itemChangedLeftInTrash =
    "The item moved to the trash is no longer the one that was checked; it could not be put back.";

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A folder held only to act relative to it: search permission is enough.
constexpr int pathFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `name` inside `parent` without following a symbolic link. A link or anything but
// a folder there means that the path is no longer the one that was checked.
FileDescriptor openComponent(int parent, const std::string& name) {
    FileDescriptor folder(::openat(parent, name.c_str(), pathFlags));
    if (!folder) {
        const int error = errno;
        if (error == ENOTDIR || error == ELOOP) {
            throw TrashItemChangedError(pathChanged);
        }
        throwSystemError(error);
    }
    return folder;
}

// Opens the folder `relative` below the open folder `start`, one component at a time. Invalid when
// `relative` names no component (the folder is `start` itself).
FileDescriptor descend(int start, std::string_view relative) {
    FileDescriptor folder;
    std::size_t begin = 0;
    while (begin < relative.size()) {
        std::size_t end = relative.find('/', begin);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        const std::string name(relative.substr(begin, end - begin));
        begin = end + 1;
        if (name.empty()) {
            continue;
        }
        if (name == "." || name == "..") {
            throwSystemError(EINVAL);
        }
        folder = openComponent(folder ? folder.get() : start, name);
    }
    return folder;
}

// Opens the folder at the absolute path `path` one component at a time from "/", so that no
// symbolic link anywhere on the path is followed.
FileDescriptor openWithoutLinks(const std::string& path) {
    FileDescriptor root(::open("/", pathFlags));
    if (!root) {
        throwSystemError(errno);
    }
    FileDescriptor folder = descend(root.get(), path);
    return folder ? std::move(folder) : std::move(root);
}

bool sameObject(const struct ::stat& a, const struct ::stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the folder at `path`, reached without symbolic links, is the open folder `folder`.
bool standsAt(int folder, const std::string& path) {
    struct ::stat held {};
    struct ::stat found {};
    try {
        const FileDescriptor again = openWithoutLinks(path);
        return ::fstat(folder, &held) == 0 && ::fstat(again.get(), &found) == 0 && sameObject(held, found);
    } catch (const std::exception&) {
        return false;
    }
}

// Opens (creating it 0700 when missing) the folder `name` inside `parent`. Invalid unless it is a
// real directory (not a symbolic link) owned by `uid`.
FileDescriptor openOwnedFolder(int parent, const char* name, uid_t uid) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        return FileDescriptor();
    }
    FileDescriptor folder(::openat(parent, name, directoryFlags));
    struct ::stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0 || status.st_uid != uid) {
        return FileDescriptor();
    }
    return folder;
}

// Creates `path` and its missing ancestors, each 0700.
void createFolders(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        return;
    }
    if (errno != ENOENT) {
        throwSystemError(errno);
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
        throwSystemError(ENOENT);
    }
    createFolders(path.substr(0, slash));
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throwSystemError(errno);
    }
}

bool lexicallyInside(const std::string& item, const std::string& folder) {
    if (folder == "/") {
        return item.size() > 1 && item.front() == '/';
    }
    return item.size() > folder.size() + 1 && item.starts_with(folder) && item[folder.size()] == '/';
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view cutUtf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// The name of the n-th attempt (1 = the item's own name): "STEM.N.EXTENSION", or "STEM.HEX.EXTENSION"
// with a random HEX once the numbered attempts are used up. Kept short enough that NAME.trashinfo
// is a valid file name.
std::string candidateName(const std::string& base, int attempt) {
    std::string stem = base;
    std::string extension;
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < base.size()) {
        stem = base.substr(0, dot);
        extension = base.substr(dot);
    }
    std::string tag;
    if (attempt > numberedAttempts) {
        tag = "." + Uuid::random().toString().substr(0, 8);
    } else if (attempt > 1) {
        tag = "." + std::to_string(attempt);
    }
    const std::size_t limit = maximumNameBytes - infoSuffix.size();
    if (extension.size() + tag.size() >= limit / 2) {
        stem = base; // an absurdly long extension is not kept apart
        extension.clear();
    }
    if (attempt == 1 && base.size() <= limit) {
        return base;
    }
    std::string name(cutUtf8(stem, limit - tag.size() - extension.size()));
    return name + tag + extension;
}

std::string localDeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemError(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

// Writes the info file `name` inside `info`, created exclusively. False when the name is taken.
bool writeInfoFile(int info, const std::string& name, const std::string& originalPath) {
    const int fd = ::openat(info, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        throwSystemError(errno);
    }
    const std::string content = "[Trash Info]\nPath=" + percentEncodePath(originalPath) +
                                "\nDeletionDate=" + localDeletionDate() + "\n";
    try {
        writeAll(fd, content);
    } catch (...) {
        ::close(fd);
        ::unlinkat(info, name.c_str(), 0);
        throw;
    }
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlinkat(info, name.c_str(), 0);
        throwSystemError(error);
    }
    return true;
}

// Renames `name` inside `from` to `newName` inside `to` unless something exists there. Returns 0 or
// errno.
int renameWithoutReplacing(int from, const std::string& name, int to, const std::string& newName) {
    if (::renameat2(from, name.c_str(), to, newName.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    // The file system may not know RENAME_NOREPLACE: test for the name, then rename plainly.
    struct ::stat status {};
    if (::fstatat(to, newName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::renameat(from, name.c_str(), to, newName.c_str()) == 0 ? 0 : errno;
}

} // namespace

Trash::Trash(FileUrl homeTrash, MountPointLookup mountPointOf, uid_t uid)
    : homeTrash_(homeTrash.standardized()), mountPointOf_(std::move(mountPointOf)), uid_(uid) {}

Trash Trash::forUser(const FileUrl& home, const EnvironmentLookup& environment) {
    return Trash(
        StoragePaths::dataHome(home, environment).appending("Trash"),
        [](const FileUrl& url) { return systemFileQueries()->volumeUrl(url); }, ::getuid());
}

FileUrl Trash::moveToTrash(const FileUrl& item) const {
    // The item expected is the one the first look through its folder finds.
    std::optional<std::pair<dev_t, ino_t>> first;
    return moveToTrash(item, FileUrl::fromPath("/", true), [&first](const struct ::stat& status) {
        if (!first) {
            first.emplace(status.st_dev, status.st_ino);
        }
        return first->first == status.st_dev && first->second == status.st_ino;
    });
}

FileUrl Trash::moveToTrash(const FileUrl& item, const FileUrl& within, const ItemCheck& isExpected) const {
    const FileUrl source = item.standardized();
    const std::string& sourcePath = source.path();
    if (sourcePath.empty() || sourcePath == "/" || sourcePath.front() != '/') {
        throwSystemError(EINVAL);
    }
    if (!lexicallyInside(sourcePath, within.standardized().path())) {
        throw TrashItemChangedError(outsideItsFolder);
    }
    // From here on the item is reached only through its folder's descriptor, so that a folder of the
    // path swapped for a link cannot lead the rename elsewhere.
    const std::string sourceName = source.lastPathComponent();
    const std::string parentPath = source.deletingLastPathComponent().path();
    const FileDescriptor parent = openWithoutLinks(parentPath);
    struct ::stat status {};
    if (::fstatat(parent.get(), sourceName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        throwSystemError(errno);
    }
    struct ::stat parentStatus {};
    if (::fstat(parent.get(), &parentStatus) != 0) {
        throwSystemError(errno);
    }
    if (!isExpected(status) || parentStatus.st_dev != status.st_dev) {
        throw TrashItemChangedError(itemChanged);
    }

    const std::optional<FileUrl> itemMount = mountPointOf_(source);
    if (!itemMount) {
        throw TrashUnavailableError(noTopTrash);
    }
    const FileUrl top = itemMount->standardized();
    const std::optional<FileUrl> homeMount = mountPointOf_(homeTrash_);

    const bool inHome = homeMount && homeMount->standardized().path() == top.path();
    FileUrl trashUrl;
    FileDescriptor trash;
    std::string originalPath = sourcePath;
    if (inHome) {
        createFolders(homeTrash_.path());
        const FileUrl trashParent = homeTrash_.deletingLastPathComponent();
        FileDescriptor parentFolder(::open(trashParent.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parentFolder) {
            throwSystemError(errno);
        }
        trash = openOwnedFolder(parentFolder.get(), homeTrash_.lastPathComponent().c_str(), uid_);
        if (!trash) {
            throw TrashUnavailableError(homeTrashUnusable);
        }
        trashUrl = homeTrash_;
    } else {
        FileDescriptor topFolder(::open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!topFolder) {
            throwSystemError(errno);
        }
        const std::string uidName = std::to_string(uid_);
        // An administrator's shared TOP/.Trash counts only as a real, sticky directory.
        struct ::stat shared {};
        if (::fstatat(topFolder.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
            FileDescriptor sharedFolder(::openat(topFolder.get(), ".Trash", directoryFlags));
            if (sharedFolder) {
                trash = openOwnedFolder(sharedFolder.get(), uidName.c_str(), uid_);
                trashUrl = top.appending(".Trash").appending(uidName);
            }
        }
        if (!trash) {
            const std::string own = ".Trash-" + uidName;
            trash = openOwnedFolder(topFolder.get(), own.c_str(), uid_);
            trashUrl = top.appending(own);
        }
        if (!trash) {
            throw TrashUnavailableError(noTopTrash);
        }
        if (lexicallyInside(sourcePath, top.path())) {
            originalPath = sourcePath.substr(top.path() == "/" ? 1 : top.path().size() + 1);
        }
    }

    FileDescriptor files = openOwnedFolder(trash.get(), "files", uid_);
    FileDescriptor info = openOwnedFolder(trash.get(), "info", uid_);
    if (!files || !info) {
        throw TrashUnavailableError(inHome ? homeTrashUnusable : noTopTrash);
    }

    const std::string base = source.lastPathComponent();
    for (int attempt = 1; attempt <= numberedAttempts + randomAttempts; ++attempt) {
        const std::string name = candidateName(base, attempt);
        const std::string infoName = name + std::string(infoSuffix);
        if (!writeInfoFile(info.get(), infoName, originalPath)) {
            continue;
        }
        const int renameError = renameWithoutReplacing(parent.get(), sourceName, files.get(), name);
        if (renameError == 0) {
            // Another item may have taken the checked one's name, or the folder its place, between the
            // check and the rename: what was moved must be the checked item, from where its info file
            // says it lay. Otherwise it goes back.
            struct ::stat moved {};
            if (::fstatat(files.get(), name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && isExpected(moved) &&
                standsAt(parent.get(), parentPath)) {
                return trashUrl.appending("files").appending(name);
            }
            const int backError = renameWithoutReplacing(files.get(), name, parent.get(), sourceName);
            if (backError != 0 && backError != ENOENT) {
                // Left in the trash with its info file, which names the folder it was taken from.
                throw TrashItemChangedError(itemChangedLeftInTrash);
            }
            ::unlinkat(info.get(), infoName.c_str(), 0);
            throw TrashItemChangedError(itemChanged);
        }
        ::unlinkat(info.get(), infoName.c_str(), 0);
        if (renameError != EEXIST && renameError != ENOTEMPTY) {
            throwSystemError(renameError);
        }
    }
    throwSystemError(EEXIST);
}

void Trash::removeTrashed(const FileUrl& trashed) const {
    removeTrashed(trashed, [](const struct ::stat&) { return true; });
}

void Trash::removeTrashed(const FileUrl& trashed, const ItemCheck& isExpected) const {
    const FileUrl item = trashed.standardized();
    const std::optional<FileUrl> trash = trashHolding(item);
    if (!trash) {
        throw TrashUnavailableError(notInATrash);
    }
    // The item and its info file are reached only through the descriptors of files/ and info/, so
    // that a trash folder swapped for a link cannot lead the unlinks out of the trash.
    const FileDescriptor trashFolder = openWithoutLinks(trash->path());
    const auto userFolder = [&](const char* name) {
        FileDescriptor folder = openComponent(trashFolder.get(), name);
        struct ::stat status {};
        if (::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != uid_) {
            throw TrashUnavailableError(trash->path() == homeTrash_.path() ? homeTrashUnusable : noTopTrash);
        }
        return folder;
    };
    const FileDescriptor files = userFolder("files");
    const FileDescriptor info = userFolder("info");

    const std::string filesPath = trash->appending("files").path();
    const std::string parentPath = item.deletingLastPathComponent().path();
    const std::string name = item.lastPathComponent();
    const bool direct = parentPath == filesPath;
    const FileDescriptor below =
        direct ? FileDescriptor() : descend(files.get(), parentPath.substr(filesPath.size() + 1));
    const int parent = below ? below.get() : files.get();

    struct ::stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        throwSystemError(errno);
    }
    if (!isExpected(status)) {
        throw TrashItemChangedError(itemChanged);
    }
    if (::unlinkat(parent, name.c_str(), 0) != 0) {
        throwSystemError(errno);
    }
    if (direct) {
        ::unlinkat(info.get(), (name + std::string(infoSuffix)).c_str(), 0);
    }
}

bool Trash::isInTrashFiles(const FileUrl& url) const {
    return trashHolding(url).has_value();
}

std::optional<FileUrl> Trash::infoFile(const FileUrl& trashed) const {
    const FileUrl item = trashed.standardized();
    const std::optional<FileUrl> trash = trashHolding(item);
    if (!trash || item.deletingLastPathComponent().path() != trash->appending("files").path()) {
        return std::nullopt;
    }
    return trash->appending("info").appending(item.lastPathComponent() + std::string(infoSuffix));
}

std::optional<FileUrl> Trash::trashHolding(const FileUrl& url) const {
    const FileUrl item = url.standardized();
    if (lexicallyInside(item.path(), homeTrash_.appending("files").path())) {
        return homeTrash_;
    }
    const std::optional<FileUrl> mount = mountPointOf_(item);
    if (!mount) {
        return std::nullopt;
    }
    const FileUrl top = mount->standardized();
    const std::string uidName = std::to_string(uid_);
    for (const FileUrl& trash :
         {top.appending(".Trash").appending(uidName), top.appending(".Trash-" + uidName)}) {
        if (lexicallyInside(item.path(), trash.appending("files").path())) {
            return trash;
        }
    }
    return std::nullopt;
}

} // namespace brivane::platform
