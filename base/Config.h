#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include "base/ConfigValue.h"

#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// All settings of the program. Loaded by init() on the GUI thread. The persisted fields and the
// settings folder are read by connection and discovery threads while the settings window may
// write them, so each is a ConfigValue: read a copy with get() (or by conversion), assign a
// whole new value. Writers assign a field and store it with save(&Config::field). The settings
// store belongs to the GUI thread.
class Config {
public:
    Config();

    // Which fields are persisted, under which keys and with which defaults: the table keys().
    ConfigValue<QString> filePath;   // receive folder, always ending in "/"
    ConfigValue<QString> userName;   // this computer's display name
    ConfigValue<QString> uniqueUUid; // installation id, 32 lowercase hex digits
    ConfigValue<QString> messageKey; // chat key, in clear (the file holds it encrypted)
    ConfigValue<QString> configDir;  // home + "/.Corvane", not persisted
    ConfigValue<int> tcpPort;
    ConfigValue<int> udpPort;
    ConfigValue<bool> receive_mute;
    ConfigValue<bool> enc_data;
    ConfigValue<bool> contextMenu;
    ConfigValue<bool> web_service;
    ConfigValue<bool> open_web_service;
    ConfigValue<bool> accept_recv_files;
    ConfigValue<bool> allow_background_running;
    std::unique_ptr<QSettings> settings;
    ConfigValue<QString> theme; // "light", "dark" or empty for the desktop's choice
    // Base address ("http://host[:port]") of the update server; empty: no update check.
    ConfigValue<QString> update_server;
    // The free space that writes into the receive folder leave on its volume: -1 automatic
    // (see DiskReserve.h), 0 none, otherwise MiB.
    ConfigValue<int> diskReserveMb;

    // How the text of a key in the file relates to its field.
    enum class Stored {
        AsIs,       // the field's value in the store's own notation
        Encrypted,  // the chat key: the file holds encodeStoredKey(field)
        Identifier, // generated and written at once while the file has none
    };
    using Field = std::variant<ConfigValue<QString> Config::*, ConfigValue<int> Config::*,
                               ConfigValue<bool> Config::*>;
    // One persisted setting. The default is given as the file would hold it, by a function
    // because some defaults depend on the home folder.
    struct Key {
        const char* name;
        Field field;
        QVariant (*fileDefault)(const QString& home);
        Stored stored = Stored::AsIs;
        // How the file's text of a number key reads; most numbers are ports.
        std::optional<int> (*numberFromText)(const QString& text) = &Config::portFromText;

        QVariant get(const Config& from) const;
        // Converts the value to the field's type the way the store converts (junk reads as 0);
        // a text from the file is checked first (init() reads an unfit one as the default).
        void set(Config& to, const QVariant& value) const;
    };
    // Every persisted key, in field order.
    static std::span<const Key> keys();

    // A key whose text in the file is not of its field's type: its default applies instead.
    struct Unreadable {
        QString key;
        QString text;     // as the file has it
        QString fallback; // the default, as the file would hold it
        bool operator==(const Unreadable&) const = default;
    };
    // Whether received files have somewhere to go.
    enum class FolderState {
        Usable,
        Unset,       // no folder named
        NotAFolder,  // the name is taken by a file
        NotWritable, // it cannot be created, or no file can be made in it
    };
    // What the last init() found wrong, for the notice at start-up; the GUI thread's, like the
    // store. The file is left as it is: the settings window writes fit values when it closes.
    std::vector<Unreadable> unreadable; // in the order of keys()
    FolderState receiveFolderState = FolderState::Usable;

    // A port as a person writes it: decimal, 1 to 65535.
    static std::optional<int> portFromText(const QString& text);
    // A free-space reserve as a person writes it: decimal, -1 (automatic), 0 (none) or MiB.
    static std::optional<int> reserveFromText(const QString& text);
    // A switch in the store's notation, true or false (in any case), or as 1 or 0.
    static std::optional<bool> switchFromText(const QString& text);
    // Whether a file can be made in `folder`, created first when it is missing.
    static bool takesFiles(const QString& folder);
    // How `folder` stands as the receive folder; it is created when missing.
    static FolderState folderStateOf(const QString& folder);

    void init();

    // Writes every persisted field under its key.
    void save();
    // Writes one persisted field under its key; a field that is not persisted writes nothing.
    void save(Field field);

    // The build's storage key, which protects what the program keeps on disk: the chat key in
    // the file and the texts of the message history.
    static QString storageKey();
    // The chat key as the file keeps it: AES-256 under the storage key, lowercase hex.
    static QString encodeStoredKey(const QString& clearKey);
    static QString decodeStoredKey(const QString& storedKey);
    // Assigns the chat key and writes its stored form under "messageKey".
    void saveMessageKey(const QString& clearKey);

private:
    void applyDefaults();
    void readKeys(const QSettings* store);
    void write(const Key& key);
};

extern Config config;
