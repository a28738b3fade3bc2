#include "platform/Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
// A portal that hangs must not hold up start-up or a theme switch for long.
constexpr int callTimeoutMs = 800;

QDBusConnection busAt(const QString& address) {
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("corvane-appearance:") + address);
}

// Older portals wrap the value once more than ReadOne does.
QVariant unwrap(QVariant value) {
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

// color-scheme: 1 prefers dark, 2 prefers light, 0 (or anything else) states no preference.
std::optional<bool> fromColorScheme(const QVariant& value) {
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2))
        return std::nullopt;
    return scheme == 1;
}

std::optional<QVariant> readSetting(QDBusConnection bus, const QString& method) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, method);
    call << appearanceNamespace << colorSchemeKey;
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst();
}

} // namespace

namespace platform {

// GTK keeps the user's choice in settings.ini: an explicit dark preference, or a theme whose
// name carries the "-dark" variant. Newer toolkits are read first. No file means light.
bool toolkitPrefersDark(const QString& configHome) {
    const QString base =
        configHome.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            : configHome;
    for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
        const QString file = base + "/" + QLatin1String(version) + "/settings.ini";
        if (!QFile::exists(file))
            continue;
        QSettings ini(file, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Settings"));
        const QVariant prefer = ini.value(QStringLiteral("gtk-application-prefer-dark-theme"));
        if (prefer.isValid())
            return prefer.toBool();
        const QString theme = ini.value(QStringLiteral("gtk-theme-name")).toString();
        if (!theme.isEmpty())
            return theme.endsWith(QLatin1String("-dark"), Qt::CaseInsensitive) ||
                   theme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive);
    }
    return false;
}

std::optional<bool> desktopPrefersDark(const QString& busAddress) {
    QDBusConnection bus = busAt(busAddress);
    if (!bus.isConnected())
        return std::nullopt;
    // ReadOne is the current call; portals before version 2 know only Read.
    std::optional<QVariant> value = readSetting(bus, QStringLiteral("ReadOne"));
    if (!value)
        value = readSetting(bus, QStringLiteral("Read"));
    return value ? fromColorScheme(*value) : std::nullopt;
}

bool prefersDarkTheme() {
    return desktopPrefersDark().value_or(toolkitPrefersDark());
}

// Receives the portal's SettingChanged signal; the bus calls it by its slot name.
class AppearanceListener : public QObject {
    Q_OBJECT
public:
    AppearanceListener(AppearanceWatcher* owner, const QString& busAddress)
        : owner(owner), bus(busAt(busAddress)) {
        // The bus matches the slot's arguments by their types' names: QDBusVariant must be a
        // known type even when nothing has read a setting yet.
        qRegisterMetaType<QDBusVariant>();
        watching = bus.isConnected() &&
                   bus.connect(portalService, portalPath, settingsInterface,
                               QStringLiteral("SettingChanged"), this,
                               SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    }
    ~AppearanceListener() override {
        if (watching)
            bus.disconnect(portalService, portalPath, settingsInterface,
                           QStringLiteral("SettingChanged"), this,
                           SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    }
    bool isWatching() const { return watching; }

public slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
        if (nameSpace != appearanceNamespace || key != colorSchemeKey)
            return;
        emit owner->preferenceChanged(
            fromColorScheme(value.variant()).value_or(toolkitPrefersDark()));
    }

private:
    AppearanceWatcher* owner;
    QDBusConnection bus;
    bool watching = false;
};

AppearanceWatcher::AppearanceWatcher(QObject* parent, const QString& busAddress)
    : QObject(parent), listener(std::make_unique<AppearanceListener>(this, busAddress)) {}

AppearanceWatcher::~AppearanceWatcher() = default;

bool AppearanceWatcher::isWatching() const {
    return listener->isWatching();
}

} // namespace platform

#include "Appearance_linux.moc"
