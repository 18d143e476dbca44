#pragma once

#include "platform/Environment.h"
#include "platform/FileUrl.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace brivane::platform {

// A trash folder that cannot be used safely: the move that needed it fails and the file stays where
// it is. The message is a fixed English sentence.
class TrashUnavailableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The item a move or a removal was asked for is no longer the one that was checked: a folder on its
// path is now a symbolic link or no folder, or another file stands at its name. Nothing was removed;
// an item renamed into the trash before the difference showed was put back, or, when its old name was
// taken meanwhile, left in the trash with its info file. A fixed English sentence.
class TrashItemChangedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's trash in the freedesktop.org layout (version 1.0), shared with the desktop: its trash
// tools list, restore and empty what this program trashed, and this program finds what they
// trashed.
//
// Every trash folder holds `files/` (the trashed items) and `info/` (one NAME.trashinfo per item,
// holding its original path and deletion date). The trash of a file is:
// - the home trash ($XDG_DATA_HOME/Trash) when the file lies on the file system that holds the home
//   trash (the same mount point);
// - otherwise a trash at the top directory (mount point) of the file's file system:
//   TOP/.Trash/UID when TOP/.Trash is a real directory (not a symbolic link) with the sticky bit set,
//   else TOP/.Trash-UID, created 0700 when missing.
// A trash folder, its `files/` and its `info/` must be real directories (never symbolic links);
// those of a top directory must also belong to the user. Missing ones are created 0700.
//
// The Trash never copies: a file that cannot be renamed into the trash of its own file system stays
// where it is and the move fails.
//
// The calls are synchronous, block on the file system and may run on any thread; the object holds
// no state besides its configuration.
class Trash {
public:
    // Answers whether the status of an item (fstatat without following a final link) shows the item
    // that the caller checked.
    using ItemCheck = std::function<bool(const struct ::stat& status)>;

    // The mount point of the file system that holds a path (the longest mount-point prefix of the
    // mount table), or nothing. May throw; its error reaches the caller of the operation that asked.
    using MountPointLookup = std::function<std::optional<FileUrl>(const FileUrl& path)>;

    // `homeTrash` is the home trash folder ($XDG_DATA_HOME/Trash, symbolic links resolved);
    // `mountPointOf` finds a path's top directory; `uid` names the user's top-directory trashes.
    Trash(FileUrl homeTrash, MountPointLookup mountPointOf, uid_t uid);

    // The trash of the user whose home folder is `home`: the home trash $XDG_DATA_HOME/Trash
    // (home/.local/share/Trash by default, the existing part resolved with realpath()), top
    // directories from the process's mount table read at each use, and the real user id.
    static Trash forUser(const FileUrl& home, const EnvironmentLookup& environment = processEnvironment);

    const FileUrl& homeTrash() const noexcept { return homeTrash_; }
    uid_t uid() const noexcept { return uid_; }

    // Moves `item` (a canonical absolute path strictly inside the folder `within`) into the trash of
    // its file system and returns the trashed item's URL, TRASH/files/NAME. NAME is the item's own
    // name, or "STEM.N.EXTENSION" (N = 2, 3, ...) when that name is taken in the trash.
    //
    // The item is reached by descriptors only: its parent folder is opened one component at a time
    // from "/" without following a symbolic link, the item's status is read through that folder and
    // must satisfy `isExpected`, and the parent must lie on the item's file system. Then the info
    // file TRASH/info/NAME.trashinfo is written, created exclusively (0600, no-follow), with the
    // percent-encoded original path (absolute in the home trash, relative to the top directory in a
    // top-directory trash) and the local deletion time, and the item is renamed from the parent's
    // descriptor into files/NAME without replacing anything there. After the rename the moved item
    // must still satisfy `isExpected` and its parent must still stand at the parent's path; if not,
    // it is renamed back (without replacing anything) and the info file removed. When the rename
    // fails the info file is removed again and nothing else has changed.
    //
    // Throws TrashItemChangedError when the item or its path is no longer what was checked,
    // std::system_error for a failed system call (EXDEV when the item and its trash lie on different
    // mounts), TrashUnavailableError when no trash folder of the item's file system may be used.
    FileUrl moveToTrash(const FileUrl& item, const FileUrl& within, const ItemCheck& isExpected) const;
    // The same for whatever item the path names when the move starts: `within` is "/" and the item
    // expected is the one first found there (same device and inode).
    FileUrl moveToTrash(const FileUrl& item) const;

    // Permanently removes a trashed item that lies inside the `files/` folder of one of the user's
    // trashes (else TrashUnavailableError). The trash folder is opened one component at a time from
    // "/" without following a symbolic link, its `files/` and `info/` folders from it the same way,
    // and both must be real directories of the user; folders below `files/` are opened alike. A
    // link on the way, or an item whose status (read through its folder's descriptor) does not
    // satisfy `isExpected`, is refused with TrashItemChangedError; then the item is unlinked
    // relative to that descriptor (never a recursive removal, so a folder is refused with EISDIR
    // and left whole) and, when the item lies directly in `files/`, its info file relative to the
    // `info/` descriptor. The location is not checked against the safety policy here: callers check
    // it with `isInTrashFiles` (and the ancestor check of the safety policy) first. Throws
    // std::system_error when the item cannot be unlinked; the info file then stays. Once the item
    // is gone the removal counts as done: an info file that is already missing is fine, and one
    // that cannot be unlinked (which practically never happens where its item could be) is left
    // behind, where trash tools show it as an entry without its item.
    void removeTrashed(const FileUrl& trashed, const ItemCheck& isExpected) const;
    // The same for whatever item lies at that place.
    void removeTrashed(const FileUrl& trashed) const;

    // True when `url` lies strictly inside the `files/` folder of the home trash or of one of the
    // user's trashes at the top directory of the file system that holds `url` (TOP/.Trash/UID/files,
    // TOP/.Trash-UID/files). A `files/` folder itself, a trash of another user and an `info/` folder
    // are not inside. Lexical on the standardized path apart from the mount-point lookup, whose
    // error passes through.
    bool isInTrashFiles(const FileUrl& url) const;

    // The info file that belongs to an item directly inside a trash's `files/` folder
    // (TRASH/info/NAME.trashinfo), or nothing for any other URL. Lexical.
    std::optional<FileUrl> infoFile(const FileUrl& trashed) const;

private:
    // The trash folder whose `files/` strictly contains `url`, among the home trash and the user's
    // trashes at the top directory of `url`.
    std::optional<FileUrl> trashHolding(const FileUrl& url) const;

    FileUrl homeTrash_;
    MountPointLookup mountPointOf_;
    uid_t uid_;
};

} // namespace brivane::platform
