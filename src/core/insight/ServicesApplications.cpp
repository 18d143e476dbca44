#include "core/insight/ServicesApplications.h"

#include "core/io/FileEnumerator.h"
#include "core/records/BrivaneError.h"
#include "core/records/Json.h"
#include "platform/Cancellation.h"
#include "platform/HomeDirectory.h"
#include "platform/SmallFile.h"
#include "platform/TextFields.h"

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>

namespace brivane {

namespace {

using platform::CancellationError;
using platform::throwIfCancelled;

// The largest description file (desktop entry, Flatpak metadata, Info.plist) that is read. A bigger one is
// not read at all, so that a cut-off line can never become a name.
constexpr std::size_t maximumDescriptionBytes = 256 * 1024;

constexpr std::string_view bundleExtension = "app";

std::int64_t saturatingAdd(std::int64_t total, std::int64_t amount) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(total, amount, &sum)) {
        return amount > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

// True when some component of `path` is `identifier`, or its last one is `identifier` + ".plist".
// Whole components only: "com.example.AppHelper" does not name "com.example.App".
bool namesIdentifier(std::string_view path, std::string_view identifier) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        if (component == identifier) {
            return true;
        }
        if (last) {
            return component.size() == identifier.size() + 6 && component.starts_with(identifier) &&
                   component.ends_with(".plist");
        }
        start = end + 1;
    }
    return false;
}

// A folder "app" inside a folder "flatpak": a Flatpak installation, whose every directory is one
// application named by its ID.
bool isFlatpakInstallation(const FileUrl& folder) {
    const std::string& path = folder.path();
    constexpr std::string_view suffix = "/flatpak/app";
    return path.ends_with(suffix);
}

// The contents of a small regular file, or nothing when it is missing, not a regular file (a link is
// followed: Flatpak's own "current" and "active" links stand on the way), larger than the cap or
// unreadable. Opened without blocking so that a FIFO or a device in its place cannot hold the walk.
std::optional<std::string> readDescriptionFile(const std::string& path) {
    platform::SmallFile file =
        platform::readSmallFile(path, {.limit = maximumDescriptionBytes,
                                       .overflow = platform::SmallFileOptions::Overflow::fail,
                                       .regularOnly = true,
                                       .nonBlocking = true});
    if (!file) {
        return std::nullopt;
    }
    return std::move(file.content);
}

// The escapes of a key file value: \s, \n, \t, \r and \\. Nothing for an unknown escape.
std::optional<std::string> unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out.push_back(value[i]);
            continue;
        }
        if (++i == value.size()) {
            return std::nullopt;
        }
        switch (value[i]) {
        case 's':
            out.push_back(' ');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case '\\':
            out.push_back('\\');
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// The untranslated value of `key` in `group` of a key file (the format of desktop entries and of
// Flatpak metadata): the first such key of the first such group. Nothing when the group or key is
// missing, the value is empty, holds a bad escape or is not valid UTF-8.
std::optional<std::string> keyFileValue(std::string_view text, std::string_view group, std::string_view key) {
    bool inGroup = false;
    bool groupSeen = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line = platform::trimmed(line, " \t\r");
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            if (inGroup) {
                return std::nullopt; // the group ended without the key
            }
            inGroup = !groupSeen && line.size() == group.size() + 2 && line.back() == ']' &&
                      line.substr(1, group.size()) == group;
            groupSeen = groupSeen || inGroup;
            continue;
        }
        if (!inGroup) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || platform::trimmed(line.substr(0, equals), " \t\r") != key) {
            continue;
        }
        std::optional<std::string> value = unescaped(platform::trimmed(line.substr(equals + 1), " \t\r"));
        if (!value || value->empty() || json::validUtf8(*value) != *value) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

// The text of an XML character run with the five named entities and numeric character references
// replaced. Nothing for an unknown or malformed reference.
std::optional<std::string> xmlText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    while (!raw.empty()) {
        const std::size_t amp = raw.find('&');
        out.append(raw.substr(0, amp));
        if (amp == std::string_view::npos) {
            break;
        }
        raw.remove_prefix(amp + 1);
        const std::size_t semicolon = raw.find(';');
        if (semicolon == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = raw.substr(0, semicolon);
        raw.remove_prefix(semicolon + 1);
        static constexpr std::pair<std::string_view, char> named[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool found = false;
        for (const auto& [entity, character] : named) {
            if (name == entity) {
                out.push_back(character);
                found = true;
            }
        }
        if (found) {
            continue;
        }
        if (name.size() < 2 || name.front() != '#') {
            return std::nullopt;
        }
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        if (digits.empty() || digits.size() > 6) {
            return std::nullopt;
        }
        for (char c : digits) {
            int digit = c >= '0' && c <= '9'          ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        }
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return std::nullopt;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// The string values of the top-level dictionary of an XML property list (the form of a bundle's
// Contents/Info.plist), by key. Values of other types, nested ones included, are passed over. Empty
// when the text is no XML property list (a binary one among them) or breaks off before the dictionary
// ends; a value that is not valid UTF-8 is left out.
std::map<std::string, std::string, std::less<>> propertyListStrings(std::string_view text) {
    std::map<std::string, std::string, std::less<>> strings;
    int depth = 0;          // open elements inside the top dictionary; 0 outside of it
    bool inTopDict = false; // inside the <dict> that follows <plist>
    bool sawPlist = false;
    std::optional<std::string> key; // the key whose value comes next
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        if (text.substr(at, 4) == "<!--") {
            const std::size_t end = text.find("-->", at + 4);
            if (end == std::string_view::npos) {
                return {};
            }
            at = end + 3;
            continue;
        }
        const std::size_t close = text.find('>', at);
        if (close == std::string_view::npos) {
            return {};
        }
        std::string_view tag = text.substr(at + 1, close - at - 1);
        const std::size_t contentStart = close + 1;
        at = contentStart;
        if (tag.empty() || tag.front() == '?' || tag.front() == '!') {
            continue;
        }
        const bool closing = tag.front() == '/';
        const bool empty = !closing && tag.back() == '/';
        std::string_view name = tag.substr(closing ? 1 : 0);
        if (empty) {
            name.remove_suffix(1);
        }
        name = name.substr(0, name.find_first_of(" \t\r\n"));
        if (!inTopDict) {
            if (!closing && name == "plist") {
                sawPlist = true;
            } else if (sawPlist && !closing && name == "dict" && !empty) {
                inTopDict = true;
            } else if (!closing) {
                return strings; // anything else at the top means no dictionary to read
            }
            continue;
        }
        if (closing) {
            if (depth == 0) {
                return strings; // the end of the top dictionary
            }
            --depth;
            continue;
        }
        if (depth > 0) {
            depth += empty ? 0 : 1;
            continue;
        }
        // A child of the top dictionary: a key, or the value of the key before it.
        const auto elementText = [&](std::string_view element) -> std::optional<std::string> {
            const std::string end = "</" + std::string(element) + ">";
            const std::size_t stop = text.find(end, contentStart);
            if (stop == std::string_view::npos) {
                return std::nullopt;
            }
            at = stop + end.size();
            return xmlText(text.substr(contentStart, stop - contentStart));
        };
        if (name == "key" && !empty) {
            key = elementText("key");
            if (!key) {
                return {};
            }
            continue;
        }
        if (name == "string") {
            std::optional<std::string> value = empty ? std::string() : elementText("string");
            if (!value && !empty) {
                return {};
            }
            if (key && value && json::validUtf8(*value) == *value) {
                strings.emplace(*key, std::move(*value));
            }
        } else if (!empty) {
            depth = 1; // a value of another type: skip what it holds
        }
        key.reset();
    }
    return {}; // the top dictionary never ended
}

class InventoryWalk {
public:
    InventoryWalk(const std::vector<FileRecord>& files, const std::stop_token& stop)
        : files_(files), stop_(stop) {}

    ApplicationInventory run(std::vector<FileUrl> pending) {
        std::int64_t visited = 0;
        while (!pending.empty()) {
            const FileUrl folder = std::move(pending.back());
            pending.pop_back();
            throwIfCancelled(stop_);
            struct ::stat status {};
            if (::stat(folder.path().c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
                continue; // nothing there: an application folder this machine does not have
            }
            const bool flatpak = isFlatpakInstallation(folder);
            try {
                FileEnumerator listing(folder, false);
                while (std::optional<FileUrl> entry = listing.next()) {
                    throwIfCancelled(stop_);
                    if (++visited > ApplicationAnalyzer::maximumEntries) {
                        inventory_.limited = true;
                        return finish();
                    }
                    if (pending.size() > ApplicationAnalyzer::maximumPendingFolders) {
                        inventory_.limited = true;
                        break;
                    }
                    const std::optional<FileIdentity> identity = snapshot(*entry);
                    if (!identity || !identity->isDirectory()) {
                        continue;
                    }
                    if (flatpak) {
                        addFlatpakApplication(*entry);
                    } else if (entry->pathExtension() == bundleExtension) {
                        addBundle(*entry);
                    } else {
                        pending.push_back(entry->directoryForm());
                    }
                }
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                addIssue(folder.path(), error);
            }
        }
        return finish();
    }

private:
    ApplicationInventory finish() {
        sortByName(inventory_.applications);
        return std::move(inventory_);
    }

    static void sortByName(std::vector<InstalledApplication>& applications) {
        // The user's locale; the C and POSIX locales (ICU's "en_US_POSIX") order letters by their
        // codes, upper case first, so they take the root order instead.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") {
            locale = icu::Locale::getRoot();
        }
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !collator) {
            status = U_ZERO_ERROR;
            collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (U_FAILURE(status) || !collator) {
            std::stable_sort(applications.begin(), applications.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; });
            return;
        }
        // Secondary strength: letters and accents decide, letter case does not.
        collator->setStrength(icu::Collator::SECONDARY);
        std::stable_sort(applications.begin(), applications.end(), [&](const auto& a, const auto& b) {
            UErrorCode compared = U_ZERO_ERROR;
            return collator->compareUTF8(icu::StringPiece(a.name.data(), static_cast<int32_t>(a.name.size())),
                                         icu::StringPiece(b.name.data(), static_cast<int32_t>(b.name.size())),
                                         compared) == UCOL_LESS;
        });
    }

    // A cancellation is passed on by the callers; any other failure is kept while there is room.
    void addIssue(const std::string& path, const std::exception& error) {
        if (inventory_.issues.size() >= ApplicationAnalyzer::maximumIssues) {
            inventory_.limited = true;
            return;
        }
        inventory_.issues.push_back(ScanIssue::make(path, localizedDescription(error)));
    }

    // The lstat snapshot of an entry; a failure becomes an issue for its path.
    std::optional<FileIdentity> snapshot(const FileUrl& entry) {
        try {
            return FileIdentity::read(entry);
        } catch (const std::exception& error) {
            addIssue(entry.path(), error);
            return std::nullopt;
        }
    }

    // A "*.app" directory. Its identifier and names come from the string values of the bundle's
    // Contents/Info.plist; without a readable one it has no identifier and is named by its file name
    // without the extension.
    void addBundle(const FileUrl& bundle) {
        std::map<std::string, std::string, std::less<>> info;
        if (std::optional<std::string> text = readDescriptionFile(bundle.path() + "/Contents/Info.plist")) {
            info = propertyListStrings(*text);
        }
        const auto value = [&](std::string_view key) -> std::optional<std::string> {
            const auto found = info.find(key);
            return found == info.end() || found->second.empty() ? std::nullopt : std::optional(found->second);
        };
        std::optional<std::string> name = value("CFBundleDisplayName");
        if (!name) {
            name = value("CFBundleName");
        }
        if (!name) {
            name = bundle.lastPathComponent();
            name->resize(name->size() - bundleExtension.size() - 1);
        }
        append(bundle, std::move(*name), value("CFBundleIdentifier"));
    }

    // A directory of a Flatpak installation: its name is the application ID; the display name comes
    // from the exported desktop entry, else from the deployment's metadata, else it is the ID.
    void addFlatpakApplication(const FileUrl& folder) {
        std::string identifier = folder.lastPathComponent();
        const std::string active = folder.path() + "/current/active";
        std::optional<std::string> name;
        if (std::optional<std::string> entry =
                readDescriptionFile(active + "/export/share/applications/" + identifier + ".desktop")) {
            name = keyFileValue(*entry, "Desktop Entry", "Name");
        }
        if (!name) {
            if (std::optional<std::string> metadata = readDescriptionFile(active + "/metadata")) {
                name = keyFileValue(*metadata, "Application", "name");
            }
        }
        if (!name) {
            name = identifier;
        }
        append(folder, std::move(*name), std::move(identifier));
    }

    void append(const FileUrl& url, std::string name, std::optional<std::string> bundleID) {
        InstalledApplication application;
        application.url = url.directoryForm();
        application.name = std::move(name);
        application.logicalBytes = bundleSize(url);
        if (bundleID) {
            for (const FileRecord& record : files_) {
                if (namesIdentifier(record.url.path(), *bundleID)) {
                    application.associatedBytes =
                        saturatingAdd(application.associatedBytes, record.identity.size);
                }
            }
        }
        application.bundleID = std::move(bundleID);
        inventory_.applications.push_back(std::move(application));
    }

    // The logical bytes of the regular files below `bundle`, each device and inode counted once (hard
    // links, also between two deployments of one application), symbolic links never followed. A
    // lower bound when a limit ends the walk, which then sets `limited`.
    std::int64_t bundleSize(const FileUrl& bundle) {
        std::vector<FileUrl> pending{bundle};
        std::unordered_set<std::string> seen;
        std::int64_t total = 0;
        std::int64_t examined = 0;
        while (!pending.empty()) {
            const FileUrl folder = std::move(pending.back());
            pending.pop_back();
            throwIfCancelled(stop_);
            try {
                FileEnumerator listing(folder, false);
                while (std::optional<FileUrl> entry = listing.next()) {
                    throwIfCancelled(stop_);
                    if (examined >= ApplicationAnalyzer::maximumBundleEntries ||
                        pending.size() > ApplicationAnalyzer::maximumPendingFolders) {
                        inventory_.limited = true;
                        return total;
                    }
                    ++examined;
                    const std::optional<FileIdentity> identity = snapshot(*entry);
                    if (!identity) {
                        continue;
                    }
                    if (identity->isDirectory()) {
                        pending.push_back(std::move(*entry));
                    } else if (identity->isRegular() && seen.insert(identity->storageKey()).second) {
                        total = saturatingAdd(total, identity->size);
                    }
                }
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                addIssue(folder.path(), error);
            }
        }
        return total;
    }

    const std::vector<FileRecord>& files_;
    const std::stop_token& stop_;
    ApplicationInventory inventory_;
};

} // namespace

ApplicationInventory ApplicationAnalyzer::analyze(const std::vector<FileRecord>& files,
                                                  const std::optional<std::vector<FileUrl>>& roots,
                                                  const std::stop_token& stop) const {
    return InventoryWalk(files, stop).run(roots ? *roots : defaultRoots());
}

std::vector<FileUrl> ApplicationAnalyzer::defaultRoots(const FileUrl& home) {
    return {FileUrl::fromPath("/Applications", true), home.appending("Applications", true),
            FileUrl::fromPath("/System/Applications", true), FileUrl::fromPath("/var/lib/flatpak/app", true),
            home.appending(".local").appending("share").appending("flatpak").appending("app", true)};
}

std::vector<FileUrl> ApplicationAnalyzer::defaultRoots() {
    return defaultRoots(platform::homeDirectory());
}

std::optional<std::string> ApplicationAnalyzer::exportedEntryValue(const FileUrl& folder,
                                                                   std::string_view key) {
    const std::string entry = folder.path() + "/current/active/export/share/applications/" +
                              folder.lastPathComponent() + ".desktop";
    const std::optional<std::string> text = readDescriptionFile(entry);
    return text ? keyFileValue(*text, "Desktop Entry", key) : std::nullopt;
}

} // namespace brivane
