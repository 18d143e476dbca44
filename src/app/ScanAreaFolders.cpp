// The folder commands of the scan area: the folder panel that adds scan roots or exclusions, the
// removal of one root or exclusion, and the bookmarks that keep the roots across launches.
//
// The panel is the view's folder dialog: the area asks for it with folderPanelRequested and the view
// answers with answerFolderPanel. Resolving and validating stored bookmarks touch the disk, so they
// run on a worker and the outcomes are applied on the GUI thread.
#include "app/ScanArea.h"

#include "app/AppModel.h"
#include "app/AppModelWork.h"
#include "core/records/BrivaneError.h"
#include "core/rules/AnalysisPolicy.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/Bookmarks.h"

#include <QFile>
#include <QPointer>

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace brivane::app {

namespace {

// Turns the throwing check into a value: no text means that the folder passed, otherwise the text
// is ready for setError. The bookmark worker calls this too, so it must not reach for the model or
// the area.
std::optional<std::string> validationFailure(const AnalysisPolicy& policy, const FileUrl& url) {
    try {
        policy.validateRoot(url);
        return std::nullopt;
    } catch (const std::exception& error) {
        return localizedDescription(error);
    }
}

// Yields an empty FileUrl for a URL that is not a local file or whose path is not absolute. The
// entry still reaches answerFolderPanel, where the exclusion branch skips it and the root branch
// hands it to the policy check like any other.
FileUrl localFolder(const QUrl& url) {
    if (!url.isLocalFile()) {
        return {};
    }
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    if (path.isEmpty() || path.front() != '/') {
        return {};
    }
    return FileUrl::fromPath(std::string_view(path.constData(), static_cast<std::size_t>(path.size())), true);
}

} // namespace

// ---- Folder choice and bookmarks ----

void ScanArea::chooseFolders(bool thenScan, bool excluding) {
    if (model_.busy()) {
        return;
    }
    FolderPanel panel;
    panel.message = model_.t(QStringLiteral("choose.folders.detail"));
    panel.prompt = model_.t(QStringLiteral("choose"));
    const FileUrl downloads = model_.environment().home.appending("Downloads", true);
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as well. When nothing is there or
    // it is not a folder, the start folder stays unset and the signal carries an empty string.
    if (::stat(downloads.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        panel.startFolder = downloads;
    }
    panel.thenScan = thenScan;
    panel.excluding = excluding;
    setChoosingFolders(true);
    // Stored before the request goes out: a view that answers from inside the signal would
    // otherwise find no panel up and its answer would be dropped. The emit reads the local copy
    // because such an answer resets the field.
    folderPanel_ = panel;
    emit folderPanelRequested(panel.message, panel.prompt,
                              panel.startFolder ? QFile::decodeName(panel.startFolder->path().c_str())
                                                : QString());
}

void ScanArea::answerFolderPanel(bool accepted, const QList<QUrl>& folders) {
    std::vector<FileUrl> urls;
    for (const QUrl& url : folders) {
        urls.push_back(localFolder(url));
    }
    answerFolderPanel(accepted, urls);
}

void ScanArea::answerFolderPanel(bool accepted, const std::vector<FileUrl>& folders) {
    if (!folderPanel_) {
        return;
    }
    // Copied because the flags are needed after the reset. The panel has to be gone before
    // beginScan at the end, which does nothing while the model is busy, and a panel that is up
    // counts as busy.
    const FolderPanel panel = *folderPanel_;
    folderPanel_.reset();
    setChoosingFolders(false);
    if (!accepted) {
        return;
    }

    if (panel.excluding) {
        const std::vector<std::string>& excluded = model_.settings()->excludedFolderPaths();
        // The set merges duplicates and sorts: "/b" already excluded and a choice of "/b" and "/a"
        // store "/a", "/b".
        std::set<std::string> paths(excluded.begin(), excluded.end());
        for (const FileUrl& url : folders) {
            if (!url.empty()) {
                paths.insert(url.standardized().path());
            }
        }
        model_.settings()->storeExcludedFolderPaths(std::vector<std::string>(paths.begin(), paths.end()));
        model_.results()->dropAnalysis();
        return;
    }

    const AnalysisPolicy policy(SafetyPolicy(model_.environment().home), {});
    // The loop fills copies, so the views hear of one change of the roots however many folders
    // were chosen.
    std::vector<ScanRoot> roots = roots_;
    std::vector<FileUrl> scoped = scopedURLs_;
    for (const FileUrl& url : folders) {
        if (const auto failure = validationFailure(policy, url)) {
            model_.setError(*failure);
            continue;
        }
        const ScanRoot root = ScanRoot::make(url);
        // The copy also holds the roots added earlier in this loop, so a folder listed twice in
        // one answer is added once. Checking before access is started means that a duplicate takes
        // no second access.
        if (std::any_of(roots.begin(), roots.end(),
                        [&](const ScanRoot& r) { return r.url.path() == root.url.path(); })) {
            continue;
        }
        // A folder whose access call returns false still becomes a root; it is just not listed
        // among those to give back later.
        if (platform::startAccessingSecurityScopedResource(url)) {
            scoped.push_back(url);
        }
        roots.push_back(root);
    }
    scopedURLs_ = std::move(scoped);
    setRoots(std::move(roots));
    saveBookmarks();
    // Looks at the whole list, not at this choice alone: with "/a" already a root and a new folder
    // refused, the scan still runs. With no root at all, beginScan could put the panel straight
    // back up.
    if (panel.thenScan && !roots_.empty()) {
        beginScan();
    }
}

void ScanArea::cancelFolderChoice() {
    if (!folderPanel_) {
        return;
    }
    emit folderPanelDismissed();
    // Shares the path of a dismissed dialog, which clears the panel and the flag. The vector type
    // is spelled out because bare braces would fit both overloads.
    answerFolderPanel(false, std::vector<FileUrl>{});
}

// All or nothing: if the second of three roots yields no bookmark, the error is reported and the
// previously stored list stays whole. With no roots an empty list is stored, which
// restoreBookmarks treats like a missing one.
void ScanArea::saveBookmarks() {
    std::vector<platform::UserDefaults::Data> bookmarks;
    for (const ScanRoot& root : roots_) {
        try {
            bookmarks.push_back(platform::createBookmark(root.url));
        } catch (const std::exception& error) {
            model_.setError(localizedDescription(error));
            return;
        }
    }
    model_.storeSetting("folderBookmarks", std::move(bookmarks));
}

QCoro::Task<> ScanArea::restoreBookmarks() {
    if (!roots_.empty()) {
        co_return;
    }
    const auto stored = model_.userDefaults().dataArray("folderBookmarks");
    if (!stored || stored->empty()) {
        co_return;
    }
    // The area can be destroyed while the worker runs, so no member may be touched after the await
    // until this pointer has been checked. The worker gets its own copies of the bookmarks and the
    // home folder for the same reason.
    QPointer<ScanArea> self(this);

    // Resolving and validating touch the disk, so they run on a worker; the outcomes are applied
    // here in the stored order.
    struct Restored {
        // Without a url the bookmark did not resolve and failure says why. With both, the folder
        // resolved but the policy refused it. With a url alone it can become a root.
        std::optional<FileUrl> url;
        std::optional<std::string> failure;
    };
    auto resolvedWork = onWorker([bookmarks = *stored, home = model_.environment().home] {
        const AnalysisPolicy policy(SafetyPolicy(home), {});
        std::vector<Restored> outcomes;
        for (const auto& bookmark : bookmarks) {
            Restored outcome;
            try {
                // Whether the bookmark is stale does not matter: the folder at its path is validated
                // like a chosen one, and the bookmarks are written afresh below.
                outcome.url = platform::resolveBookmark(bookmark).url;
                outcome.failure = validationFailure(policy, *outcome.url);
            } catch (const std::exception& error) {
                outcome.failure = localizedDescription(error);
            }
            outcomes.push_back(std::move(outcome));
        }
        return outcomes;
    });
    auto resolved = co_await resolvedWork;
    if (!self || !resolved.value) {
        co_return;
    }

    // Read after the await, so roots that were set while the worker ran are kept and the restored
    // ones follow them.
    std::vector<ScanRoot> roots = roots_;
    std::vector<FileUrl> scoped = scopedURLs_;
    for (const Restored& outcome : *resolved.value) {
        if (!outcome.url) {
            model_.setError(*outcome.failure);
            continue;
        }
        if (platform::startAccessingSecurityScopedResource(*outcome.url)) {
            scoped.push_back(*outcome.url);
        }
        if (outcome.failure) {
            model_.setError(*outcome.failure);
            continue;
        }
        const ScanRoot root = ScanRoot::make(*outcome.url);
        // The same folder stored twice becomes one root.
        if (std::any_of(roots.begin(), roots.end(),
                        [&](const ScanRoot& r) { return r.url.path() == root.url.path(); })) {
            continue;
        }
        roots.push_back(root);
    }
    scopedURLs_ = std::move(scoped);
    setRoots(std::move(roots));
    // With two bookmarks stored and one failing, the list is rewritten with the good one. If both
    // fail and there is no other root, the stored list is left alone and the next launch tries it
    // again.
    if (!roots_.empty()) {
        saveBookmarks();
    }
}

void ScanArea::removeExclusion(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    removeExclusion(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void ScanArea::removeExclusion(const std::string& path) {
    if (model_.busy()) {
        return;
    }
    std::vector<std::string> paths = model_.settings()->excludedFolderPaths();
    // Matches the exact text, and the panel stores standardized paths, so another spelling of the
    // same folder removes nothing. The analysis is dropped either way.
    std::erase(paths, path);
    model_.settings()->storeExcludedFolderPaths(std::move(paths));
    model_.results()->dropAnalysis();
}

void ScanArea::removeRoot(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    removeRoot(ScanRoot::make(FileUrl::fromPath(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), true)));
}

void ScanArea::removeRoot(const ScanRoot& root) {
    if (model_.busy()) {
        return;
    }
    std::vector<ScanRoot> roots = roots_;
    std::erase_if(roots, [&](const ScanRoot& r) { return r.url.path() == root.url.path(); });
    setRoots(std::move(roots));
    std::vector<FileUrl> scoped = scopedURLs_;
    // A root may have no entry here, since only folders whose access was granted are listed.
    // Access is given back before the erase, which invalidates the iterator.
    if (const auto found = std::find(scoped.begin(), scoped.end(), root.url); found != scoped.end()) {
        platform::stopAccessingSecurityScopedResource(*found);
        std::erase(scoped, root.url);
        scopedURLs_ = std::move(scoped);
    }
    model_.results()->dropAnalysis();
    // Has to follow setRoots, because the bookmarks are made from the roots_ field.
    saveBookmarks();
}

} // namespace brivane::app
