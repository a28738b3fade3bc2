#pragma once

#include <QString>

#include <vector>

class Message;
class MessageFile;
class QWidget;

// The chat list's side of the message history: bubbles go in as rows and come back as bubbles.
namespace ChatHistory {

void addMessage(const Message* bubble);
// A file card whose transfer has ended.
void updateMessage(const MessageFile* card);
void deleteMessage(const QString& uuid);
void deleteAllMessage();
// One page of bubbles, newest first (page 0 the newest rows), made with `parent`.
std::vector<Message*> queryList(int pageSize, int pageIndex, QWidget* parent);

} // namespace ChatHistory
