#pragma once

#include <QBrush>
#include <QSettings>
#include <QString>

#include <memory>

// All settings of the program. Loaded once by init() on the GUI thread; every other part reads
// the fields directly. Writers assign a field and store it under its key through `settings`.
class Config {
public:
    Config();

    QString filePath;   // receive folder, always ending in "/"
    QString userName;   // this computer's display name
    QString uniqueUUid; // installation id, 32 lowercase hex digits
    QString messageKey; // chat key, in clear (the file holds it encrypted)
    QString configDir;  // home + "/.Corvane", not persisted
    int tcpPort = 5856;
    int udpPort = 4573;
    bool receive_mute = false;
    bool enc_data = false;
    bool contextMenu = true;
    bool web_service = true;
    bool open_web_service = false;
    bool accept_recv_files = true;
    bool allow_background_running = false;
    std::unique_ptr<QSettings> settings;
    QString styleSheet;
    QString theme;
    QBrush leftBubbleBrush{Qt::white};
    QBrush rightBubbleBrush{Qt::white};

    void init();
    void setTheme(const QString& theme);

    // The chat key as the file keeps it: AES-256 under the storage key, lowercase hex.
    static QString encodeStoredKey(const QString& clearKey);
    static QString decodeStoredKey(const QString& storedKey);
    // Assigns the chat key and writes its stored form under "messageKey".
    void saveMessageKey(const QString& clearKey);

private:
    void applyDefaults();
};

extern Config config;
