#pragma once

#include <QString>

// One row of the message history, column for column in table order. `message` is always the
// clear text here: the store encrypts the text of a text message on the way in and decrypts
// it on the way out.
struct MessageRow {
    static constexpr int textMessage = 1;
    static constexpr int fileEntry = 2;

    QString id; // the bubble's uuid, or the transfer's for a file entry
    int messageType = textMessage;
    QString message;    // the text, or the file or folder name
    QString deviceName; // the other side's name, or the own user name for sent texts
    int dataVersion = 0;
    // File entries: the peer a sent one went to, "address:port"; otherwise empty.
    QString toUser;
    bool isLeft = false;        // arrived from elsewhere
    bool isFile = false;        // always true for a stored file entry, folders included
    int devMode = 0;            // device kind that picks the avatar
    QString filePath;           // file entries: where the item is (a sent one: its source)
    bool completed = false;     // file entries: the transfer ended successfully
    bool transferEnded = false; // file entries: the transfer ended
    bool isVideo = false;
    QString videoTime;
    long long fileSize = 0;
    QString fileSizeStr;     // the size as the card shows it
    QString createTime;      // local time of insertion, "yyyy-MM-dd HH:mm:ss"
    long long timeStamp = 0; // milliseconds since 1970 at insertion
    int isdel = 0;           // 0 visible, -1 deleted

    bool isFileEntry() const { return messageType == fileEntry; }
    bool operator==(const MessageRow&) const = default;
};
