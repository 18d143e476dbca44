#pragma once

#include "platform/FileUrl.h"

#include <string>

namespace brivane::app {

// Writes and removes the program's entry in the desktop's autostart folder, the entry that
// platform::LoginItem reads. An enabled entry is one this writes; disabling removes the file, so a
// "Hidden=true" left by the desktop goes with it and the next enabling writes a fresh entry.
struct LoginItemRegistration {
    // The entry that starts `program` (an absolute path) at login. Exec holds the path quoted and
    // escaped as desktop entries require, so that no character of the path can add an argument, a
    // field code or a key. Throws BrivaneError::denied for a path that an entry cannot hold: a relative
    // one, one with control characters or one that is not UTF-8.
    static std::string entryText(const std::string& program);

    // Writes the entry for `program` at `entry` through PrivateFileWriter (a reader never sees half an
    // entry), creating the autostart folder owner-only when it is missing. Throws std::system_error
    // for a failed system call and the refusals of entryText.
    static void registerProgram(const platform::FileUrl& entry, const std::string& program);

    // Removes the entry; when there is none, nothing happens. Throws std::system_error otherwise (also
    // for a folder under the entry's name, which is left alone).
    static void unregister(const platform::FileUrl& entry);

    // The absolute path of the running program, from /proc/self/exe. Throws std::system_error.
    static std::string runningProgram();
};

} // namespace brivane::app
