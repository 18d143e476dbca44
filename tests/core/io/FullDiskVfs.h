#pragma once

// A full disk for SQLite, without a full disk: a file system layer that hands every call to SQLite's
// default one, except that while it is set full, every write to a file whose name contains the
// given text fails with SQLITE_FULL, which is how the default layer reports ENOSPC. While an object
// lives it is the default layer of every connection opened, so the code under test opens its
// database exactly as it always does. Connections opened through it must be closed before it goes.

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

namespace brivane::test {

class FullDiskVfs {
public:
    explicit FullDiskVfs(std::string match) {
        state().match = std::move(match);
        state().full = false;
        state().base = sqlite3_vfs_find(nullptr);
        if (state().base == nullptr) {
            throw std::runtime_error("no default SQLite file system");
        }
        vfs_ = *state().base;
        vfs_.zName = "keldrun-full-disk";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + state().base->szOsFile;
        vfs_.xOpen = &open;
        vfs_.pNext = nullptr;
        if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) {
            throw std::runtime_error("cannot register the SQLite file system");
        }
    }
    ~FullDiskVfs() { sqlite3_vfs_unregister(&vfs_); }
    FullDiskVfs(const FullDiskVfs&) = delete;
    FullDiskVfs& operator=(const FullDiskVfs&) = delete;

    void setFull(bool full) { state().full = full; }

private:
    struct State {
        sqlite3_vfs* base = nullptr;
        std::string match;
        std::atomic<bool> full{false};
    };
    static State& state() {
        static State shared;
        return shared;
    }

    // Our file record, followed in the same allocation by the default layer's own.
    struct File {
        sqlite3_file head;
        sqlite3_file* real;
        bool matches;
    };
    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* ours = reinterpret_cast<File*>(file);
        ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
        ours->matches = name != nullptr && std::strstr(name, state().match.c_str()) != nullptr;
        ours->head.pMethods = nullptr;
        const int code = state().base->xOpen(state().base, name, ours->real, flags, outFlags);
        if (ours->real->pMethods != nullptr) {
            ours->head.pMethods = &methods();
        }
        return code;
    }

    static const sqlite3_io_methods& methods() {
        static const sqlite3_io_methods table = [] {
            sqlite3_io_methods m{};
            m.iVersion = 3;
            m.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
            m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return real(f)->pMethods->xRead(real(f), b, n, o);
            };
            m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                if (state().full && reinterpret_cast<File*>(f)->matches) {
                    return SQLITE_FULL;
                }
                return real(f)->pMethods->xWrite(real(f), b, n, o);
            };
            m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
                return real(f)->pMethods->xTruncate(real(f), s);
            };
            m.xSync = [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
            m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
                return real(f)->pMethods->xFileSize(real(f), s);
            };
            m.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
            m.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
            m.xCheckReservedLock = [](sqlite3_file* f, int* r) {
                return real(f)->pMethods->xCheckReservedLock(real(f), r);
            };
            m.xFileControl = [](sqlite3_file* f, int op, void* a) {
                return real(f)->pMethods->xFileControl(real(f), op, a);
            };
            m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
            m.xDeviceCharacteristics = [](sqlite3_file* f) {
                return real(f)->pMethods->xDeviceCharacteristics(real(f));
            };
            m.xShmMap = [](sqlite3_file* f, int r, int s, int e, void volatile** p) {
                return real(f)->pMethods->xShmMap(real(f), r, s, e, p);
            };
            m.xShmLock = [](sqlite3_file* f, int o, int n, int flags) {
                return real(f)->pMethods->xShmLock(real(f), o, n, flags);
            };
            m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
            m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
                return real(f)->pMethods->xFetch(real(f), o, n, p);
            };
            m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
                return real(f)->pMethods->xUnfetch(real(f), o, p);
            };
            return m;
        }();
        return table;
    }

    sqlite3_vfs vfs_{};
};

} // namespace brivane::test
