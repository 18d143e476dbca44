// make-tree: builds a reproducible synthetic folder tree shaped like a developer's home folder, for
// the scanner benchmarks.
//
//   make-tree [--files N] DIR
//
// DIR must not exist yet or be empty. The same N always gives the same tree (names, sizes, contents
// and ages): source projects with node_modules and .git objects, tool and application caches, old and
// new logs, downloads with installers, documents and pictures with byte-identical copies, a deep
// chain of folders and one very wide folder. Most files are small, so that a tree of 1,000,000 files
// takes a few GiB; a few medium files give the duplicate comparison something to read.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A small fixed generator (splitmix64), so the tree does not depend on the standard library's
// distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

private:
    std::uint64_t state_;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "make-tree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

class Builder {
public:
    Builder(std::string root, std::uint64_t target)
        : root_(std::move(root)), target_(target), random_(target) {
        std::uint64_t fill = 0x5DEECE66Dull;
        buffer_.resize(8 << 20);
        for (char& c : buffer_) {
            fill = fill * 6364136223846793005ull + 1442695040888963407ull;
            c = static_cast<char>(fill >> 56);
        }
    }

    bool full() const { return made_ >= target_; }
    std::uint64_t made() const { return made_; }
    std::uint64_t bytes() const { return bytes_; }
    Random& random() { return random_; }

    void folder(const std::string& relative) {
        std::string path = root_;
        std::size_t start = 0;
        while (start <= relative.size()) {
            std::size_t slash = relative.find('/', start);
            if (slash == std::string::npos) {
                slash = relative.size();
            }
            path += "/" + relative.substr(start, slash - start);
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                die("mkdir " + path);
            }
            start = slash + 1;
        }
    }

    // A file of `size` bytes whose content is chosen by `seed`: the same seed and size give the same
    // bytes, which is how byte-identical copies are made. `ageDays` sets its modification time.
    void file(const std::string& relative, std::size_t size, std::uint64_t seed, int ageDays = 0) {
        if (full()) {
            return;
        }
        std::string path = root_ + "/" + relative;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            die("create " + path);
        }
        std::size_t offset = static_cast<std::size_t>(seed % (buffer_.size() / 2));
        std::size_t left = size;
        while (left > 0) {
            std::size_t chunk = std::min(left, buffer_.size() - offset);
            ssize_t written = write(fd, buffer_.data() + offset, chunk);
            if (written <= 0) {
                die("write " + path);
            }
            left -= static_cast<std::size_t>(written);
            offset = 0;
        }
        if (ageDays > 0) {
            struct timespec times[2];
            clock_gettime(CLOCK_REALTIME, &times[0]);
            times[0].tv_sec -= static_cast<time_t>(ageDays) * 86400;
            times[1] = times[0];
            futimens(fd, times);
        }
        close(fd);
        ++made_;
        bytes_ += size;
    }

    // A small file: most real files are under a few KiB.
    std::size_t smallSize() {
        std::uint64_t roll = random_.below(100);
        if (roll < 10) {
            return 0;
        }
        if (roll < 80) {
            return 16 + random_.below(1024);
        }
        if (roll < 97) {
            return 1024 + random_.below(8192);
        }
        return 8192 + random_.below(64 * 1024);
    }

private:
    std::string root_;
    std::uint64_t target_;
    std::uint64_t made_ = 0;
    std::uint64_t bytes_ = 0;
    Random random_;
    std::string buffer_;
};

std::string number(std::uint64_t n) {
    return std::to_string(n);
}

// A JavaScript project with its manifest, lock file, sources, .git objects and node_modules.
void project(Builder& b, std::uint64_t id, std::uint64_t files) {
    std::string base = "Projects/project-" + number(id);
    b.folder(base + "/src/components");
    b.file(base + "/package.json", 300, id);
    b.file(base + "/package-lock.json", 4000, id + 1);
    std::uint64_t sources = files / 5;
    for (std::uint64_t i = 0; i < sources && !b.full(); ++i) {
        std::string dir = base + "/src/components/group-" + number(i / 40);
        if (i % 40 == 0) {
            b.folder(dir);
        }
        b.file(dir + "/module-" + number(i) + ".ts", b.smallSize(), b.random().next());
    }
    std::uint64_t objects = files / 6;
    for (std::uint64_t i = 0; i < objects && !b.full(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02" PRIx64, i % 256);
        std::string dir = base + "/.git/objects/" + hex;
        if (i < 256) {
            b.folder(dir);
        }
        b.file(dir + "/obj" + number(i), b.smallSize(), b.random().next());
    }
    std::uint64_t modules = files - sources - objects;
    for (std::uint64_t i = 0; i < modules && !b.full(); ++i) {
        std::uint64_t package = i / 25;
        std::string dir = base + "/node_modules/pkg-" + number(package) + "/lib/sub-" + number((i / 5) % 5);
        if (i % 5 == 0) {
            b.folder(dir);
        }
        if (i % 25 == 0) {
            b.file(base + "/node_modules/pkg-" + number(package) + "/package.json", 200, package);
        }
        b.file(dir + "/index-" + number(i) + ".js", b.smallSize(), b.random().next());
    }
}

// Files spread over a folder tree below `base`, `perFolder` to a folder, two levels deep.
void spread(Builder& b, const std::string& base, std::uint64_t files, std::uint64_t perFolder,
            const char* extension, int ageDays = 0) {
    for (std::uint64_t i = 0; i < files && !b.full(); ++i) {
        std::uint64_t folder = i / perFolder;
        std::string dir = base + "/d" + number(folder / 32) + "/e" + number(folder % 32);
        if (i % perFolder == 0) {
            b.folder(dir);
        }
        b.file(dir + "/f" + number(i) + extension, b.smallSize(), b.random().next(), ageDays);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t target = 1'000'000;
    std::string root;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            target = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--help" || arg == "-h") {
            std::puts("usage: make-tree [--files N] DIR");
            return 0;
        } else if (root.empty()) {
            root = std::string(arg);
        } else {
            std::fprintf(stderr, "usage: make-tree [--files N] DIR\n");
            return 2;
        }
    }
    if (root.empty() || target == 0) {
        std::fprintf(stderr, "usage: make-tree [--files N] DIR\n");
        return 2;
    }
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
        die("mkdir " + root);
    }

    Builder b(root, target);
    const std::uint64_t n = target;

    // Medium files in pairs of identical copies, for the duplicate comparison (about 0.02 %).
    b.folder("Pictures/originals");
    b.folder("Pictures/copies");
    std::uint64_t mediumPairs = std::max<std::uint64_t>(1, n / 10'000);
    for (std::uint64_t i = 0; i < mediumPairs && !b.full(); ++i) {
        std::size_t size = (1u << 20) + static_cast<std::size_t>(b.random().below(3u << 20));
        b.file("Pictures/originals/photo-" + number(i) + ".jpg", size, i * 7919);
        b.file("Pictures/copies/photo-" + number(i) + " copy.jpg", size, i * 7919);
    }
    // Small documents, one in ten with an identical copy elsewhere.
    b.folder("Documents/notes");
    b.folder("Documents/archive");
    std::uint64_t documents = n * 4 / 100;
    for (std::uint64_t i = 0; i < documents && !b.full(); ++i) {
        std::size_t size = 100 + static_cast<std::size_t>(b.random().below(20'000));
        std::uint64_t seed = b.random().next();
        b.file("Documents/notes/note-" + number(i) + ".md", size, seed);
        if (i % 10 == 0) {
            b.file("Documents/archive/note-" + number(i) + ".md", size, seed);
        }
    }
    // Downloads: installers and other files.
    b.folder("Downloads");
    for (std::uint64_t i = 0; i < n / 200 && !b.full(); ++i) {
        const char* extensions[] = {".zip", ".dmg", ".tar.gz", ".pdf", ".png"};
        b.file("Downloads/download-" + number(i) + extensions[i % 5], b.smallSize(), b.random().next(), 10);
    }
    // Logs: aged and recent.
    b.folder("Library/Logs/Tool");
    b.folder(".npm/_logs");
    for (std::uint64_t i = 0; i < n / 100 && !b.full(); ++i) {
        bool old = i % 2 == 0;
        b.file("Library/Logs/Tool/run-" + number(i) + ".log", b.smallSize(), b.random().next(), old ? 30 : 0);
        if (i % 10 == 0) {
            b.file(".npm/_logs/debug-" + number(i) + ".log", b.smallSize(), b.random().next(), old ? 30 : 0);
        }
    }
    // Caches: tool caches, application caches (Linux and macOS shaped), the npm content cache.
    spread(b, ".cache/pip/http-v2", n * 3 / 100, 64, "");
    spread(b, ".cache/thumbnails", n * 3 / 100, 128, ".png");
    spread(b, ".cache/org.example.editor", n * 4 / 100, 128, "");
    spread(b, "Library/Caches/com.example.browser", n * 3 / 100, 128, "");
    spread(b, ".npm/_cacache/content-v2/sha512", n * 5 / 100, 64, "");
    spread(b, ".local/share/app-data", n * 2 / 100, 64, ".db");
    // A deep chain of folders and one wide folder.
    std::string deep = "Documents/deep";
    for (int level = 0; level < 40 && !b.full(); ++level) {
        deep += "/level-" + number(static_cast<std::uint64_t>(level));
        b.folder(deep);
        for (int k = 0; k < 25; ++k) {
            b.file(deep + "/entry-" + number(static_cast<std::uint64_t>(k)) + ".txt", b.smallSize(),
                   b.random().next());
        }
    }
    b.folder("Documents/wide");
    for (std::uint64_t i = 0; i < n * 2 / 100 && !b.full(); ++i) {
        b.file("Documents/wide/item-" + number(i) + ".txt", b.smallSize(), b.random().next());
    }
    // Projects take the rest, in projects of about 5,000 files.
    for (std::uint64_t id = 0; !b.full(); ++id) {
        project(b, id, 5'000);
    }

    std::printf("{\"files\":%" PRIu64 ",\"bytes\":%" PRIu64 ",\"root\":\"%s\"}\n", b.made(), b.bytes(),
                root.c_str());
    return 0;
}
