/*
 * Turns the model's opaque runtime list into QML rows, a byte total and a count. Each call unpacks
 * the QVariant afresh through one type check, and nothing is kept between calls. A value of
 * another type gives no rows, zero bytes and a count of zero.
 */
#include "ui/sheets/SimulatorRuntimePresenter.h"

#include <QVariantMap>

#include <limits>

namespace brivane::ui {
namespace {

std::vector<SimulatorRuntimeStorage> runtimeList(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<std::vector<SimulatorRuntimeStorage>>()) {
        return value.value<std::vector<SimulatorRuntimeStorage>>();
    }
    return {};
}

} // namespace

QString runtimeTitle(const SimulatorRuntimeStorage& runtime) {
    return QString::fromStdString(runtime.platform) + QStringLiteral(" \u00B7 ") +
           QString::fromStdString(runtime.version);
}

QString runtimeBuildLine(const SimulatorRuntimeStorage& runtime) {
    return QStringLiteral("Build ") + QString::fromStdString(runtime.build);
}

std::int64_t runtimeTotalBytes(const std::vector<SimulatorRuntimeStorage>& runtimes) {
    std::int64_t total = 0;
    for (const auto& runtime : runtimes) {
        // A negative report counts as zero here, while its row still carries the raw number: -1
        // and 100 total 100.
        const std::int64_t bytes = std::max<std::int64_t>(runtime.reportedBytes, 0);
        // Compares with the room left, because adding first could overflow, which is undefined for
        // signed integers. With total at the maximum less 5, 10 more bytes give the maximum.
        total = bytes > std::numeric_limits<std::int64_t>::max() - total
                    ? std::numeric_limits<std::int64_t>::max()
                    : total + bytes;
    }
    return total;
}

QVariantList SimulatorRuntimePresenter::rows(const QVariant& runtimes) const {
    QVariantList rows;
    for (const auto& runtime : runtimeList(runtimes)) {
        rows.append(QVariantMap{{"id", QString::fromStdString(runtime.id)},
                                {"title", runtimeTitle(runtime)},
                                {"build", runtimeBuildLine(runtime)},
                                {"bytes", QVariant::fromValue<qint64>(runtime.reportedBytes)}});
    }
    return rows;
}

qint64 SimulatorRuntimePresenter::totalBytes(const QVariant& runtimes) const {
    return runtimeTotalBytes(runtimeList(runtimes));
}

int SimulatorRuntimePresenter::count(const QVariant& runtimes) const {
    return static_cast<int>(runtimeList(runtimes).size());
}

} // namespace brivane::ui
