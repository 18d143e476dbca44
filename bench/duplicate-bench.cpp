// Runs the duplicate detector over every regular file of a tree, as a deep scan would: each file a
// reviewable candidate, a read budget of 4 GiB and the workload policy's number of hashes at once.
// Prints one JSON line: files, candidate bytes, bytes read, duplicate groups and files, whether the
// comparison was limited, issues, seconds of the comparison and its hashing throughput in MB/s.
// With --groups FILE it also writes the duplicate groups there, one to a line: the paths of its
// members, sorted and separated by tabs, the lines sorted too, so that two finders' groups compare
// with diff.
//
//     duplicate-bench TREE [--workers N] [--groups FILE]

#include "core/io/ScanControl.h"
#include "core/scan/DuplicateDetector.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using brivane::DuplicateDetector;
using brivane::FileIdentity;
using brivane::FileRecord;
using brivane::RiskLevel;
using brivane::platform::FileUrl;

int usage() {
    std::fprintf(stderr, "usage: duplicate-bench TREE [--workers N] [--groups FILE]\n");
    return 2;
}

// Every regular file below `root`, without following symbolic links, as the scanner records it.
std::vector<FileRecord> regularFiles(const std::filesystem::path& root) {
    std::vector<FileRecord> files;
    const FileUrl rootUrl = FileUrl::fromPath(root.string(), true);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error) || it->is_symlink(error)) {
            continue;
        }
        FileRecord record;
        record.url = FileUrl::fromPath(it->path().string());
        record.root = rootUrl;
        try {
            record.identity = FileIdentity::read(record.url);
        } catch (const std::system_error&) {
            continue;
        }
        record.risk = RiskLevel::review;
        files.push_back(std::move(record));
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    std::optional<int> workers;
    std::optional<std::string> groupsFile;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--workers" && i + 1 < argc) {
            workers = std::atoi(argv[++i]);
        } else if (std::string(argv[i]) == "--groups" && i + 1 < argc) {
            groupsFile = argv[++i];
        } else {
            return usage();
        }
    }
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(argv[1], error);
    if (error) {
        std::fprintf(stderr, "duplicate-bench: %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }

    const std::vector<FileRecord> files = regularFiles(root);
    std::int64_t candidateBytes = 0;
    for (const FileRecord& record : files) {
        if (record.identity.links == 1) {
            candidateBytes += record.identity.size;
        }
    }

    // The real hashing, counting the bytes that each successful hash read.
    std::atomic<std::int64_t> bytesRead{0};
    DuplicateDetector detector(std::make_shared<brivane::platform::SystemProcessInfo>(),
                               [&](const FileRecord& file, bool partial, brivane::ScanControl& control,
                                   const std::stop_token& stop) {
                                   std::string digest =
                                       DuplicateDetector::hashControlled(file, partial, control, stop);
                                   const std::int64_t size = file.identity.size;
                                   bytesRead += !partial || size <= DuplicateDetector::sampleThreshold
                                                    ? size
                                                    : 2 * DuplicateDetector::sampleLength;
                                   return digest;
                               });

    brivane::ScanControl control;
    const auto start = std::chrono::steady_clock::now();
    const DuplicateDetector::Result result = detector.detect(files, control, 4'294'967'296, workers);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::map<std::string, std::vector<std::string>> groups;
    std::int64_t duplicates = 0;
    for (const FileRecord& record : result.files) {
        if (record.duplicateGroup) {
            groups[*record.duplicateGroup].push_back(record.url.path());
            ++duplicates;
        }
    }
    if (groupsFile) {
        std::vector<std::string> lines;
        for (auto& [digest, paths] : groups) {
            std::sort(paths.begin(), paths.end());
            std::string line;
            for (const std::string& path : paths) {
                line += (line.empty() ? "" : "\t") + path;
            }
            lines.push_back(std::move(line));
        }
        std::sort(lines.begin(), lines.end());
        std::ofstream out(*groupsFile);
        for (const std::string& line : lines) {
            out << line << '\n';
        }
        if (!out) {
            std::fprintf(stderr, "duplicate-bench: cannot write %s\n", groupsFile->c_str());
            return 1;
        }
    }
    const std::int64_t read = bytesRead.load();
    nlohmann::json line = {
        {"files", files.size()},
        {"candidateBytes", candidateBytes},
        {"bytesRead", read},
        {"duplicateGroups", groups.size()},
        {"duplicateFiles", duplicates},
        {"limited", result.limited},
        {"issues", result.issues.size()},
        {"seconds", seconds},
        {"megabytesPerSecond", seconds > 0 ? static_cast<double>(read) / 1e6 / seconds : 0.0},
    };
    std::cout << line.dump() << '\n';
    return 0;
}
