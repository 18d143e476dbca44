/*
 * Forwards staged values from a test to the private setters of the model and of its settings,
 * scan, results, insight and cleanup areas. The type holds no state: the model passed in carries
 * everything, and a call takes effect there before it returns. Nothing is checked, converted or
 * derived on the way, and a call reaches one setter, so a state made of several values takes
 * several calls. The areas are reached through pointers that are used without a null check, so the
 * model must already have them.
 */
#pragma once

#include "app/AppModel.h"
#include "app/ResultsArea.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brivane::app {

// Sets the state of the model's areas as an operation would, for tests and the screenshot program
// that need a model in a given state without running the operation that leads there. The areas keep
// their setters private and befriend this type alone.
struct Stager {
    // ---- The root ----
    static void setInitializing(AppModel& model, bool value) { model.setInitializing(value); }
    // Marks the start-up load as done, so that the window's own load does nothing.
    static void setDidLoad(AppModel& model, bool value) { model.setDidLoad(value); }
    // Takes the enum value, while setPageProperty takes text and goes to a different setter of the
    // model. A test of the text route has to call that one, because this call does not pass
    // through it.
    static void setPage(AppModel& model, AppPage value) { model.setPage(value); }
    static void setPageProperty(AppModel& model, const QString& value) { model.setPageProperty(value); }
    // Taken by value and moved on, so a caller that passes a variable keeps its own copy. Passing
    // std::nullopt stages the state without an error.
    static void setError(AppModel& model, std::optional<std::string> value) {
        model.setError(std::move(value));
    }
    static void setErrorProperty(AppModel& model, const QString& value) { model.setErrorProperty(value); }
    // Coarser durations convert by themselves, so std::chrono::seconds(2) arrives as 2000
    // milliseconds. A finer one, such as microseconds, needs an explicit duration_cast at the
    // call.
    static void setShutdownGrace(AppModel& model, std::chrono::milliseconds grace) {
        model.setShutdownGrace(grace);
    }

    // ---- Settings area: the user's choices, as the settings page writes them ----
    static void setMenuBarEnabled(AppModel& model, bool value) { model.settings()->setMenuBarEnabled(value); }
    static void setShowHiddenResults(AppModel& model, bool value) {
        model.settings()->setShowHiddenResults(value);
    }
    // The number is handed on without clamping. Zero and negative values reach the settings area
    // as they are, so a test can also stage values at or beyond an edge.
    static void setUnusedDays(AppModel& model, std::int64_t value) { model.settings()->setUnusedDays(value); }
    // The unit stays the one in the name: 50 is passed on as 50, with no conversion to bytes,
    // unlike setCacheBytes, whose argument is named in bytes.
    static void setLargeFileMinimumMB(AppModel& model, std::int64_t value) {
        model.settings()->setLargeFileMinimumMB(value);
    }
    // The std::string route into the settings area. The QString route below ends in another
    // setter, so the two are not interchangeable in a test that is about one of them.
    static void setLanguage(AppModel& model, std::string value) {
        model.settings()->setLanguage(std::move(value));
    }
    static void setLanguageProperty(AppModel& model, const QString& value) {
        model.settings()->setLanguageProperty(value);
    }
    static void setAppearance(AppModel& model, std::string value) {
        model.settings()->setAppearance(std::move(value));
    }
    // Mirrors setLanguageProperty: the text goes to the property setter and is not first turned
    // into a std::string for setAppearance.
    static void setAppearanceProperty(AppModel& model, const QString& value) {
        model.settings()->setAppearanceProperty(value);
    }
    // Changes the setting alone. No cleanup is started or stopped from here, and the cleanup flags
    // further down have to be staged separately.
    static void setDryRun(AppModel& model, bool value) { model.settings()->setDryRun(value); }

    // ---- What the views choose and dismiss ----
    static void setScanScope(AppModel& model, ScanScope value) { model.scan()->setScanScope(value); }
    static void setShowAccessGuide(AppModel& model, bool value) { model.scan()->setShowAccessGuide(value); }
    // Sets only whether the result is shown. The report itself comes from setCleanupReport, so a
    // test that needs a result with contents makes both calls.
    static void setShowCleanupResult(AppModel& model, bool value) {
        model.cleanup()->setShowCleanupResult(value);
    }

    // ---- Results area ----
    static void setReport(AppModel& model, std::optional<ScanReport> value) {
        model.results()->setReport(std::move(value));
    }
    // Passes on the filter without filtering or reloading anything here; the matching records have
    // to be given through setResultFiles.
    static void setResultFilter(AppModel& model, ResultFilter value) {
        model.results()->setResultFilter(std::move(value));
    }
    // The number of records is not turned into a total. To stage three results that agree with
    // their count, pass three records here and 3 to setResultTotal.
    static void setResultFiles(AppModel& model, std::vector<FileRecord> value) {
        model.results()->setResultFiles(std::move(value));
    }
    static void setResultTotal(AppModel& model, std::int64_t value) {
        model.results()->setResultTotal(value);
    }
    // The offset is not compared with the total or with the number of records, so keeping the
    // three consistent is up to the caller.
    static void setResultOffset(AppModel& model, std::int64_t value) {
        model.results()->setResultOffset(value);
    }
    // Loading and counting are separate flags, so a test can stage one without the other, or both
    // at once.
    static void setLoadingResults(AppModel& model, bool value) { model.results()->setLoadingResults(value); }
    static void setCountingResults(AppModel& model, bool value) {
        model.results()->setCountingResults(value);
    }
    // Only the error is passed on. Records and loading flag have their own setters, so a failed
    // load is staged by choosing all three.
    static void setResultLoadError(AppModel& model, std::optional<std::string> value) {
        model.results()->setResultLoadError(std::move(value));
    }
    static void setOpportunities(AppModel& model, std::vector<CleanupOpportunity> value) {
        model.results()->setOpportunities(std::move(value));
    }
    static void setLoadingOpportunities(AppModel& model, bool value) {
        model.results()->setLoadingOpportunities(value);
    }
    // The std::set drops duplicates and sorts the strings: "b", "a", "b" arrives as "a", "b".
    static void setSelected(AppModel& model, std::set<std::string> value) {
        model.results()->setSelected(std::move(value));
    }
    // Separate from setSelected, and nothing here derives one from the other. A test whose code
    // reads both has to pass matching contents to both.
    static void setSelectedRecords(AppModel& model, SelectedRecordMap value) {
        model.results()->setSelectedRecords(std::move(value));
    }
    static void setSelectingGroup(AppModel& model, bool value) { model.results()->setSelectingGroup(value); }
    static void setGroupSelectionProgress(AppModel& model, std::int64_t value) {
        model.results()->setGroupSelectionProgress(value);
    }
    static void setSelectionLimited(AppModel& model, bool value) {
        model.results()->setSelectionLimited(value);
    }
    static void setCancellingSelection(AppModel& model, bool value) {
        model.results()->setCancellingSelection(value);
    }
    // The entries are passed on in the order of the vector, without sorting, so the caller decides
    // which comes first.
    static void setHistory(AppModel& model, std::vector<HistoryEntry> value) {
        model.results()->setHistory(std::move(value));
    }

    // ---- Scan area ----
    static void setMode(AppModel& model, ScanMode value) { model.scan()->setMode(value); }
    static void setChoosingFolders(AppModel& model, bool value) { model.scan()->setChoosingFolders(value); }
    static void setRoots(AppModel& model, std::vector<ScanRoot> value) {
        model.scan()->setRoots(std::move(value));
    }
    // The scan flags are passed on one by one. A paused scan, for example, takes setScanning(true)
    // and setPaused(true), and no combination is ruled out here.
    static void setScanning(AppModel& model, bool value) { model.scan()->setScanning(value); }
    static void setPaused(AppModel& model, bool value) { model.scan()->setPaused(value); }
    static void setCancellingScan(AppModel& model, bool value) { model.scan()->setCancellingScan(value); }
    static void setScanCannotStop(AppModel& model, bool value) { model.scan()->setScanCannotStop(value); }
    static void setFinishingScan(AppModel& model, bool value) { model.scan()->setFinishingScan(value); }
    // The start time is not taken from the clock when setScanning is called. A fixed value here
    // lets a test or screenshot choose it, and std::nullopt stages a scan without one.
    static void setScanStartedAt(AppModel& model, std::optional<Date> value) {
        model.scan()->setScanStartedAt(std::move(value));
    }
    static void setProgress(AppModel& model, ScanProgress value) {
        model.scan()->setProgress(std::move(value));
    }
    static void setAccessReport(AppModel& model, std::optional<DiskAccessReport> value) {
        model.scan()->setAccessReport(std::move(value));
    }
    static void setCheckingAccess(AppModel& model, bool value) { model.scan()->setCheckingAccess(value); }
    static void setMetrics(AppModel& model, std::optional<StorageMetrics> value) {
        model.scan()->setMetrics(std::move(value));
    }
    static void setLoadingMetrics(AppModel& model, bool value) { model.scan()->setLoadingMetrics(value); }
    // Metrics, their loading flag and their error are three values with three setters. Passing
    // std::nullopt here clears the error argument alone.
    static void setMetricsError(AppModel& model, std::optional<std::string> value) {
        model.scan()->setMetricsError(std::move(value));
    }
    static void setCacheBytes(AppModel& model, std::int64_t value) { model.scan()->setCacheBytes(value); }
    static void setLoadingCacheSize(AppModel& model, bool value) { model.scan()->setLoadingCacheSize(value); }
    static void setClearingCache(AppModel& model, bool value) { model.scan()->setClearingCache(value); }
    // Ownership is shared: a test that passes a copy of its pointer still holds the same control
    // object afterwards. A null pointer is handed on like any other value.
    static void setScanControl(AppModel& model, std::shared_ptr<ScanControl> control) {
        model.scan()->setScanControl(std::move(control));
    }
    // The one function here that reads. It takes the model as const, so it cannot be used to
    // change the request it reports; the setter below does that.
    static bool metricsRefreshRequested(const AppModel& model) {
        return model.scan()->metricsRefreshRequested();
    }
    static void setMetricsRefreshRequested(AppModel& model, bool value) {
        model.scan()->setMetricsRefreshRequested(value);
    }

    // ---- Settings area ----
    static void assignLoginEnabled(AppModel& model, bool value) {
        model.settings()->assignLoginEnabled(value);
    }
    // Assigned apart from assignLoginEnabled, so enabled and needing approval can be staged in
    // each of their four combinations.
    static void assignLoginNeedsApproval(AppModel& model, bool value) {
        model.settings()->assignLoginNeedsApproval(value);
    }
    static void setExcludedFolderPaths(AppModel& model, std::vector<std::string> value) {
        model.settings()->setExcludedFolderPaths(std::move(value));
    }

    // ---- Insight area ----
    static void setResourceSnapshot(AppModel& model, std::optional<ResourceSnapshot> value) {
        model.insight()->setResourceSnapshot(std::move(value));
    }
    static void setResourceError(AppModel& model, std::optional<std::string> value) {
        model.insight()->setResourceError(std::move(value));
    }
    static void setTopProcesses(AppModel& model, std::vector<ProcessResourceUsage> value) {
        model.insight()->setTopProcesses(std::move(value));
    }
    static void setProcessInventoryError(AppModel& model, std::optional<std::string> value) {
        model.insight()->setProcessInventoryError(std::move(value));
    }
    static void setSecurityReport(AppModel& model, std::optional<SecurityAuditReport> value) {
        model.insight()->setSecurityReport(std::move(value));
    }
    // Sets the running flag without starting an audit. The report stays a separate argument of
    // setSecurityReport.
    static void setAuditingSecurity(AppModel& model, bool value) {
        model.insight()->setAuditingSecurity(value);
    }
    static void setVerifyingSignatures(AppModel& model, bool value) {
        model.insight()->setVerifyingSignatures(value);
    }
    // The std::map holds one state per key, so two states for the same string cannot be staged
    // together.
    static void setSignatureResults(AppModel& model, std::map<std::string, SecurityFindingState> value) {
        model.insight()->setSignatureResults(std::move(value));
    }
    static void setDependencyReport(AppModel& model, std::optional<DependencyAuditReport> value) {
        model.insight()->setDependencyReport(std::move(value));
    }
    static void setAuditingDependencies(AppModel& model, bool value) {
        model.insight()->setAuditingDependencies(value);
    }
    static void setDependencyError(AppModel& model, std::optional<std::string> value) {
        model.insight()->setDependencyError(std::move(value));
    }
    static void setSimulatorRuntimes(AppModel& model, std::vector<SimulatorRuntimeStorage> value) {
        model.insight()->setSimulatorRuntimes(std::move(value));
    }
    static void setLoadingRuntimes(AppModel& model, bool value) {
        model.insight()->setLoadingRuntimes(value);
    }
    static void setRuntimeInventoryError(AppModel& model, std::optional<std::string> value) {
        model.insight()->setRuntimeInventoryError(std::move(value));
    }
    // An empty vector alone does not tell an inventory that found nothing from one that was not
    // made. The difference is staged with setApplicationsInspected.
    static void setApplications(AppModel& model, std::vector<InstalledApplication> value) {
        model.insight()->setApplications(std::move(value));
    }
    static void setApplicationIssues(AppModel& model, std::vector<ScanIssue> value) {
        model.insight()->setApplicationIssues(std::move(value));
    }
    static void setApplicationInventoryLimited(AppModel& model, bool value) {
        model.insight()->setApplicationInventoryLimited(value);
    }
    static void setApplicationsInspected(AppModel& model, bool value) {
        model.insight()->setApplicationsInspected(value);
    }
    static void setLoadingApplications(AppModel& model, bool value) {
        model.insight()->setLoadingApplications(value);
    }

    // ---- Cleanup area ----
    static void setFinishingCleanup(AppModel& model, bool value) {
        model.cleanup()->setFinishingCleanup(value);
    }
    static void setExportingReceipt(AppModel& model, bool value) {
        model.cleanup()->setExportingReceipt(value);
    }
    static void setReceiptSavedURL(AppModel& model, std::optional<FileUrl> value) {
        model.cleanup()->setReceiptSavedURL(std::move(value));
    }
    // Independent of setReceiptSavedURL. Staging a saved receipt takes a value for both, and
    // staging none takes std::nullopt for both.
    static void setReceiptSavedOperationID(AppModel& model, std::optional<Uuid> value) {
        model.cleanup()->setReceiptSavedOperationID(std::move(value));
    }
    static void setPurging(AppModel& model, bool value) { model.cleanup()->setPurging(value); }
    static void setLastOutcomeExplanation(AppModel& model, std::optional<std::string> value) {
        model.cleanup()->setLastOutcomeExplanation(std::move(value));
    }
    static void setCancellingCleanup(AppModel& model, bool value) {
        model.cleanup()->setCancellingCleanup(value);
    }
    // Progress is not limited by the total. Three of ten is staged with 3 here and 10 in
    // setPurgeTotal, in either order as far as these functions go.
    static void setPurgeProgress(AppModel& model, std::int64_t value) {
        model.cleanup()->setPurgeProgress(value);
    }
    static void setPurgeTotal(AppModel& model, std::int64_t value) { model.cleanup()->setPurgeTotal(value); }
    static void setCleaning(AppModel& model, bool value) { model.cleanup()->setCleaning(value); }
    static void setCleanupProgress(AppModel& model, std::int64_t value) {
        model.cleanup()->setCleanupProgress(value);
    }
    // Naming an active cleanup does not set the cleaning flag; setCleaning is a separate call.
    static void setActiveCleanupID(AppModel& model, std::optional<Uuid> value) {
        model.cleanup()->setActiveCleanupID(std::move(value));
    }
    static void setCleanupTotal(AppModel& model, std::int64_t value) {
        model.cleanup()->setCleanupTotal(value);
    }
    static void setCleanupReport(AppModel& model, std::optional<CleanupReport> value) {
        model.cleanup()->setCleanupReport(std::move(value));
    }
    // Passed by reference and without a move: QString shares its data, so a copy made further on
    // is cheap.
    static void setCleanupStep(AppModel& model, const QString& value) {
        model.cleanup()->setCleanupStep(value);
    }
};

} // namespace brivane::app
