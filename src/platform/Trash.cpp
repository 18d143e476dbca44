#include "platform/Trash.h"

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
#include <string_view>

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

// A directory descriptor, closed when it goes.
class Directory {
public:
    Directory() = default;
    explicit Directory(int fd) : fd_(fd) {}
    ~Directory() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Directory(Directory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Directory& operator=(Directory&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }

    bool valid() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens (creating it 0700 when missing) the folder `name` inside `parent`. Invalid unless it is a
// real directory (not a symbolic link) owned by `uid`.
Directory openOwnedFolder(int parent, const char* name, uid_t uid) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        return Directory();
    }
    Directory folder(::openat(parent, name, directoryFlags));
    struct ::stat status {};
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0 || status.st_uid != uid) {
        return Directory();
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

// Renames `source` to `name` inside `files` unless something exists there. Returns 0 or errno.
int renameWithoutReplacing(const std::string& source, int files, const std::string& name) {
    if (::renameat2(AT_FDCWD, source.c_str(), files, name.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    // The file system may not know RENAME_NOREPLACE: test for the name, then rename plainly.
    struct ::stat status {};
    if (::fstatat(files, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::renameat(AT_FDCWD, source.c_str(), files, name.c_str()) == 0 ? 0 : errno;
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
    const FileUrl source = item.standardized();
    const std::string& sourcePath = source.path();
    if (sourcePath.empty() || sourcePath == "/" || sourcePath.front() != '/') {
        throwSystemError(EINVAL);
    }
    struct ::stat status {};
    if (::lstat(sourcePath.c_str(), &status) != 0) {
        throwSystemError(errno);
    }

    const std::optional<FileUrl> itemMount = mountPointOf_(source);
    if (!itemMount) {
        throw TrashUnavailableError(noTopTrash);
    }
    const FileUrl top = itemMount->standardized();
    const std::optional<FileUrl> homeMount = mountPointOf_(homeTrash_);

    const bool inHome = homeMount && homeMount->standardized().path() == top.path();
    FileUrl trashUrl;
    Directory trash;
    std::string originalPath = sourcePath;
    if (inHome) {
        createFolders(homeTrash_.path());
        const FileUrl parent = homeTrash_.deletingLastPathComponent();
        Directory parentFolder(::open(parent.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parentFolder.valid()) {
            throwSystemError(errno);
        }
        trash = openOwnedFolder(parentFolder.get(), homeTrash_.lastPathComponent().c_str(), uid_);
        if (!trash.valid()) {
            throw TrashUnavailableError(homeTrashUnusable);
        }
        trashUrl = homeTrash_;
    } else {
        Directory topFolder(::open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!topFolder.valid()) {
            throwSystemError(errno);
        }
        const std::string uidName = std::to_string(uid_);
        // An administrator's shared TOP/.Trash counts only as a real, sticky directory.
        struct ::stat shared {};
        if (::fstatat(topFolder.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
            Directory sharedFolder(::openat(topFolder.get(), ".Trash", directoryFlags));
            if (sharedFolder.valid()) {
                trash = openOwnedFolder(sharedFolder.get(), uidName.c_str(), uid_);
                trashUrl = top.appending(".Trash").appending(uidName);
            }
        }
        if (!trash.valid()) {
            const std::string own = ".Trash-" + uidName;
            trash = openOwnedFolder(topFolder.get(), own.c_str(), uid_);
            trashUrl = top.appending(own);
        }
        if (!trash.valid()) {
            throw TrashUnavailableError(noTopTrash);
        }
        if (lexicallyInside(sourcePath, top.path())) {
            originalPath = sourcePath.substr(top.path() == "/" ? 1 : top.path().size() + 1);
        }
    }

    Directory files = openOwnedFolder(trash.get(), "files", uid_);
    Directory info = openOwnedFolder(trash.get(), "info", uid_);
    if (!files.valid() || !info.valid()) {
        throw TrashUnavailableError(inHome ? homeTrashUnusable : noTopTrash);
    }

    const std::string base = source.lastPathComponent();
    for (int attempt = 1; attempt <= numberedAttempts + randomAttempts; ++attempt) {
        const std::string name = candidateName(base, attempt);
        const std::string infoName = name + std::string(infoSuffix);
        if (!writeInfoFile(info.get(), infoName, originalPath)) {
            continue;
        }
        const int renameError = renameWithoutReplacing(sourcePath, files.get(), name);
        if (renameError == 0) {
            return trashUrl.appending("files").appending(name);
        }
        ::unlinkat(info.get(), infoName.c_str(), 0);
        if (renameError != EEXIST && renameError != ENOTEMPTY) {
            throwSystemError(renameError);
        }
    }
    throwSystemError(EEXIST);
}

void Trash::removeTrashed(const FileUrl& trashed) const {
    const std::optional<FileUrl> info = infoFile(trashed);
    if (::unlink(trashed.standardized().path().c_str()) != 0) {
        throwSystemError(errno);
    }
    if (info) {
        ::unlink(info->path().c_str());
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
