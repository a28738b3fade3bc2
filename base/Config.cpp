#include "base/Config.h"

#include "BuildSettings.h"
#include "base/Utils.h"
#include "crypto/mUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <type_traits>
#include <utility>

Config config;

namespace {
QString settingsFolder() {
    return QDir::homePath() + QStringLiteral("/.Corvane");
}

template <auto value> QVariant fixed(const QString&) {
    return QVariant(value);
}
QVariant noText(const QString&) {
    return QString();
}
QVariant receiveFolder(const QString& home) {
    return home + QStringLiteral("/Corvane/");
}
QVariant homeFolderName(const QString& home) {
    return QFileInfo(home).fileName();
}
QVariant defaultStoredKey(const QString&) {
    return QString::fromLatin1(BuildSettings::defaultMessageKeyStored);
}

// Only the chat key has a file form that differs from its field's value.
QVariant fieldForm(const Config::Key& key, const QVariant& inFile) {
    if (key.stored != Config::Stored::Encrypted)
        return inFile;
    return Config::decodeStoredKey(inFile.toString());
}
QVariant fileForm(const Config::Key& key, const QVariant& inField) {
    if (key.stored != Config::Stored::Encrypted)
        return inField;
    return Config::encodeStoredKey(inField.toString());
}

// The file's text of a key as its field's type, or nothing when it is not of that type. Texts
// are taken as they are; each number key says how its text reads.
std::optional<QVariant> fromFile(const Config::Key& key, const QVariant& inFile) {
    return std::visit(
        [&key, &inFile](auto member) -> std::optional<QVariant> {
            using T = decltype((std::declval<const Config&>().*member).get());
            if constexpr (std::is_same_v<T, QString>)
                return inFile;
            else if constexpr (std::is_same_v<T, int>)
                return key.numberFromText(inFile.toString());
            else
                return Config::switchFromText(inFile.toString());
        },
        key.field);
}

// A value the store read as a list (it had a comma) is shown as the file has it.
QString textInFile(const QVariant& inFile) {
    if (inFile.typeId() == QMetaType::QStringList)
        return inFile.toStringList().join(QStringLiteral(", "));
    return inFile.toString();
}
} // namespace

std::span<const Config::Key> Config::keys() {
    static const Key table[] = {
        {"filePath", &Config::filePath, receiveFolder},
        {"userName", &Config::userName, homeFolderName},
        {"uniqueUUid", &Config::uniqueUUid, noText, Stored::Identifier},
        {"messageKey", &Config::messageKey, defaultStoredKey, Stored::Encrypted},
        {"tcpPort", &Config::tcpPort, fixed<5856>},
        {"udpPort", &Config::udpPort, fixed<4573>},
        {"receive_mute", &Config::receive_mute, fixed<false>},
        {"enc_data", &Config::enc_data, fixed<false>},
        {"contextMenu", &Config::contextMenu, fixed<true>},
        {"web_service", &Config::web_service, fixed<true>},
        {"open_web_service", &Config::open_web_service, fixed<false>},
        {"accept_recv_files", &Config::accept_recv_files, fixed<true>},
        {"allow_background_running", &Config::allow_background_running, fixed<false>},
        {"theme", &Config::theme, noText},
        {"update_server", &Config::update_server, noText},
        {"disk_reserve_mb", &Config::diskReserveMb, fixed<-1>, Stored::AsIs,
         &Config::reserveFromText},
    };
    return table;
}

QVariant Config::Key::get(const Config& from) const {
    return std::visit([&](auto member) { return QVariant((from.*member).get()); }, field);
}

void Config::Key::set(Config& to, const QVariant& value) const {
    std::visit(
        [&](auto member) {
            using T = decltype((to.*member).get());
            if constexpr (std::is_same_v<T, QString>)
                to.*member = value.toString();
            else if constexpr (std::is_same_v<T, int>)
                to.*member = value.toInt();
            else
                to.*member = value.toBool();
        },
        field);
}

Config::Config() {
    applyDefaults();
}

// The defaults depend on the home folder, which is read again at init() time so that a test
// that moves HOME before loading sees its own folder.
void Config::applyDefaults() {
    configDir = settingsFolder();
    readKeys(nullptr);
}

void Config::init() {
    configDir = settingsFolder();
    QDir().mkpath(configDir);
    settings = std::make_unique<QSettings>(configDir.get() + QStringLiteral("/config.ini"),
                                           QSettings::IniFormat);
    readKeys(settings.get());
    for (const Key& key : keys()) {
        if (key.stored != Stored::Identifier || !key.get(*this).toString().isEmpty())
            continue;
        key.set(*this, Utils::getUUID());
        write(key);
        settings->sync();
    }
    receiveFolderState = folderStateOf(filePath);
    if (receiveFolderState == FolderState::Usable)
        QDir().mkpath(filePath.get() + QStringLiteral("/.cache"));
}

// A key missing from the store, or every key when there is no store, takes its default; so
// does a key whose text is not of its field's type, and it is noted in `unreadable`.
void Config::readKeys(const QSettings* store) {
    const QString home = QDir::homePath();
    unreadable.clear();
    for (const Key& key : keys()) {
        const QVariant fallback = key.fileDefault(home);
        const QVariant inFile = store ? store->value(key.name) : QVariant();
        std::optional<QVariant> read = inFile.isValid() ? fromFile(key, inFile) : fallback;
        if (!read) {
            unreadable.push_back({key.name, textInFile(inFile), fallback.toString()});
            read = fallback;
        }
        key.set(*this, fieldForm(key, *read));
    }
}

std::optional<int> Config::portFromText(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

std::optional<int> Config::reserveFromText(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < -1)
        return std::nullopt;
    return value;
}

std::optional<bool> Config::switchFromText(const QString& text) {
    const QString word = text.trimmed().toLower();
    if (word == QStringLiteral("true") || word == QStringLiteral("1"))
        return true;
    if (word == QStringLiteral("false") || word == QStringLiteral("0"))
        return false;
    return std::nullopt;
}

// Found by making a file: permission bits say nothing about a read-only mount or an ACL.
bool Config::takesFiles(const QString& folder) {
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(folder + QStringLiteral("/.corvane-write-test-XXXXXX"));
    return probe.open();
}

Config::FolderState Config::folderStateOf(const QString& folder) {
    if (folder.trimmed().isEmpty())
        return FolderState::Unset;
    const QFileInfo info(QDir::cleanPath(folder)); // "file/" would not even exist
    if (info.exists() && !info.isDir())
        return FolderState::NotAFolder;
    return takesFiles(folder) ? FolderState::Usable : FolderState::NotWritable;
}

void Config::save() {
    for (const Key& key : keys())
        write(key);
}

void Config::save(Field field) {
    for (const Key& key : keys())
        if (key.field == field)
            write(key);
}

void Config::write(const Key& key) {
    if (settings)
        settings->setValue(key.name, fileForm(key, key.get(*this)));
}

QString Config::storageKey() {
    return QString::fromUtf8(BuildSettings::storageKey);
}

QString Config::encodeStoredKey(const QString& clearKey) {
    return QString::fromLatin1(mUtils::encMessage(clearKey, storageKey()));
}

QString Config::decodeStoredKey(const QString& storedKey) {
    return mUtils::decMessage(storedKey, storageKey());
}

void Config::saveMessageKey(const QString& clearKey) {
    messageKey = clearKey;
    save(&Config::messageKey);
}
