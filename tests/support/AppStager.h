#pragma once

#include "app/AppModel.h"
#include "app/ResultsArea.h"

#include <cstdint>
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
    // ---- Results ----
    static void setReport(AppModel& model, std::optional<ScanReport> value) {
        model.results()->setReport(std::move(value));
    }
    static void setResultFilter(AppModel& model, ResultFilter value) {
        model.results()->setResultFilter(std::move(value));
    }
    static void setResultFiles(AppModel& model, std::vector<FileRecord> value) {
        model.results()->setResultFiles(std::move(value));
    }
    static void setResultTotal(AppModel& model, std::int64_t value) {
        model.results()->setResultTotal(value);
    }
    static void setResultOffset(AppModel& model, std::int64_t value) {
        model.results()->setResultOffset(value);
    }
    static void setLoadingResults(AppModel& model, bool value) { model.results()->setLoadingResults(value); }
    static void setCountingResults(AppModel& model, bool value) {
        model.results()->setCountingResults(value);
    }
    static void setResultLoadError(AppModel& model, std::optional<std::string> value) {
        model.results()->setResultLoadError(std::move(value));
    }
    static void setOpportunities(AppModel& model, std::vector<CleanupOpportunity> value) {
        model.results()->setOpportunities(std::move(value));
    }
    static void setLoadingOpportunities(AppModel& model, bool value) {
        model.results()->setLoadingOpportunities(value);
    }
    static void setSelected(AppModel& model, std::set<std::string> value) {
        model.results()->setSelected(std::move(value));
    }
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
    static void setHistory(AppModel& model, std::vector<HistoryEntry> value) {
        model.results()->setHistory(std::move(value));
    }
};

} // namespace brivane::app
