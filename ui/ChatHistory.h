#pragma once

#include <QString>

#include <vector>

class Message;
class MessageDB;
class MessageFile;
class QWidget;

// The chat list's side of the message history `db`: bubbles go in as rows and come back as
// bubbles.
namespace ChatHistory {

void addMessage(MessageDB& db, const Message* bubble);
// A file card whose transfer has ended.
void updateMessage(MessageDB& db, const MessageFile* card);
void deleteMessage(MessageDB& db, const QString& uuid);
void deleteAllMessage(MessageDB& db);
// One page of bubbles, newest first (page 0 the newest rows), made with `parent`.
std::vector<Message*> queryList(MessageDB& db, int pageSize, int pageIndex, QWidget* parent);

} // namespace ChatHistory
