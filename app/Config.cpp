/*
 * Builds the program's settings in two layers: built-in defaults first, then whatever config.ini
 * holds on top of them. The constructor applies only the defaults and opens no store, so init()
 * has to run before anything can be saved. init() also makes the receive folder and its cache,
 * gives a new installation its identifier and loads the style sheet. The chat key is clear in
 * memory and encoded in the file, and the two stored-key functions convert between these forms.
 */
#include "app/Config.h"

#include "BuildSettings.h"
#include "crypto/mUtils.h"
#include "net/Utils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// Constructed during static initialization, before main() creates the application object; until
// init() runs it holds defaults and `settings` is null.
Config config;

namespace {
const QString storageKey() {
    return QString::fromUtf8(BuildSettings::storageKey);
}
} // namespace

Config::Config() {
    applyDefaults();
}

// The defaults depend on the home folder, which is read again at init() time so that a test
// that moves HOME before loading sees its own folder.
void Config::applyDefaults() {
    // Example: a home of /home/user1 gives the receive folder /home/user1/Corvane/, the name user1
    // and the settings folder /home/user1/.Corvane.
    const QString home = QDir::homePath();
    filePath = home + QStringLiteral("/Corvane/");
    userName = QFileInfo(home).fileName();
    uniqueUUid.clear();
    messageKey = decodeStoredKey(QString::fromLatin1(BuildSettings::defaultMessageKeyStored));
    configDir = home + QStringLiteral("/.Corvane");
    tcpPort = 5856;
    udpPort = 4573;
    receive_mute = false;
    enc_data = false;
    contextMenu = true;
    web_service = true;
    open_web_service = false;
    accept_recv_files = true;
    allow_background_running = false;
    theme.clear();
}

void Config::init() {
    applyDefaults();
    QDir().mkpath(configDir);
    settings = std::make_unique<QSettings>(configDir + QStringLiteral("/config.ini"),
                                           QSettings::IniFormat);
    QSettings& s = *settings;
    // Each field is passed as its own fallback, so a key missing from the file keeps the value
    // applyDefaults() has just set. Reading before that call would keep stale values instead.
    filePath = s.value("filePath", filePath).toString();
    userName = s.value("userName", userName).toString();
    uniqueUUid = s.value("uniqueUUid", uniqueUUid).toString();
    tcpPort = s.value("tcpPort", tcpPort).toInt();
    udpPort = s.value("udpPort", udpPort).toInt();
    receive_mute = s.value("receive_mute", receive_mute).toBool();
    enc_data = s.value("enc_data", enc_data).toBool();
    contextMenu = s.value("contextMenu", contextMenu).toBool();
    web_service = s.value("web_service", web_service).toBool();
    open_web_service = s.value("open_web_service", open_web_service).toBool();
    accept_recv_files = s.value("accept_recv_files", accept_recv_files).toBool();
    allow_background_running =
        s.value("allow_background_running", allow_background_running).toBool();
    // The fallback is the encoded default, not the messageKey field, which is already clear:
    // whichever value comes back goes through the same decoding below.
    const QString storedKey =
        s.value("messageKey", QString::fromLatin1(BuildSettings::defaultMessageKeyStored))
            .toString();
    theme = s.value("theme", theme).toString();

    // True on a first start and also when the key is stored empty. The new identifier is synced at
    // once, so the next start finds it even if this run ends abruptly.
    if (uniqueUUid.isEmpty()) {
        uniqueUUid = Utils::getUUID();
        s.setValue("uniqueUUid", uniqueUUid);
        s.sync();
    }
    messageKey = decodeStoredKey(storedKey);
    QDir().mkpath(filePath);
    QDir().mkpath(filePath + QStringLiteral("/.cache"));
    setTheme(theme);
}

// Leaves the `theme` field alone: an empty name is resolved anew on each call, for example to
// style_dark.qss on a dark desktop. When the resource cannot be opened, the earlier style sheet
// and brushes stay in force.
void Config::setTheme(const QString& name) {
    QString chosen = name;
    if (chosen.isEmpty())
        chosen = mUtils::isDarkMode() ? QStringLiteral("dark") : QStringLiteral("light");
    QFile file(QStringLiteral(":/style/style/style_") + chosen + QStringLiteral(".qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    styleSheet = QString::fromUtf8(file.readAll());
    leftBubbleBrush = QBrush(mUtils::parseColorFromStyleSheet(
        styleSheet, QStringLiteral("ChatBubbleLeft"), QStringLiteral(" background-color")));
    rightBubbleBrush = QBrush(mUtils::parseColorFromStyleSheet(
        styleSheet, QStringLiteral("ChatBubbleRight"), QStringLiteral(" background-color")));
    // The cast gives null when there is no application object or it is not a widget one; the sheet
    // and brushes are then set without being applied.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(styleSheet);
}

QString Config::encodeStoredKey(const QString& clearKey) {
    return QString::fromLatin1(mUtils::encMessage(clearKey, storageKey()));
}

QString Config::decodeStoredKey(const QString& storedKey) {
    return mUtils::decMessage(storedKey, storageKey());
}

void Config::saveMessageKey(const QString& clearKey) {
    messageKey = clearKey;
    // Before init() there is no store, so the key changes in memory only.
    if (settings)
        settings->setValue("messageKey", encodeStoredKey(clearKey));
}
