#pragma once

#include "widgets/Message.h"
#include "widgets/MessageFile.h"

#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

// A chat list laid out as the main window lays out its own: the list named chatListWidget in
// a central widget, bubbles built with that widget as parent and then handed to the list as
// item widgets, each item as tall as its bubble asks.
class ChatView {
public:
    explicit ChatView(QSize size = {630, 560}) {
        central.setObjectName(QStringLiteral("centralwidget"));
        central.resize(size);
        auto* box = new QVBoxLayout(&central);
        box->setContentsMargins(0, 0, 0, 0);
        list = new QListWidget(&central);
        list->setObjectName(QStringLiteral("chatListWidget"));
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->addWidget(list);
    }

    Message* text(const QString& message, const QString& name, int devMode, bool left) {
        return add(new Message(message, name, devMode, left, &central));
    }
    MessageFile* card(const QString& name, const QString& device, bool left, bool isFile,
                      long long size) {
        auto* c = new MessageFile(name, device, 2, left, isFile, &central);
        c->setFileSize(size);
        return add(c);
    }
    template <class Bubble> Bubble* add(Bubble* bubble) {
        auto* item = new QListWidgetItem(list);
        item->setSizeHint(bubble->sizeHint());
        list->setItemWidget(item, bubble);
        return bubble;
    }

    QWidget central;
    QListWidget* list;
};
