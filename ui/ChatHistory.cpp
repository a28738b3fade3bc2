/*
 * Converts chat bubbles to database rows and back, so the store never handles widgets. Saving
 * takes a snapshot of the bubble, and a card that changes later must be written again. Loading
 * rebuilds either a text bubble or a file card, depending on the row.
 */
#include "ui/ChatHistory.h"

#include "store/MessageDB.h"
#include "widgets/Message.h"
#include "widgets/MessageFile.h"

namespace {

MessageRow rowOf(const Message* bubble) {
    MessageRow row;
    row.id = bubble->getUuid();
    row.message = bubble->getMessage();
    row.deviceName = bubble->getDeviceName();
    row.dataVersion = bubble->getDataVersion();
    row.isLeft = bubble->isLeft();
    row.devMode = bubble->getDevMode();
    // The cast tells a file card from a plain text bubble even through a base pointer; for text,
    // the file fields keep the row's defaults.
    if (const auto* card = qobject_cast<const MessageFile*>(bubble)) {
        row.messageType = MessageRow::fileEntry;
        row.filePath = card->getFilePath();
        row.completed = card->isCompleted();
        row.transferEnded = card->isEnded();
        row.fileSize = card->getFileSize();
        row.fileSizeStr = card->getFileSizeStr();
        row.toUser = card->getPeer();
    }
    return row;
}

Message* bubbleOf(const MessageRow& row, QWidget* parent) {
    if (!row.isFileEntry()) {
        auto* bubble = new Message(row.message, row.deviceName, row.devMode, row.isLeft, parent);
        bubble->setUuid(row.id);
        bubble->setDataVersion(row.dataVersion);
        return bubble;
    }
    auto* card =
        new MessageFile(row.message, row.deviceName, row.devMode, row.isLeft, row.isFile, parent);
    card->setUuid(row.id);
    card->setDataVersion(row.dataVersion);
    card->setFileSize(row.fileSize);
    card->setFileSizeStr(row.fileSizeStr);
    card->setFilePath(row.filePath);
    // A transfer that never ended (the program stopped during it) is over all the same.
    card->setEnded(true);
    // Both flags are needed: a row with completed true but transferEnded false comes back as
    // ended, not completed, and without its progress set to 100.
    card->setCompleted(row.completed && row.transferEnded);
    if (row.completed && row.transferEnded)
        card->setProgress(100);
    card->setPeer(row.toUser); // a sent entry that failed can be sent again after a restart
    return card;
}

} // namespace

namespace ChatHistory {

void addMessage(MessageDB& db, const Message* bubble) {
    db.addMessage(rowOf(bubble));
}

void updateMessage(MessageDB& db, const MessageFile* card) {
    db.updateMessage(rowOf(card));
}

void deleteMessage(MessageDB& db, const QString& uuid) {
    db.deleteMessage(uuid);
}

void deleteAllMessage(MessageDB& db) {
    db.deleteAllMessage();
}

std::vector<Message*> queryList(MessageDB& db, int pageSize, int pageIndex, QWidget* parent) {
    const QList<MessageRow> rows = db.queryRows(pageSize, pageIndex);
    std::vector<Message*> page;
    page.reserve(size_t(rows.size()));
    // Walks backwards to give newest first: rows 1, 2, 3 become bubbles 3, 2, 1. The index is
    // signed, so an empty result starts at -1 and skips the loop.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) // the store gives them oldest first
        page.push_back(bubbleOf(rows[i], parent));
    return page;
}

} // namespace ChatHistory
