/*
 * Decides whether software that may be using a record's files is running, by comparing names with
 * two readings: the running applications and the command lines. A record's rule selects either a
 * fixed family of program names or an owner taken from the record's path; a rule with neither is
 * inactive without any reading. Readings are normalized once into an ActivitySample that the
 * checker reuses for a short interval under its mutex. One checker takes applications from a
 * listing and command lines from a process-listing tool, the other takes both from a single pass
 * over the proc tree. Both end in decide, where a failed reading gives unchecked, not inactive.
 */
#include "core/cleanup/ProcessActivity.h"

#include "core/io/TimedFileRead.h"
#include "core/records/Json.h"
#include "platform/Dispatch.h"
#include "platform/Process.h"
#include "platform/SmallFile.h"
#include "platform/SystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <utility>

namespace brivane {
namespace {

using namespace std::string_view_literals;

// ---- Families and aliases ----

constexpr std::array aiModelFamily{"ollama"sv,       "lm studio"sv, "lmstudio"sv, "lms"sv,
                                   "llama-server"sv, "llama-cli"sv, "python"sv,   "python3"sv};
// Node is left out, so a plain node process does not count against the npm content cache. npm run
// as "node .../npm-cli.js" is found through npmMarkers instead.
constexpr std::array npmFamily{"npm"sv, "npx"sv, "yarn"sv, "pnpm"sv};
constexpr std::array nodeFamily{"node"sv, "npm"sv, "npx"sv, "yarn"sv, "pnpm"sv};
constexpr std::array pipFamily{"pip"sv, "pip3"sv};
constexpr std::array brewFamily{"brew"sv};
// Shared by two rules that match differently: xcode-derived-review-v1 needs a whole name, while
// project-build-cache-review-v2 also accepts an executable path that contains one, because its id
// ends in review-v2.
constexpr std::array xcodeFamily{"xcode"sv, "xcodebuild"sv, "swift"sv, "swiftc"sv,       "swift-frontend"sv,
                                 "clang"sv, "clang++"sv,    "metal"sv, "sourcekit-lsp"sv};
// A version missing here is still found among the command lines: the rule ends in review-v2, so
// /usr/bin/python3.10 becomes "usrbinpython310", which contains "python".
constexpr std::array pythonFamily{"python"sv,     "python3"sv,    "python3.11"sv,
                                  "python3.12"sv, "python3.13"sv, "python3.14"sv};
constexpr std::array unityFamily{"unity"sv, "unityshadercompiler"sv, "bee_backend"sv};
constexpr std::array godotFamily{"godot"sv, "godot_mono"sv};
// "uv" has two characters, below the minimum of matchesPrepared, so it matches as a whole name
// only. The longer names also match inside an executable path.
constexpr std::array toolFamily{"uv"sv, "uvx"sv, "pip"sv, "pip3"sv, "gradle"sv, "gradlew"sv, "java"sv};

// Holds views only. The names live in the constexpr arrays above, which is why family can hand out
// a span that stays valid for the whole run.
struct FamilyRow {
    std::string_view rule;
    std::span<const std::string_view> names;
};

// The rule ids are more than keys: decide and matchesCommand also test their prefix (unity-,
// godot-) and their suffix (review-v2), so renaming a rule changes how it matches. The array size
// must equal the number of rows, since a surplus row would have an empty rule and match a record
// with an empty rule id.
constexpr std::array<FamilyRow, 11> familyTable{{
    {"ai-model-review-v2", aiModelFamily},
    {"npm-content-cache-review-v1", npmFamily},
    {"node-dependencies-review-v1", nodeFamily},
    {"pip-download-cache-review-v1", pipFamily},
    {"brew-download-cache-review-v1", brewFamily},
    {"xcode-derived-review-v1", xcodeFamily},
    {"project-build-cache-review-v2", xcodeFamily},
    {"python-bytecode-cache-review-v2", pythonFamily},
    {"unity-build-cache-review-v1", unityFamily},
    {"godot-import-cache-review-v1", godotFamily},
    {"tool-download-cache-review-v2", toolFamily},
}};

// All four ids end in review-v2, which is what lets matchesCommand look for the owner inside
// executable paths. An owner rule without that suffix would match a command by its exact name
// only.
constexpr std::array ownerMatchedRules{"user-app-cache-review-v2"sv, "container-app-cache-review-v2"sv,
                                       "electron-cache-review-v2"sv, "aged-user-log-review-v2"sv};

// Alias members are searched for in normalized text, so they must be written in that form: lower
// case, without dots, spaces or hyphens. "org.swift.swiftpm" therefore has to appear as
// "orgswiftswiftpm".
constexpr std::array aliasGoogle{"google"sv, "chrome"sv, "chromium"sv};
constexpr std::array aliasJetBrains{"jetbrains"sv, "idea"sv, "pycharm"sv, "webstorm"sv, "rider"sv};
constexpr std::array aliasUnity{"unityhub"sv, "unity"sv};
constexpr std::array aliasSwift{"orgswiftswiftpm"sv, "swift"sv, "sourcekit"sv};
constexpr std::array aliasNode{"pnpm"sv, "node"sv};
constexpr std::array aliasPlaywright{"msplaywright"sv, "playwright"sv, "chrome"sv,
                                     "chromium"sv,     "firefox"sv,    "webkit"sv};
// A group's position here is its bit in PreparedName::aliases. That field has 32 bits, so there
// can be no more than 32 groups.
constexpr std::array<std::span<const std::string_view>, 6> aliasGroups{
    aliasGoogle, aliasJetBrains, aliasUnity, aliasSwift, aliasNode, aliasPlaywright};

// The entries with a closing space need an argument after the program. A bare "/usr/bin/npm" does
// not contain "/npm ", but matchesCommand has already accepted it by its last path component.
constexpr std::array npmMarkers{"npm-cli.js"sv, "npx-cli.js"sv, "pnpm.cjs"sv, "pnpm.js"sv, "yarn.js"sv,
                                "yarn.cjs"sv,   "/npm "sv,      "/npx "sv,    "/pnpm "sv,  "/yarn "sv};
// These find pip where the executable is not named pip, as in "python3 -m pip install x". " -m
// pip" has no closing space, so it also matches at the end of a line.
constexpr std::array pipMarkers{" -m pip"sv, "/pip "sv, "/pip3 "sv};

// An empty needle is found in every text, so the tables passed here must not contain one.
bool containsAny(std::string_view text, std::span<const std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

// ---- Unicode ----

std::string lowercased(std::string_view text) {
    auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language. Under Turkish rules "I"
    // would become a dotless i, and a name such as "IDEA" would no longer equal "idea".
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

// A character (grapheme cluster) counts as a letter or a number by its first code point: alphabetic,
// or with a numeric value.
bool isLetterOrNumber(UChar32 c) {
    // The numeric type covers more than decimal digits: "½" is kept as well as "3", while dots,
    // hyphens and spaces are dropped.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// ---- Small reads of the proc tree ----

// Up to `limit` bytes of a regular file; nothing when it cannot be opened or is no regular file (a
// FIFO named by a process's environment must never block the listing).
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit, bool requireRegular) {
    // The callers require a regular file for the desktop file, whose path comes from a process's
    // environment. They read the proc files without that condition.
    platform::SmallFile file =
        platform::readSmallFile(path, {.limit = limit, .regularOnly = requireRegular, .nonBlocking = true});
    if (!file) {
        return std::nullopt;
    }
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // content would be copied.
    return std::move(file.content);
}

std::optional<std::string> readLink(const std::string& path) {
    // readlink writes no terminating zero and cuts a longer target without an error, so the string
    // is sized first and then shortened to the returned length.
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    // The kernel marks an executable that was replaced or removed since the start.
    constexpr std::string_view deleted = " (deleted)";
    // Removing the mark keeps the name comparable: "/usr/bin/node (deleted)" gives the last
    // component "node" and not "node (deleted)".
    if (target.ends_with(deleted)) {
        target.resize(target.size() - deleted.size());
    }
    return target;
}

// The real user id of a process's status text ("Uid:\treal\teffective\tsaved\tfs").
std::optional<uid_t> realUser(std::string_view status) {
    // Walks the text line by line. A last line without a newline ends at size(), and start then
    // becomes size() + 1, which ends the loop.
    for (std::size_t start = 0; start < status.size();) {
        const auto end = std::min(status.find('\n', start), status.size());
        std::string_view line = status.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with("Uid:")) {
            continue;
        }
        line.remove_prefix(4);
        const auto digits = line.find_first_not_of(" \t");
        if (digits == std::string_view::npos) {
            return std::nullopt;
        }
        line.remove_prefix(digits);
        uid_t user = 0;
        // from_chars stops at the first character that is no digit, so "1000\t1001\t1000\t1000"
        // yields 1000, the first of the four ids.
        const auto [end2, error] = std::from_chars(line.data(), line.data() + line.size(), user);
        if (error != std::errc() || end2 == line.data()) {
            return std::nullopt;
        }
        return user;
    }
    // An empty result compares unequal to any user id, so processes leaves out a process whose
    // status has no usable Uid line.
    return std::nullopt;
}

// Returns a view into the environment text, which must therefore outlive the result. For "NAME="
// the result is an empty view, not nothing, so callers test for emptiness separately.
std::optional<std::string_view> variable(std::string_view environment, std::string_view name) {
    for (std::size_t start = 0; start < environment.size();) {
        const auto end = std::min(environment.find('\0', start), environment.size());
        const std::string_view entry = environment.substr(start, end - start);
        start = end + 1;
        // The size test keeps entry[name.size()] in range. The "=" test stops
        // GIO_LAUNCHED_DESKTOP_FILE from matching the entry GIO_LAUNCHED_DESKTOP_FILE_PID, which
        // starts with the same text.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// The Name of a desktop file's [Desktop Entry] group.
std::optional<std::string> desktopName(const std::string& path) {
    const auto content = readSmallFile(path, 65536, true);
    if (!content) {
        return std::nullopt;
    }
    bool inEntry = false;
    std::string_view text(*content);
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.starts_with('[')) {
            // Each group header switches the flag on or off, so a Name in a later group, such as
            // one describing a desktop action, is not taken for the application's name.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (inEntry && line.starts_with("Name")) {
            std::string_view rest = line.substr(4);
            rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
            // Only spaces may stand between "Name" and "=". "Name = Files" is accepted, while the
            // translated "Name[de]=Dateien" is passed over because "[" follows.
            if (rest.starts_with('=')) {
                rest.remove_prefix(1);
                rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
                // An empty Name does not end the search; a later one in the same group can still
                // supply the value.
                if (!rest.empty()) {
                    return json::validUtf8(rest);
                }
            }
        }
    }
    return std::nullopt;
}

// Trailing slashes are dropped first, so "/opt/app/" gives "app". The root stays "/", and a text
// without a slash is returned whole.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return path;
    }
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The component after the last run of components equal to `prefix`, and where it stands; nothing when
// no such run has a following component.
std::optional<std::pair<std::size_t, std::string>> afterLast(const std::vector<std::string>& components,
                                                             std::span<const std::string_view> prefix) {
    // There must be at least one component more than the prefix has. This also keeps the unsigned
    // subtraction in the loop from wrapping.
    if (components.size() <= prefix.size()) {
        return std::nullopt;
    }
    // The decrement happens before the body, so the first start tried leaves room for a following
    // component. With 5 components and a prefix of 2, start runs from 2 down to 0 and index is at
    // most 4.
    for (std::size_t start = components.size() - prefix.size(); start-- > 0;) {
        if (std::equal(prefix.begin(), prefix.end(),
                       components.begin() + static_cast<std::ptrdiff_t>(start))) {
            const auto index = start + prefix.size();
            return std::pair{index, components[index]};
        }
    }
    return std::nullopt;
}

// The innermost of two owner folders.
std::optional<std::string> innermost(const std::vector<std::string>& components,
                                     std::span<const std::string_view> first,
                                     std::span<const std::string_view> second) {
    auto a = afterLast(components, first);
    auto b = afterLast(components, second);
    // Compares where the two owner components stand. If one owner is at index 4 and the other at
    // index 7, the one at 7 wins, because it lies deeper in the path.
    if (a && (!b || a->first >= b->first)) {
        return std::move(a->second);
    }
    if (b) {
        return std::move(b->second);
    }
    return std::nullopt;
}

// Each entry is one whole path component, compared exactly and with its case. The Flatpak prefix
// needs two in a row: in ".var/app/org.example.App/cache" the owner is "org.example.App".
constexpr std::array containersPrefix{"Containers"sv};
constexpr std::array flatpakPrefix{".var"sv, "app"sv};
constexpr std::array supportPrefix{"Application Support"sv};
constexpr std::array configPrefix{".config"sv};
constexpr std::array logsPrefix{"Logs"sv};

} // namespace

// ---- Names prepared for matching ----

namespace detail {

// Normalizes names with one NFC instance and one character iterator, both made once: creating the
// iterator costs far more than using it.
class NameNormalizer {
public:
    // A failure in ICU does not fail the constructor: the member stays null and operator() goes on
    // without composing, or takes the simpler path by code points.
    NameNormalizer() {
        UErrorCode status = U_ZERO_ERROR;
        nfc_ = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status)) {
            nfc_ = nullptr;
        }
        status = U_ZERO_ERROR;
        characters_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            characters_.reset();
        }
    }

    // Lower-cased, then only the characters kept that are letters or numbers.
    std::string operator()(std::string_view text) {
        auto unicode =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        unicode.toLower(icu::Locale::getRoot());
        if (nfc_) {
            // One spelling for composed and decomposed letters, so that containment compares characters.
            UErrorCode status = U_ZERO_ERROR;
            // "é" written as "e" plus a combining accent becomes the single character U+00E9, so
            // both spellings give the same bytes. If normalizing fails, the lower-cased text is
            // used as it is.
            icu::UnicodeString composed = nfc_->normalize(unicode, status);
            if (U_SUCCESS(status)) {
                unicode = std::move(composed);
            }
        }
        icu::UnicodeString kept;
        if (characters_) {
            // The iterator keeps a reference to this string, so it must not change until the loop
            // ends. That state also means one normalizer cannot serve two threads at once.
            characters_->setText(unicode);
            for (int32_t start = characters_->first(), end = characters_->next();
                 end != icu::BreakIterator::DONE; start = end, end = characters_->next()) {
                if (isLetterOrNumber(unicode.char32At(start))) {
                    // Appends the whole cluster, so marks that follow a letter stay with it.
                    // "com.unity3d.UnityEditor" comes out as "comunity3dunityeditor".
                    kept.append(unicode, start, end - start);
                }
            }
        } else {
            // Without an iterator, each code point is judged alone, so a combining mark that is
            // neither alphabetic nor numeric is dropped. moveIndex32 steps over a surrogate pair
            // as one character.
            for (int32_t index = 0; index < unicode.length(); index = unicode.moveIndex32(index, 1)) {
                const UChar32 c = unicode.char32At(index);
                if (isLetterOrNumber(c)) {
                    kept.append(c);
                }
            }
        }
        std::string result;
        kept.toUTF8String(result);
        return result;
    }

private:
    // ICU owns this shared instance, so it is held as a plain pointer and not deleted here.
    const icu::Normalizer2* nfc_ = nullptr;
    std::unique_ptr<icu::BreakIterator> characters_;
};

} // namespace detail

namespace {

using detail::NameNormalizer;

// A normalized name, its length in characters, and the alias groups (one bit each, in their order)
// one of whose members it contains.
struct PreparedName {
    std::string text;
    int32_t length = 0;
    std::uint32_t aliases = 0;
};

PreparedName prepare(NameNormalizer& normalize, std::string_view name) {
    PreparedName prepared{normalize(name)};
    // Counts code points, not bytes: a name of two Cyrillic letters takes four bytes in UTF-8 but
    // still falls under the three-character minimum of matchesPrepared.
    prepared.length = icu::UnicodeString::fromUTF8(prepared.text).countChar32();
    for (std::size_t group = 0; group < aliasGroups.size(); ++group) {
        if (containsAny(prepared.text, aliasGroups[group])) {
            // One name can belong to several groups. "comgooglechrome" contains a member of group
            // 0 and one of group 5, so aliases becomes 1 + 32 = 33.
            prepared.aliases |= 1u << group;
        }
    }
    return prepared;
}

// For the static functions, which hold no checker's mutex. Each thread gets its own normalizer,
// created on first use, so the iterator inside is not shared.
NameNormalizer& threadNormalizer() {
    thread_local NameNormalizer normalizer;
    return normalizer;
}

bool matchesPrepared(const PreparedName& owner, const PreparedName& application) {
    // Containment means little for very short names, and an empty text is contained in every
    // other. Refusing fewer than three characters lets an unknown owner match no application here.
    if (owner.length < 3 || application.length < 3) {
        return false;
    }
    // Either side may be the longer one: owner "orgmozillafirefox" contains application "firefox".
    // "google" and "chromium" do not contain each other, but both carry the bit of group 0 and
    // match by alias.
    if (owner.text.find(application.text) != std::string::npos ||
        application.text.find(owner.text) != std::string::npos) {
        return true;
    }
    // Both sides contain a member of the same alias group.
    return (owner.aliases & application.aliases) != 0;
}

struct PreparedApplication {
    // Kept in its original spelling, because decide tests it for the case-sensitive prefix
    // "com.unity3d.UnityEditor".
    std::string bundleIdentifier;
    // The localized name lower-cased, for the family's exact names.
    std::string lowerName;
    PreparedName bundle;
    PreparedName name;
};

// One command line: trimmed and lower-cased, its first token and that token's last component.
struct PreparedCommand {
    std::string line;
    std::string executable;
    std::string name;
    // Made from the whole first token, folders included. "/opt/slack/run" becomes "optslackrun",
    // so a program can also match by the folder it is installed in.
    PreparedName normalizedExecutable;
};

PreparedCommand prepareCommand(NameNormalizer& normalize, std::string_view command) {
    const auto first = command.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        // A blank command leaves every field empty, and the normalized executable then has length
        // 0, which matchesPrepared refuses.
        command = {};
    } else {
        command = command.substr(first, command.find_last_not_of(" \t") - first + 1);
    }
    PreparedCommand prepared;
    prepared.line = lowercased(command);
    const std::string_view view(prepared.line);
    std::string_view executable;
    if (const auto start = view.find_first_not_of(' '); start != std::string_view::npos) {
        // Without a further space, find returns npos and the count exceeds what is left, which
        // substr cuts to the end. "/usr/bin/Python3 -m pip" gives the executable
        // "/usr/bin/python3" and the name "python3".
        executable = view.substr(start, view.find(' ', start) - start);
    }
    prepared.executable = std::string(executable);
    prepared.name = std::string(lastComponent(executable));
    prepared.normalizedExecutable = prepare(normalize, executable);
    return prepared;
}

// Tries the exact program name first, then whatever the rule allows beyond it. members must hold
// the prepared family for rules ending in review-v2; the other rules do not look at it.
bool matchesCommand(const PreparedCommand& command, const std::vector<std::string>& family,
                    const std::vector<PreparedName>& members, std::string_view rule) {
    const auto inFamily = [&](std::string_view text) {
        return std::find(family.begin(), family.end(), text) != family.end();
    };
    if (inFamily(command.name)) {
        return true;
    }
    // Covers binaries with a version in their name, such as "godot4", when the family lists
    // "godot".
    if (inFamily("godot") && command.name.starts_with("godot")) {
        return true;
    }
    const std::string_view view(command.line);
    // For the npm, pip and brew rules the marker test is final: its result is returned, and the
    // looser comparison below is not reached.
    if (rule == "npm-content-cache-review-v1" || rule == "node-dependencies-review-v1") {
        return containsAny(view, npmMarkers);
    }
    if (rule == "pip-download-cache-review-v1") {
        return containsAny(view, pipMarkers);
    }
    if (rule == "brew-download-cache-review-v1") {
        // Both parts are needed, as "/brew " alone could belong to some other program's folder.
        // The line is already lower-cased, so a path with "/Homebrew/" matches too.
        return view.find("/homebrew/") != std::string_view::npos &&
               (view.find("/brew.rb") != std::string_view::npos ||
                view.find("/brew ") != std::string_view::npos);
    }
    if (rule.ends_with("review-v2")) {
        return std::any_of(members.begin(), members.end(), [&](const PreparedName& member) {
            return matchesPrepared(member, command.normalizedExecutable);
        });
    }
    return false;
}

} // namespace

namespace detail {

// The running applications and command lines of one reading, prepared once for every check that
// reuses the reading.
struct ActivitySample {
    // SystemProcessActivityChecker keeps two samples and fills one list in each, since its
    // readings age separately. ProcProcessActivityChecker fills both lists of a single sample.
    std::vector<PreparedApplication> applications;
    std::vector<PreparedCommand> commands;
};

} // namespace detail

namespace {

using detail::ActivitySample;

void addApplications(ActivitySample& sample, NameNormalizer& normalize,
                     const std::vector<RunningApplication>& applications) {
    sample.applications.reserve(applications.size());
    for (const auto& application : applications) {
        PreparedApplication prepared;
        // An absent identifier or name becomes an empty text; its prepared form has length 0 and
        // so cannot match an owner.
        prepared.bundleIdentifier = application.bundleIdentifier.value_or("");
        prepared.lowerName = lowercased(application.localizedName.value_or(""));
        prepared.bundle = prepare(normalize, prepared.bundleIdentifier);
        prepared.name = prepare(normalize, application.localizedName.value_or(""));
        sample.applications.push_back(std::move(prepared));
    }
}

void addCommand(ActivitySample& sample, NameNormalizer& normalize, std::string_view line) {
    // Blank lines in a listing carry no process and are dropped before any work is spent on them.
    if (!line.empty()) {
        sample.commands.push_back(prepareCommand(normalize, line));
    }
}

// The guard's decision for one record. `applications` and `commands` give the prepared readings,
// each only when the decision needs it; nothing means the reading failed.
template <class Applications, class Commands>
ActivityState decide(const FileRecord& record, NameNormalizer& normalize, Applications applications,
                     Commands commands) {
    const std::string& rule = record.ruleID;
    std::vector<std::string> names;
    std::optional<PreparedName> ownerName;
    // Owner rules are tested before families. names receives the owner as written, for the exact
    // comparisons, and ownerName its normalized form, for containment and aliases.
    if (SystemProcessActivityChecker::isOwnerMatched(rule)) {
        names.push_back(SystemProcessActivityChecker::owner(record));
        ownerName = prepare(normalize, names.front());
    } else if (const auto related = SystemProcessActivityChecker::family(rule)) {
        names.assign(related->begin(), related->end());
    } else {
        // No process is associated with such a rule, so the answer comes without taking either
        // reading and cannot be unchecked.
        return ActivityState::inactive;
    }

    const ActivitySample* listed = applications();
    if (!listed) {
        // Reporting unchecked keeps a failed listing apart from an empty one; isInactive is false
        // for it.
        return ActivityState::unchecked;
    }
    if (ownerName) {
        for (const auto& application : listed->applications) {
            if (matchesPrepared(*ownerName, application.bundle) ||
                matchesPrepared(*ownerName, application.name)) {
                return ActivityState::active;
            }
        }
    }
    for (const auto& application : listed->applications) {
        const std::string& name = application.lowerName;
        // Here the whole lower-cased name must be equal: "python" in a family matches an
        // application called "Python" but not one called "Python Launcher".
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return ActivityState::active;
        }
        if (rule.starts_with("unity-") &&
            application.bundleIdentifier.starts_with("com.unity3d.UnityEditor")) {
            return ActivityState::active;
        }
        if (rule.starts_with("godot-") && name.starts_with("godot")) {
            return ActivityState::active;
        }
    }

    // Reached only when no application matched, so an active application spares the second
    // reading. listed must not be used from here on: a fresh reading may replace the sample it
    // points to.
    const ActivitySample* running = commands();
    if (!running) {
        return ActivityState::unchecked;
    }
    std::vector<PreparedName> members;
    // The owner is already prepared and is reused. Family names are prepared only for review-v2
    // rules, as matchesCommand ignores members for the others.
    if (ownerName) {
        members.push_back(*ownerName);
    } else if (rule.ends_with("review-v2")) {
        for (const auto& name : names) {
            members.push_back(prepare(normalize, name));
        }
    }
    for (const auto& command : running->commands) {
        if (matchesCommand(command, names, members, rule)) {
            return ActivityState::active;
        }
    }
    // Given only after both readings succeeded and nothing in them matched.
    return ActivityState::inactive;
}

// The line `ps -o command=` prints for a process: its arguments joined by spaces, control characters
// shown as "?", or its command name in brackets when it has no arguments.
std::string commandLine(std::string arguments, std::string_view command) {
    // The kernel ends every argument with a zero byte, so without this step the joined line would
    // end in a space.
    while (!arguments.empty() && arguments.back() == '\0') {
        arguments.pop_back();
    }
    if (arguments.empty()) {
        return "[" + std::string(command) + "]";
    }
    // "node\0a\tb\0" becomes "node a?b". Newlines are replaced as well, so one process stays one
    // line, as in the output of ps.
    for (char& c : arguments) {
        if (c == '\0') {
            c = ' ';
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return json::validUtf8(arguments);
}

} // namespace

// ---- Running applications from /proc ----

ProcRunningApplications::ProcRunningApplications() : ProcRunningApplications("/proc", ::getuid()) {}

ProcRunningApplications::ProcRunningApplications(std::string procRoot, uid_t user)
    : procRoot_(std::move(procRoot)), user_(user) {}

// Makes the full pass and discards the command lines. A caller that needs both should use
// processes, so that they come from the same moment.
std::vector<RunningApplication> ProcRunningApplications::runningApplications() {
    return processes().applications;
}

ProcProcesses ProcRunningApplications::processes() const {
    std::vector<std::pair<std::int64_t, std::string>> processes;
    if (DIR* directory = ::opendir(procRoot_.c_str())) {
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name(entry->d_name);
            std::int64_t pid = 0;
            // The whole name must be a positive number, which leaves out entries such as "self"
            // and "meminfo".
            const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (error == std::errc() && end == name.data() + name.size() && pid > 0) {
                processes.emplace_back(pid, std::string(name));
            }
        }
        ::closedir(directory);
    } else {
        // Thrown, not returned as an empty list, so that a checker reports unchecked instead of
        // taking an unreadable proc folder for an idle system.
        platform::throwSystemError(errno);
    }
    // Orders by process number, so the result does not depend on the order of the directory. Of
    // equal applications, the one with the lowest number is kept.
    std::sort(processes.begin(), processes.end());

    ProcProcesses found;
    std::vector<RunningApplication>& applications = found.applications;
    for (const auto& [pid, name] : processes) {
        const std::string folder = procRoot_ + "/" + name;
        const auto status = readSmallFile(folder + "/status", 65536, false);
        // Leaves out other users' processes, and those whose status can no longer be read because
        // they ended after the folder was listed.
        if (!status || realUser(*status) != user_) {
            continue;
        }
        // The command line, as ps shows it; a process that ended meanwhile has none and is left out.
        std::string comm = readSmallFile(folder + "/comm", 256, false).value_or("");
        while (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        if (auto arguments = readSmallFile(folder + "/cmdline", 1 << 20, false)) {
            if (!arguments->empty() || !comm.empty()) {
                found.commandLines.push_back(commandLine(std::move(*arguments), json::validUtf8(comm)));
            }
        }

        RunningApplication application;
        application.executablePath = readLink(folder + "/exe");

        // The views returned by variable point into this string, so it has to live until the end
        // of the iteration. An unreadable environment counts as an empty one.
        const auto environment = readSmallFile(folder + "/environ", 1 << 20, false).value_or("");
        std::optional<std::string> desktopFile;
        if (const auto launched = variable(environment, "GIO_LAUNCHED_DESKTOP_FILE");
            launched && !launched->empty()) {
            // Children inherit the launcher's variables: the desktop file names only the process the
            // launcher marked.
            const auto marked = variable(environment, "GIO_LAUNCHED_DESKTOP_FILE_PID");
            // A missing process number is accepted. When present it must equal this process's
            // folder name, so a child with number 812 that inherited "800" does not take over the
            // launcher's desktop file.
            if (!marked || *marked == name) {
                desktopFile = std::string(*launched);
            }
        }
        // The Flatpak id takes precedence over the desktop file's name as the identifier, but the
        // desktop file can still supply the localized name below.
        if (const auto flatpak = variable(environment, "FLATPAK_ID"); flatpak && !flatpak->empty()) {
            application.bundleIdentifier = json::validUtf8(*flatpak);
        } else if (desktopFile) {
            std::string_view id = lastComponent(*desktopFile);
            if (id.ends_with(".desktop")) {
                // The suffix ".desktop" has 8 characters: "org.example.App.desktop" becomes
                // "org.example.App".
                id.remove_suffix(8);
            }
            if (!id.empty()) {
                application.bundleIdentifier = json::validUtf8(id);
            }
        }
        if (desktopFile) {
            application.localizedName = desktopName(*desktopFile);
        }
        // The name falls back in steps: the desktop file's Name, then the executable's last
        // component, then the kernel's command name.
        if (!application.localizedName && application.executablePath) {
            application.localizedName = json::validUtf8(lastComponent(*application.executablePath));
        }
        if (!application.localizedName && !comm.empty()) {
            application.localizedName = json::validUtf8(comm);
        }
        if (!application.localizedName && !application.executablePath && !application.bundleIdentifier) {
            continue;
        }
        // Several processes of one program that give equal entries are listed once. Their command
        // lines were added before this point and are all kept.
        if (std::find(applications.begin(), applications.end(), application) == applications.end()) {
            applications.push_back(std::move(application));
        }
    }
    return found;
}

// ---- The checker over ps ----

SystemProcessActivityChecker::SystemProcessActivityChecker()
    : SystemProcessActivityChecker(std::make_shared<ProcRunningApplications>()) {}

SystemProcessActivityChecker::SystemProcessActivityChecker(
    std::shared_ptr<RunningApplicationsListing> applications)
    : SystemProcessActivityChecker(std::move(applications), Tool{},
                                   [] { return std::chrono::steady_clock::now(); }) {}

SystemProcessActivityChecker::SystemProcessActivityChecker(
    std::shared_ptr<RunningApplicationsListing> applications, Tool tool, Clock clock)
    : applications_(std::move(applications)), tool_(std::move(tool)), clock_(std::move(clock)),
      normalizer_(std::make_unique<NameNormalizer>()) {}

// Defined here because destroying the unique_ptr to NameNormalizer needs the complete class, which
// exists only in this source file.
SystemProcessActivityChecker::~SystemProcessActivityChecker() = default;

std::optional<std::span<const std::string_view>> SystemProcessActivityChecker::family(std::string_view rule) {
    for (const auto& row : familyTable) {
        if (row.rule == rule) {
            return row.names;
        }
    }
    return std::nullopt;
}

bool SystemProcessActivityChecker::isOwnerMatched(std::string_view rule) {
    return std::find(ownerMatchedRules.begin(), ownerMatchedRules.end(), rule) != ownerMatchedRules.end();
}

std::string SystemProcessActivityChecker::normalized(std::string_view text) {
    return threadNormalizer()(text);
}

// Looks for the owner in order of precision: the folder that the rule's layout names, then the
// last component of opportunityLocation, then the folder below Logs. A rule-specific search that
// finds nothing falls through to the later steps.
std::string SystemProcessActivityChecker::owner(const FileRecord& record) {
    const auto components = record.url.pathComponents();
    if (record.ruleID == "container-app-cache-review-v2") {
        if (auto found = innermost(components, containersPrefix, flatpakPrefix)) {
            return *found;
        }
    } else if (record.ruleID == "electron-cache-review-v2") {
        if (auto found = innermost(components, supportPrefix, configPrefix)) {
            return *found;
        }
    }
    if (record.opportunityLocation) {
        return record.opportunityLocation->lastPathComponent();
    }
    if (auto found = afterLast(components, logsPrefix)) {
        return found->second;
    }
    return {};
}

bool SystemProcessActivityChecker::matchesOwner(std::string_view owner, std::string_view application) {
    NameNormalizer& normalize = threadNormalizer();
    return matchesPrepared(prepare(normalize, owner), prepare(normalize, application));
}

// Gives the result for a single command line, preparing the family on each call. decide prepares
// the members once for all command lines instead.
bool SystemProcessActivityChecker::matches(std::string_view command, const std::vector<std::string>& family,
                                           std::string_view rule) {
    NameNormalizer& normalize = threadNormalizer();
    std::vector<PreparedName> members;
    if (rule.ends_with("review-v2")) {
        for (const auto& member : family) {
            members.push_back(prepare(normalize, member));
        }
    }
    return matchesCommand(prepareCommand(normalize, command), family, members, rule);
}

// Returns true when applicationsSample_ is fresh enough to use, after renewing it if needed.
// activity calls it with the mutex held, which protects the sample, its time and the normalizer.
bool SystemProcessActivityChecker::listApplications(const std::stop_token& stop) {
    if (applicationsSample_ && applicationsSampled_ && clock_() - *applicationsSampled_ < reuseInterval) {
        return true;
    }
    try {
        // A process stuck in the kernel can make its proc files hang: the listing runs under the timed
        // runner like the tools, in the guards' own slots.
        const auto listed = TimedFileRead::perform(
            TimedSlots::guards, tool_.deadline, platform::UtilityPool::shared(), stop,
            [applications = applications_] { return applications->runningApplications(); });
        auto sample = std::make_shared<ActivitySample>();
        addApplications(*sample, *normalizer_, listed);
        // Stored only once it is complete, so an exception leaves the old sample and time in place
        // and the next call tries again. The interval counts from the end of the reading.
        applicationsSample_ = std::move(sample);
        applicationsSampled_ = clock_();
        return true;
    } catch (...) {
        // A timeout, a cancellation or any other exception ends here as false, which decide turns
        // into unchecked.
        return false;
    }
}

bool SystemProcessActivityChecker::readCommandLines(const std::stop_token& stop) {
    if (commands_ && sampled_ && clock_() - *sampled_ < reuseInterval) {
        return true;
    }
    platform::Process::Options options;
    options.executable = tool_.executable;
    // "-U" selects by real user id, as realUser does for the proc tree. "-ww" lifts the width
    // limit, so markers far along a line are not cut off, and the empty title after "command="
    // suppresses the header line.
    options.arguments = {"-U", std::to_string(::getuid()), "-ww", "-o", "command="};
    options.standardOutput = platform::Process::Output::pipe;
    options.standardError = platform::Process::Output::discard;
    options.outputLimit = outputLimit;
    options.terminateAfter = tool_.terminateAfter;
    options.killGrace = tool_.killGrace;
    try {
        const auto result =
            TimedFileRead::perform(TimedSlots::guards, tool_.deadline, platform::UtilityPool::shared(), stop,
                                   [options, stop] { return platform::Process::run(options, stop); });
        // A shortened list might lack the very process that matters, so output that is cut off,
        // incomplete or from a failed run is rejected as a whole.
        if (!result.exitedWith(0) || result.timedOut || result.cancelled || result.outputOverflowed ||
            result.outputIncomplete) {
            return false;
        }
        const std::string text = json::validUtf8(result.standardOutput);
        auto sample = std::make_shared<ActivitySample>();
        const std::string_view view(text);
        for (std::size_t start = 0; start < view.size();) {
            const auto end = std::min(view.find('\n', start), view.size());
            // addCommand copies what it needs, so the sample does not depend on the text, which
            // ends with this block.
            addCommand(*sample, *normalizer_, view.substr(start, end - start));
            start = end + 1;
        }
        commands_ = std::move(sample);
        sampled_ = clock_();
        return true;
    } catch (...) {
        return false;
    }
}

bool SystemProcessActivityChecker::isInactive(const FileRecord& record, const std::stop_token& stop) {
    return activity(record, stop) == ActivityState::inactive;
}

ActivityState SystemProcessActivityChecker::activity(const FileRecord& record, const std::stop_token& stop) {
    // Held through the readings too: a second caller waits and then finds the fresh sample instead
    // of starting another listing.
    std::lock_guard lock(mutex_);
    return decide(
        record, *normalizer_,
        [&]() -> const ActivitySample* {
            // The raw pointer stays valid for decide because the member keeps owning the sample
            // while the lock is held.
            return listApplications(stop) ? applicationsSample_.get() : nullptr;
        },
        [&]() -> const ActivitySample* { return readCommandLines(stop) ? commands_.get() : nullptr; });
}

// ---- The checker over one pass of /proc ----

ProcProcessActivityChecker::ProcProcessActivityChecker()
    : ProcProcessActivityChecker(
          [processes = std::make_shared<const ProcRunningApplications>()] { return processes->processes(); },
          [] { return std::chrono::steady_clock::now(); }) {}

ProcProcessActivityChecker::ProcProcessActivityChecker(Reading read, Clock clock,
                                                       std::chrono::steady_clock::duration limit)
    : read_(std::move(read)), clock_(std::move(clock)), deadline_(limit),
      normalizer_(std::make_unique<NameNormalizer>()) {}

ProcProcessActivityChecker::~ProcProcessActivityChecker() = default;

bool ProcProcessActivityChecker::available(const std::string& procRoot) {
    struct stat info {};
    // The first test shows that the proc folder is mounted. The second fails where process 1 is
    // not visible, as on a mount that hides other users' processes.
    return ::stat((procRoot + "/self/cmdline").c_str(), &info) == 0 &&
           ::stat((procRoot + "/1").c_str(), &info) == 0;
}

bool ProcProcessActivityChecker::isInactive(const FileRecord& record, const std::stop_token& stop) {
    return activity(record, stop) == ActivityState::inactive;
}

ActivityState ProcProcessActivityChecker::activity(const FileRecord& record, const std::stop_token& stop) {
    std::lock_guard lock(mutex_);
    // Serves as both readings for decide. The second call normally returns the sample of the
    // first, so applications and commands come from one pass; if the interval ran out in between,
    // a new pass is made.
    const auto sample = [&]() -> const ActivitySample* {
        if (sample_ && sampled_ && clock_() - *sampled_ < reuseInterval) {
            return sample_.get();
        }
        try {
            // Reading another process's command line waits for its memory map: a process stuck in the
            // kernel could hold the pass, so it runs under the timed runner.
            const ProcProcesses read =
                TimedFileRead::perform(TimedSlots::guards, deadline_, platform::UtilityPool::shared(), stop,
                                       [read = read_] { return read(); });
            auto prepared = std::make_shared<ActivitySample>();
            addApplications(*prepared, *normalizer_, read.applications);
            for (const auto& line : read.commandLines) {
                addCommand(*prepared, *normalizer_, line);
            }
            // Applications and command lines are replaced together, so the two lists in sample_
            // come from the same pass.
            sample_ = std::move(prepared);
            sampled_ = clock_();
            return sample_.get();
        } catch (...) {
            return nullptr;
        }
    };
    return decide(record, *normalizer_, sample, sample);
}

} // namespace brivane
