/*
 * Locates the autostart entry and decides from its text whether login start is on. The entry is
 * read in one bounded step and then scanned line by line, with string views into the loaded text,
 * so nothing is written and no state is kept between calls.
 */
#include "platform/LoginItem.h"

#include "platform/SmallFile.h"
#include "platform/StoragePaths.h"
#include "platform/TextFields.h"

#include <cerrno>
#include <string>

namespace brivane::platform {
namespace {

constexpr std::size_t maximumEntrySize = 64 * 1024;

} // namespace

FileUrl LoginItem::entry(const FileUrl& home, const EnvironmentLookup& environment) {
    return StoragePaths::configHome(home, environment).appending("autostart").appending(fileName);
}

LoginItem::Status LoginItem::status(const FileUrl& entry) {
    // Non-blocking, so that a FIFO planted under the name cannot stall the caller.
    const SmallFile file = readSmallFile(entry.path(), {.limit = maximumEntrySize,
                                                        .overflow = SmallFileOptions::Overflow::fail,
                                                        .regularOnly = true,
                                                        .nonBlocking = true});
    if (!file) {
        // ENOENT and ENOTDIR both mean that no entry can exist at this path, which is the ordinary
        // "off" answer; other failures mean that something is in the way.
        const bool missing =
            file.failure == SmallFile::Failure::open && (file.error == ENOENT || file.error == ENOTDIR);
        return missing ? Status::notRegistered : Status::notFound;
    }
    const std::string& text = file.content;

    bool inEntryGroup = false;
    bool sawEntryGroup = false;
    bool switchedOff = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, newline), " \t\r");
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // A later group, such as one for an action, turns this off again, so that its keys
            // cannot switch the entry off.
            inEntryGroup = line == "[Desktop Entry]";
            sawEntryGroup = sawEntryGroup || inEntryGroup;
            continue;
        }
        if (!inEntryGroup) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals), " \t\r");
        const std::string_view value = trimmed(line.substr(equals + 1), " \t\r");
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            // Sticky: one switching-off line is enough, and a later "Hidden=false" does not undo
            // it.
            switchedOff = true;
        }
    }
    if (!sawEntryGroup) {
        return Status::notFound;
    }
    return switchedOff ? Status::notRegistered : Status::enabled;
}

} // namespace brivane::platform
