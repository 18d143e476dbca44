// The cleanup sheets for keldrun-screenshots: the confirmation of a selection, a running cleanup, a
// finished one with skipped and failed files, the purge confirmation over it and the private-export
// alert. The model's state is set for each picture and put back afterwards.
#pragma once

#include "app/AppModel.h"
#include "support/AppStager.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <functional>
#include <memory>

using brivane::app::Stager;

namespace keldrun_screenshots {

// Builds a result for display only; no file at the path is opened or moved. A trashed status also
// gets a destination, the path with ".trashed" added, so "/a/b.whl" is paired with
// "/a/b.whl.trashed"; every other status passes no destination.
inline brivane::CleanupResult shotResult(brivane::OperationStatus status, const std::string& path,
                                         std::int64_t bytes, std::string message, bool removable = false) {
    using brivane::platform::FileUrl;
    auto result =
        brivane::CleanupResult::make(FileUrl::fromPath(path),
                                     status == brivane::OperationStatus::trashed
                                         ? std::optional<FileUrl>(FileUrl::fromPath(path + ".trashed"))
                                         : std::nullopt,
                                     status, bytes, std::move(message), std::nullopt);
    // Set after make(), which isn't given the flag. Callers that leave out the last argument get a
    // result that can't be permanently removed.
    result.canPermanentlyRemove = removable;
    return result;
}

// `shoot(name, page)` saves the window as it is now; `settle()` lets it redraw.
inline int shootCleanupSheets(QQmlApplicationEngine& engine, QQuickWindow* window,
                              brivane::app::AppModel& model, const std::string& home,
                              const std::function<void(const QString&)>& shoot,
                              const std::function<void()>& settle) {
    using namespace brivane;
    // Counts sheets that could not be shown. A failure doesn't end the run, so the later pictures
    // are still attempted, and 0 means both the confirmation and the result sheet appeared.
    int failures = 0;
    // Compiles a snippet of QML and creates its root object with the given properties plus the
    // window's content item as parent, all set as initial values. The caller owns the object,
    // which is destroyed with the returned pointer. When creation fails, the QML errors are
    // printed, the failure is counted and null comes back, so callers must test the result.
    const auto create = [&](const QByteArray& qml, QVariantMap properties) -> std::unique_ptr<QObject> {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/keldrun-screenshots/Cleanup.qml")));
        properties.insert(QStringLiteral("parent"), QVariant::fromValue<QObject*>(window->contentItem()));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        if (!object) {
            std::fprintf(stderr, "keldrun-screenshots: %s\n", qPrintable(component.errorString()));
            ++failures;
        }
        return object;
    };

    // The confirmation of five files, one of them a document that needs review, with the list open.
    app::SelectedRecordMap records;
    // Holds the same strings that key the records map. The model takes the selected paths and
    // their records through separate setters, so the two must be filled together.
    std::set<std::string> paths;
    const std::vector<std::tuple<std::string, RiskLevel, std::string, std::int64_t>> files{
        {home + "/.cache/thumbnails/large/3f1c.png", RiskLevel::assisted, "reason.appCache", 48'000'000},
        {home + "/.cache/pip/http/wheels/a1/b2.whl", RiskLevel::assisted, "reason.pip", 212'000'000},
        {home + "/Downloads/installer-2023.iso", RiskLevel::review, "reason.unclassified", 3'900'000'000},
        {home + "/.local/share/Trash-old/report.log", RiskLevel::assisted, "reason.agedLog", 6'500'000},
        {home + "/Projects/site/node_modules/.cache/x.pack", RiskLevel::assisted, "reason.npm", 91'000'000},
    };
    // Gives each record its own inode, 101 to 105, so that no two of the made-up files share an
    // identity.
    std::uint64_t inode = 100;
    for (const auto& [path, risk, explanation, bytes] : files) {
        FileRecord record;
        record.url = platform::FileUrl::fromPath(path);
        record.risk = risk;
        record.explanationKey = explanation;
        record.identity.inode = ++inode;
        record.identity.size = bytes;
        record.identity.allocated = bytes;
        records.emplace(path, record);
        paths.insert(path);
    }
    Stager::setSelectedRecords(model, records);
    Stager::setSelected(model, paths);
    // The user's setting is kept here and written back after the picture. The restore stands
    // outside the if below, so it also happens when the sheet can't be created.
    const bool dryRun = model.settings()->dryRun();
    Stager::setDryRun(model, false);
    // The sheet lives only inside this if, so it is closed and the window settled before the
    // object is destroyed at the closing brace.
    if (auto sheet = create("import Keldrun\nCleanupConfirmation { }\n",
                            {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}})) {
        QMetaObject::invokeMethod(sheet.get(), "open");
        sheet->setProperty("showFiles", true);
        shoot(QStringLiteral("confirm"));
        QMetaObject::invokeMethod(sheet.get(), "close");
        settle();
    }
    Stager::setDryRun(model, dryRun);
    Stager::setSelected(model, {});
    Stager::setSelectedRecords(model, {});

    // A cleanup in progress.
    CleanupReport report;
    // The same id goes into the report and into the active cleanup id below, which ties the
    // displayed report to the running cleanup.
    report.id = Uuid::random();
    report.mode = CleanupMode::trash;
    report.inProgress = true;
    brivane::app::Stager::setCleanupReport(model, report);
    brivane::app::Stager::setActiveCleanupID(model, report.id);
    brivane::app::Stager::setCleaning(model, true);
    brivane::app::Stager::setCleanupTotal(model, 5);
    brivane::app::Stager::setCleanupProgress(model, 2);
    // Shown last, once report, id, total and progress are in place, so the sheet opens on a
    // complete state: 2 of 5 files done.
    Stager::setShowCleanupResult(model, true);
    shoot(QStringLiteral("cleanup-running"));
    Stager::setShowCleanupResult(model, false);
    brivane::app::Stager::setCleaning(model, false);
    brivane::app::Stager::setActiveCleanupID(model, std::nullopt);
    settle();
    // The closed sheet is deleted later; it must be gone before the next one is looked up by name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The finished cleanup with a skipped and a failed file, its details open; then the purge sheet and
    // the private-export alert over it.
    report.inProgress = std::nullopt;
    // Free space grows by only 4,000,000 bytes although the three trashed files add up to
    // 4,160,000,000, since a file in the Trash still takes up its space.
    report.beforeAvailable = 120'000'000'000;
    report.afterAvailable = 120'004'000'000;
    // The five files of the confirmation again, now with outcomes. Only the first two are marked
    // removable, 260,000,000 bytes together; the third is trashed but keeps the default of false,
    // matching its noPurge message.
    report.results = {
        shotResult(OperationStatus::trashed, home + "/.cache/pip/http/wheels/a1/b2.whl", 212'000'000,
                   "operation.trashed", true),
        shotResult(OperationStatus::trashed, home + "/.cache/thumbnails/large/3f1c.png", 48'000'000,
                   "operation.trashed", true),
        shotResult(OperationStatus::trashed, home + "/Downloads/installer-2023.iso", 3'900'000'000,
                   "operation.trashed.noPurge"),
        shotResult(OperationStatus::skipped, home + "/.local/share/Trash-old/report.log", 6'500'000,
                   "The file may be in use, or its process state could not be verified."),
        shotResult(OperationStatus::failed, home + "/Projects/site/node_modules/.cache/x.pack", 91'000'000,
                   "file.missing"),
    };
    brivane::app::Stager::setCleanupReport(model, report);
    Stager::setShowCleanupResult(model, true);
    settle();
    // This sheet is opened by the window's own QML in response to the model, not by create(), so
    // it has to be found by its object name after the window has settled.
    if (QObject* sheet =
            brivane::ui::findObjectNamed(window->contentItem(), QStringLiteral("result.sheet"))) {
        sheet->setProperty("showAllResults", true);
        shoot(QStringLiteral("cleanup-result"));
        sheet->setProperty("confirmPurge", true);
        shoot(QStringLiteral("purge"));
        // The purge sheet is dismissed and the window settled before the export alert is raised,
        // so that the two don't overlap in the next picture.
        sheet->setProperty("confirmPurge", false);
        settle();
        sheet->setProperty("confirmPrivateExport", true);
        shoot(QStringLiteral("receipt-alert"));
        sheet->setProperty("confirmPrivateExport", false);
        settle();
    } else {
        std::fprintf(stderr, "keldrun-screenshots: the cleanup result sheet did not open\n");
        ++failures;
    }
    Stager::setShowCleanupResult(model, false);
    brivane::app::Stager::setCleanupReport(model, std::nullopt);
    settle();
    // Deletes the closed sheet now, as after the running cleanup, so that none of it is left in
    // the window when the caller goes on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return failures;
}

} // namespace keldrun_screenshots
