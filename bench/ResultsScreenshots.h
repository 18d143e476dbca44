// The result pages for keldrun-screenshots: a made-up scan report whose files show on the smart, large
// and duplicates pages (two groups of identical copies among them, one protected file) and a
// selection of two files, so that the pictures show rows, groups and the selection bar.
#pragma once

#include "app/AppModel.h"
#include "support/AppStager.h"

#include <sys/stat.h>

#include <string>
#include <vector>

using brivane::app::Stager;

namespace keldrun_screenshots {

// Fills in each record's identity by hand instead of reading it from disk, so none of the files
// has to exist. The records go into a ScanReport handed to the model through Stager, and the
// selection is then taken from the same records. home is put directly before each row's path,
// which already starts with a slash, so pass it without a trailing one. With the same home, only
// the report's id and date differ between runs.
inline void seedResultPages(brivane::app::AppModel& model, const std::string& home) {
    using namespace brivane;
    using platform::FileUrl;
    // A null group means the file has no copies. The size is 64-bit because it is multiplied into
    // bytes below: 6100 becomes 6,100,000,000, too large for 32 bits.
    struct Row {
        const char* path;
        std::int64_t megabytes;
        FileCategory category;
        RiskLevel risk;
        const char* group;
    };
    // Row order matters: the selection below picks rows by position. Rows of one group need equal
    // sizes to pass as identical copies, as the three of 320 in group b do.
    const Row rows[] = {
        {"/Downloads/ubuntu-24.04-desktop-amd64.iso", 6100, FileCategory::downloads, RiskLevel::review,
         nullptr},
        {"/Videos/holiday-2023.mkv", 4200, FileCategory::largeFiles, RiskLevel::review, "a"},
        {"/Backups/holiday-2023.mkv", 4200, FileCategory::duplicates, RiskLevel::review, "a"},
        {"/.cache/huggingface/hub/model.safetensors", 2800, FileCategory::aiData, RiskLevel::review, nullptr},
        {"/.local/share/Steam/steamapps/common/game.pak", 1900, FileCategory::applicationData,
         RiskLevel::protected_, nullptr},
        {"/.cache/pip/http/wheels.tar", 950, FileCategory::caches, RiskLevel::assisted, nullptr},
        {"/Projects/site/node_modules/.cache/bundle.js", 410, FileCategory::developer, RiskLevel::assisted,
         nullptr},
        {"/Pictures/raw/IMG_2041.CR3", 320, FileCategory::duplicates, RiskLevel::review, "b"},
        {"/Desktop/IMG_2041.CR3", 320, FileCategory::duplicates, RiskLevel::review, "b"},
        {"/Pictures/export/IMG_2041 copy.CR3", 320, FileCategory::duplicates, RiskLevel::review, "b"},
        {"/.cache/thumbnails/large/cache.bin", 180, FileCategory::caches, RiskLevel::assisted, nullptr},
        {"/Documents/thesis-draft-final.pdf", 140, FileCategory::other, RiskLevel::review, nullptr},
    };
    std::vector<FileRecord> files;
    std::uint64_t inode = 100;
    for (const Row& row : rows) {
        FileRecord record;
        record.url = FileUrl::fromPath(home + row.path);
        record.root = FileUrl::fromPath(home, true);
        record.identity.device = 1;
        record.identity.inode = inode++;
        record.identity.size = row.megabytes * 1'000'000;
        record.identity.allocated = row.megabytes * 1'000'000 + 4096;
        // inode was already incremented above, so the first row has inode 100 but counts back 101
        // days, giving 1,721,273,600. Each later row is one day older.
        record.identity.modifiedSeconds = 1'730'000'000 - static_cast<std::int64_t>(inode) * 86'400;
        record.identity.links = 1;
        record.identity.mode = S_IFREG | 0644;
        record.category = row.category;
        record.risk = row.risk;
        record.explanationKey = "reason.large";
        record.confidence = EvidenceConfidence::contextual;
        if (row.group != nullptr) {
            record.duplicateGroup = row.group;
            record.mayShareContent = false;
        }
        files.push_back(std::move(record));
    }
    ScanReport report;
    report.id = platform::Uuid::random();
    report.date = platform::Date::now();
    report.roots = {ScanRoot{FileUrl::fromPath(home, true)}};
    // Copied, not moved, because the selection still reads files afterwards.
    report.files = files;
    report.visited = 412'118;
    Stager::setReport(model, report);

    std::set<std::string> selected;
    std::map<std::string, FileRecord> records;
    // Positions in the table, counted from 0: the pip wheels (950 MB) and the thumbnail cache (180
    // MB). Inserting a row above them changes what is selected.
    for (const std::size_t row : {std::size_t{5}, std::size_t{10}}) {
        selected.insert(files[row].url.path());
        records.emplace(files[row].url.path(), files[row]);
    }
    Stager::setSelectedRecords(model, records);
    Stager::setSelected(model, selected);
}

} // namespace keldrun_screenshots
