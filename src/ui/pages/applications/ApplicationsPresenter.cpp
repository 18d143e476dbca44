/*
 * Turns the application rows of a source model into a list sorted by size, with ready texts and an
 * icon address for each row. iconSource packs the folder path into that address; when an image
 * element asks for it, the provider unpacks the path, reads the Icon value of the folder's
 * exported entry, finds a file for it under the search roots and decodes it at the wanted size.
 * The two halves share only the provider name and the percent-encoding, so these must change
 * together. The provider has to be on the engine before the first image request, which classBegin
 * and create both see to.
 */
#include "ui/pages/applications/ApplicationsPresenter.h"

#include "app/AppModel.h"
#include "app/QtText.h"
#include "core/insight/ServicesApplications.h"
#include "platform/HomeDirectory.h"
#include "platform/SmallFile.h"
#include "platform/StoragePaths.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QQmlEngine>
#include <QUrl>

#include <array>
#include <string_view>

#include <sys/stat.h>

namespace brivane::ui {

using app::qtText;
namespace {

using platform::FileUrl;

constexpr std::string_view providerName = "appicon";
// Icons are drawn 42 points wide; twice that stays sharp on a scaled display.
constexpr int defaultIconPixels = 84;

bool regularFile(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
    // The `struct` keyword is needed because a function has the same name.
    struct ::stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A theme name is one file name without its extension: anything that could walk out of the icon
// folders names no icon.
bool plainName(const std::string& name) {
    // The NUL test matters because regularFile passes c_str(): a path with a NUL inside would be
    // cut there, and a different file would be tested.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<QByteArray> readCapped(const std::string& file) {
    // The overflow option makes a file above the cap fail as a whole, so the decoder is not handed
    // a truncated image.
    const platform::SmallFile read =
        platform::readSmallFile(file, {.limit = static_cast<std::size_t>(largestIconFile),
                                       .overflow = platform::SmallFileOptions::Overflow::fail,
                                       .regularOnly = true,
                                       .nonBlocking = true});
    if (!read) {
        return std::nullopt;
    }
    // This constructor copies the bytes, so the result outlives `read`.
    return QByteArray(read.content.data(), static_cast<qsizetype>(read.content.size()));
}

} // namespace

// ---- Application icons ----

std::vector<std::string> iconSearchRoots(const FileUrl& applicationFolder, const FileUrl& home,
                                         const platform::EnvironmentLookup& environment) {
    // iconFile stops at the first hit, so the order below is a precedence: an icon the application
    // exports itself wins over a system icon of the same name.
    const std::string data = platform::StoragePaths::dataHome(home, environment).path();
    return {applicationFolder.path() + "/current/active/export/share/icons",
            data + "/flatpak/exports/share/icons", "/var/lib/flatpak/exports/share/icons", data + "/icons",
            "/usr/share/icons"};
}

std::optional<std::string> iconFile(const std::string& iconValue, const std::vector<std::string>& roots) {
    if (!iconValue.empty() && iconValue.front() == '/') {
        // An absolute path that is not a regular file ends the search; its last part is not tried
        // as a theme name.
        return regularFile(iconValue) ? std::optional<std::string>(iconValue) : std::nullopt;
    }
    if (!plainName(iconValue)) {
        return std::nullopt;
    }
    static constexpr std::array<std::string_view, 7> bitmapSizes{"512x512", "256x256", "128x128", "96x96",
                                                                 "64x64",   "48x48",   "32x32"};
    // Roots are the outer loop, so the root outweighs the format: a 48x48 bitmap in the first root
    // is taken even if the second holds a scalable icon.
    for (const auto& root : roots) {
        const std::string theme = root + "/hicolor/";
        std::string candidate = theme + "scalable/apps/" + iconValue + ".svg";
        if (regularFile(candidate)) {
            return candidate;
        }
        for (const auto size : bitmapSizes) {
            candidate = theme + std::string(size) + "/apps/" + iconValue + ".png";
            if (regularFile(candidate)) {
                return candidate;
            }
        }
    }
    for (const std::string_view extension : {".png", ".svg", ".xpm"}) {
        std::string candidate = "/usr/share/pixmaps/" + iconValue + std::string(extension);
        if (regularFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

QImage loadIcon(const std::string& file, const QSize& size) {
    std::optional<QByteArray> bytes = readCapped(file);
    if (!bytes) {
        return {};
    }
    // QBuffer works on `bytes` itself and does not copy it, so `bytes` must stay alive and
    // unchanged until the reader is done.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The buffer carries no file name, so the format comes from the bytes; a PNG stored under an
    // .svg name is still read as a PNG.
    reader.setDecideFormatFromContent(true);
    // The requested size may be unset or have only one side, and both cases fall back to the
    // default: 48x0 is valid but empty, so it becomes 84x84.
    const QSize target =
        size.isValid() && !size.isEmpty() ? size : QSize(defaultIconPixels, defaultIconPixels);
    const QSize natural = reader.size();
    if (natural.isValid() && !natural.isEmpty()) {
        // Set before read() so that the image is delivered at its final size. The icon is fitted
        // inside the target in either direction: 512x256 becomes 84x42, and 32x32 grows to 84x84.
        reader.setScaledSize(natural.scaled(target, Qt::KeepAspectRatio));
    } else {
        // Without a known natural size there is no ratio to keep, so the target is used as it
        // stands.
        reader.setScaledSize(target);
    }
    return reader.read();
}

// Forced asynchronous loading keeps the file reads and decoding off the GUI thread. requestImage
// therefore must not touch GUI objects or unguarded shared state; the class has no members of its
// own.
ApplicationIconProvider::ApplicationIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading) {}

QImage ApplicationIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Undoes iconSource's encoding. The encoded id is plain ASCII, so toLatin1 loses nothing, and
    // the decoded bytes are read as UTF-8.
    const QString path = QUrl::fromPercentEncoding(id.toLatin1());
    QImage image;
    if (path.startsWith(QLatin1Char('/'))) {
        const FileUrl folder = FileUrl::fromPath(path.toStdString(), true).standardized();
        if (const auto value = ApplicationAnalyzer::exportedEntryValue(folder, "Icon")) {
            const auto roots =
                iconSearchRoots(folder, platform::homeDirectory(), platform::processEnvironment);
            if (const auto file = iconFile(*value, roots)) {
                image = loadIcon(*file, requestedSize);
            }
        }
    }
    if (image.isNull()) {
        // One clear pixel rather than a failure, which the image element would log for every
        // application without an icon; the row draws its generic symbol over it.
        image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialized pixels, so without the fill the placeholder could show a
        // random colour.
        image.fill(Qt::transparent);
    }
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

// ---- The list ----

ApplicationList::ApplicationList(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
    // `count` is the row count, so each signal that can change that number has to announce it to
    // QML bindings.
    connect(this, &QAbstractItemModel::modelReset, this, &ApplicationList::countChanged);
    connect(this, &QAbstractItemModel::rowsInserted, this, &ApplicationList::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ApplicationList::countChanged);
}

void ApplicationList::setSource(QAbstractItemModel* source) {
    if (source == sourceModel()) {
        return;
    }
    // The source has to be in place before the next line, because roleOf looks the name up in
    // sourceModel(). The sort role is resolved once here, whereas data() resolves its roles on
    // each call.
    setSourceModel(source);
    setSortRole(roleOf("logicalBytes"));
    // The proxy sorts with a stable sort, so equal sizes keep the model's order in descending order too.
    sort(0, Qt::DescendingOrder);
    emit sourceChanged();
    emit countChanged();
}

int ApplicationList::roleOf(const QByteArray& name) const {
    const QAbstractItemModel* model = sourceModel();
    if (model == nullptr) {
        return -1;
    }
    const auto names = model->roleNames();
    // The hash maps numbers to names, so finding a number by name takes a walk. -1 stands for no
    // source or no such role.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() == name) {
            return it.key();
        }
    }
    return -1;
}

namespace {
// These numbers start well above Qt::UserRole to stay clear of the source's roles. A source role
// with the same number would be hidden, since data() checks these three first.
constexpr int sizeTextRole = Qt::UserRole + 1000;
constexpr int associatedTextRole = Qt::UserRole + 1001;
constexpr int iconSourceRole = Qt::UserRole + 1002;
} // namespace

QHash<int, QByteArray> ApplicationList::roleNames() const {
    QHash<int, QByteArray> names = QSortFilterProxyModel::roleNames();
    names.insert(sizeTextRole, "sizeText");
    names.insert(associatedTextRole, "associatedText");
    names.insert(iconSourceRole, "iconSource");
    return names;
}

QVariant ApplicationList::data(const QModelIndex& index, int role) const {
    // The added roles are not stored: each is worked out on request from a raw role of the same
    // row, which the base class maps to the source.
    if (role == sizeTextRole) {
        return byteCount(QSortFilterProxyModel::data(index, roleOf("logicalBytes")).toLongLong(), QLocale());
    }
    if (role == associatedTextRole) {
        return ApplicationsPresenter().associatedLine(
            QSortFilterProxyModel::data(index, roleOf("associatedBytes")).toLongLong());
    }
    if (role == iconSourceRole) {
        return ApplicationsPresenter().iconSource(
            QSortFilterProxyModel::data(index, roleOf("path")).toString());
    }
    return QSortFilterProxyModel::data(index, role);
}

QVariantMap ApplicationList::get(int row) const {
    QVariantMap values;
    const QModelIndex at = index(row, 0);
    // A row out of range gives an invalid index and so an empty map. Otherwise the map is a
    // snapshot that does not follow later changes, and it includes the three added roles.
    if (!at.isValid()) {
        return values;
    }
    const auto names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        values.insert(QString::fromUtf8(it.value()), data(at, it.key()));
    }
    return values;
}

// ---- Texts ----

void registerApplicationIcons(QQmlEngine* engine) {
    const QString name =
        QString::fromLatin1(providerName.data(), static_cast<qsizetype>(providerName.size()));
    // Each list and the presenter call this, so an engine that already has the provider is left
    // alone. qmlEngine gives null for an object not created by QML. The engine takes ownership of
    // the provider.
    if (engine != nullptr && engine->imageProvider(name) == nullptr) {
        engine->addImageProvider(name, new ApplicationIconProvider());
    }
}

void ApplicationList::classBegin() {
    registerApplicationIcons(qmlEngine(this));
}

ApplicationsPresenter* ApplicationsPresenter::create(QQmlEngine* engine, QJSEngine*) {
    registerApplicationIcons(engine);
    return new ApplicationsPresenter();
}

QString ApplicationsPresenter::associatedLine(qint64 associatedBytes) const {
    if (associatedBytes < 1) {
        return {};
    }
    return Texts().t(QStringLiteral("apps.associated")) + QStringLiteral(": ") +
           byteCount(associatedBytes, QLocale());
}

QString ApplicationsPresenter::countLine(int count) const {
    const Texts texts;
    return countText(count, "apps", QLocale(),
                     [&texts](std::string_view key) { return texts.t(qtText(key)); });
}

QString ApplicationsPresenter::issuesLabel(int count) const {
    return Texts().t(QStringLiteral("issues")) + QStringLiteral(" (") + integerText(count, QLocale()) +
           QLatin1Char(')');
}

int ApplicationsPresenter::issueCount(const QVariant& issues) const {
    // An undefined value or one of another type counts as no issues.
    return issues.canConvert<std::vector<ScanIssue>>()
               ? static_cast<int>(issues.value<std::vector<ScanIssue>>().size())
               : 0;
}

QString ApplicationsPresenter::iconSource(const QString& folder) const {
    return QStringLiteral("image://") +
           QString::fromLatin1(providerName.data(), static_cast<qsizetype>(providerName.size())) +
           QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(folder));
}

} // namespace brivane::ui
