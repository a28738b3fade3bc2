// A test driver: the program's own window and peer service, run like the program, that reports
// what the service sees on standard output and takes send requests on standard input. It is a
// separate program so that the shipped one carries no test switch.
//
// Output lines:  peers KEY...          (whenever the online map changes)
//                message IP HEX         (a received text, UTF-8 as hex)
//                copy HEX               (a text for the clipboard)
//                file UUID LEFT SIZE HEXNAME     (an entry starts; LEFT 1 when receiving)
//                progress UUID PERCENT
//                done UUID OK HEXPATH
//                request COUNT                   (an incoming transfer waits for consent)
// Input lines:   send IP PORT CLIP HEX  (broadcastMessage to one peer; IP "*" for all)
//                sendfile IP PORT VERSION HEXPATH...   (Corvane::sendFile on its own thread)
//                cancel UUID                     (the user cancels that entry)
//                answer 1|0                      (the user answers the window's prompt)
//                type HEX [ctrl]                 (the user types a text and presses Return, or
//                                                 Ctrl+Return: the peers' clipboards too)
//                pick IP HEXPATH...              (the user sends files: the window's selector,
//                                                 the row of the device at IP clicked)
//                cancelcard UUID                 (the user deletes that card with its menu,
//                                                 which cancels its transfer)
//                bubbles                         (the chat list, one line a bubble, then "end")
//                retry UUID                      (the user clicks "重试" on that card)
//                retryall                        (the user picks "全部重试" in the menu bar)
//                choose IP                       (the user picks the device at IP in the window's
//                                                 device chooser; "*": all devices)
//                retryable                       (the cards that offer "重试": "retryable UUID"
//                                                 lines, then "end")
// Bubble lines:  bubble L|R HEX [HEXFAILED]      (a text, left when it arrived; the lines that
//                                                 mark it failed, when it missed a peer)
//                card L|R HEXNAME HEXSTATUS      (a file card and its status line)
#include "base/Config.h"
#include "core/Corvane.h"
#include "platform/QuitRequests.h"
#include "store/MessageDB.h"
#include "transfer/stream/AcceptFiles.h"
#include "transfer/stream/LFile.h"
#include "ui/CorvaneWindow.h"
#include "web/TokenDBUtil.h"
#include "widgets/DeviceItem.h"
#include "widgets/DeviceSelector.h"
#include "widgets/Message.h"
#include "widgets/MessageFile.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>

#include <QFileInfo>

#include <cstdio>
#include <deque>
#include <map>
#include <thread>
#include <unistd.h>

namespace {
void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray peerKeys(const DeviceMap& map) {
    QByteArray line = "peers";
    for (const auto& entry : map)
        line += " " + entry.first.toUtf8();
    return line;
}

void sendFiles(Corvane& core, const QList<QByteArray>& words) {
    Device target;
    target.setDevIp(QString::fromUtf8(words.value(1)));
    target.setDevPort(words.value(2).toInt());
    target.setDataVersion(words.value(3).toInt());
    std::vector<LFile*> entries;
    for (const QByteArray& hex : words.mid(4)) {
        const QFileInfo info(QString::fromUtf8(QByteArray::fromHex(hex)));
        auto* e = new LFile;
        e->setFileName(info.fileName());
        e->setPath(info.absoluteFilePath());
        e->setFileSize(info.isDir() ? 0 : info.size());
        e->setIsDirectory(info.isDir());
        entries.push_back(e);
    }
    std::thread([&core, target, entries] {
        core.sendFile(target, entries, int(entries.size()));
    }).detach();
}

void send(Corvane* core, const QList<QByteArray>& words) {
    if (words.size() != 5)
        return;
    const QString text = QString::fromUtf8(QByteArray::fromHex(words[4]));
    const bool clip = words[3] == "1";
    if (words[1] == "*") {
        std::thread([core, text, clip] {
            core->broadcastMessage(nullptr, text, clip, false);
        }).detach();
        return;
    }
    Device target;
    target.setDevIp(QString::fromUtf8(words[1]));
    target.setDevPort(words[2].toInt());
    std::thread([core, target, text, clip]() mutable {
        core->broadcastMessage(&target, text, clip, false);
    }).detach();
}
void answerPrompt(bool yes) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            return;
        }
}

void typeAndReturn(CorvaneWindow& window, const QString& text, bool ctrl) {
    auto* input = window.findChild<QTextEdit*>("textEdit");
    input->setPlainText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, ctrl ? Qt::ControlModifier : Qt::NoModifier);
    QCoreApplication::sendEvent(input, &press);
}

// The selector the window opens for the entries, and a click on the row of the device at IP.
void pickAndSend(CorvaneWindow& window, const QList<QByteArray>& words) {
    QStringList paths;
    for (const QByteArray& hex : words.mid(2))
        paths << QString::fromUtf8(QByteArray::fromHex(hex));
    std::vector<LFile*> entries = LFile::fromPaths(paths);
    window.showDeviceSelector(&entries);
    const QList<DeviceSelector*> open = window.findChildren<DeviceSelector*>();
    if (open.isEmpty())
        return;
    auto* list = open.last()->findChild<QListWidget*>("selectorListWidget");
    for (int row = 0; list && row < list->count(); ++row) {
        auto* item = qobject_cast<DeviceItem*>(list->itemWidget(list->item(row)));
        if (item && item->getDevice().getDevIp() == QString::fromUtf8(words.value(1))) {
            QMetaObject::invokeMethod(open.last(), "on_selectorListWidget_itemClicked",
                                      Q_ARG(QListWidgetItem*, list->item(row)));
            return;
        }
    }
    say("pick: no such device");
}

// Right-click on the card, then "删除" in its menu, as a person would.
void deleteCard(CorvaneWindow& window, const QString& uuid) {
    auto* list = window.findChild<QListWidget*>("chatListWidget");
    for (int row = 0; row < list->count(); ++row) {
        auto* card = qobject_cast<MessageFile*>(list->itemWidget(list->item(row)));
        if (!card || card->getUuid() != uuid)
            continue;
        QTimer::singleShot(50, &window, [] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                for (QAction* action : menu->actions())
                    if (action->text() == QString::fromUtf8("删除")) {
                        menu->close();
                        action->trigger();
                    }
        });
        list->scrollToItem(list->item(row));
        QMetaObject::invokeMethod(&window, "on_chatListWidget_customContextMenuRequested",
                                  Q_ARG(QPoint, list->visualItemRect(list->item(row)).center()));
        return;
    }
    say("cancelcard: no such card");
}

MessageFile* cardOf(CorvaneWindow& window, const QString& uuid) {
    auto* list = window.findChild<QListWidget*>("chatListWidget");
    for (int row = 0; row < list->count(); ++row)
        if (auto* card = qobject_cast<MessageFile*>(list->itemWidget(list->item(row))))
            if (card->getUuid() == uuid)
                return card;
    return nullptr;
}

// A click on the card's own "重试", where a person sees it.
void clickRetry(CorvaneWindow& window, const QString& uuid) {
    MessageFile* card = cardOf(window, uuid);
    auto* button = card ? card->findChild<QPushButton*>("fileCardRetry") : nullptr;
    if (!button || !card->showsRetry()) {
        say("retry: no such button");
        return;
    }
    button->click();
}

// The menu bar's entry, as a click on it does.
void retryAll(CorvaneWindow& window) {
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == QString::fromUtf8("全部重试")) {
            action->trigger();
            return;
        }
    say("retryall: no such entry");
}

// The chooser beside the input box, and a click on the row of the device at IP (or on "所有设备",
// the row without an address).
void choosePeer(CorvaneWindow& window, const QByteArray& ip) {
    QMetaObject::invokeMethod(&window, "on_select_send_devices_clicked");
    const QList<DeviceSelector*> open = window.findChildren<DeviceSelector*>();
    auto* list =
        open.isEmpty() ? nullptr : open.last()->findChild<QListWidget*>("selectorListWidget");
    const QString want = ip == "*" ? QString() : QString::fromUtf8(ip);
    for (int row = 0; list && row < list->count(); ++row) {
        auto* item = qobject_cast<DeviceItem*>(list->itemWidget(list->item(row)));
        if (item && item->getDevice().getDevIp() == want) {
            QMetaObject::invokeMethod(open.last(), "on_selectorListWidget_itemClicked",
                                      Q_ARG(QListWidgetItem*, list->item(row)));
            return;
        }
    }
    say("choose: no such device");
}

void reportRetryable(CorvaneWindow& window) {
    auto* list = window.findChild<QListWidget*>("chatListWidget");
    for (int row = 0; row < list->count(); ++row)
        if (auto* card = qobject_cast<MessageFile*>(list->itemWidget(list->item(row))))
            if (card->showsRetry())
                say("retryable " + card->getUuid().toUtf8());
    say("end");
}

void reportBubbles(CorvaneWindow& window) {
    auto* list = window.findChild<QListWidget*>("chatListWidget");
    for (int row = 0; row < list->count(); ++row) {
        QWidget* w = list->itemWidget(list->item(row));
        if (auto* card = qobject_cast<MessageFile*>(w))
            say("card " + QByteArray(card->isLeft() ? "L " : "R ") +
                card->getMessage().toUtf8().toHex() + " " + card->statusText().toUtf8().toHex());
        else if (auto* bubble = qobject_cast<Message*>(w))
            say("bubble " + QByteArray(bubble->isLeft() ? "L " : "R ") +
                bubble->getMessage().toUtf8().toHex() +
                (bubble->failureText().isEmpty() ? QByteArray()
                                                 : " " + bubble->failureText().toUtf8().toHex()));
    }
    say("end");
}
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    config.init();
    Theme::apply(config.theme); // the look the program starts with
    platform::quitOnTerminationRequests();
    MessageDB history;
    TokenDBUtil tokens;
    Corvane core(config);
    CorvaneWindow window({config, core, &core, history, tokens});
    core.startThreads();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&core] { core.close(); });

    QObject::connect(&core, &Corvane::sigNewMessage, &window, [](Device d, QString text, bool) {
        say("message " + d.getDevIp().toUtf8() + " " + text.toUtf8().toHex());
    });
    QObject::connect(&core, &Corvane::sigCopyText, &window,
                     [](QString text) { say("copy " + text.toUtf8().toHex()); });

    QByteArray lastPeers;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        const QByteArray now = peerKeys(core.getOnLineDevices());
        if (now != lastPeers)
            say(lastPeers = now);
    });
    poll.start(50);

    // Every report runs on this thread, as the window's own slots do (the window is the context
    // of each connection, so signals from worker threads are queued here).
    // Entries the window may still touch, by uuid, until their end signal.
    std::map<QString, LFile*> live;
    QObject::connect(&core, &Corvane::sigFileCard, &window, [&live](FileCard card) {
        live[card.uuid] = card.entry;
        say("file " + card.uuid.toUtf8() + (card.left ? " 1 " : " 0 ") +
            QByteArray::number(card.fileSize) + " " + card.message.toUtf8().toHex());
    });
    QObject::connect(&core, &Corvane::sigFileProgress, &window, [](QString uuid, int p) {
        say("progress " + uuid.toUtf8() + " " + QByteArray::number(p));
    });
    QObject::connect(
        &core, &Corvane::sigFileEnded, &window, [&live](QString uuid, bool ok, QString path) {
            live.erase(uuid);
            say("done " + uuid.toUtf8() + (ok ? " 1 " : " 0 ") + path.toUtf8().toHex());
        });
    // The window asks the user itself; the prompt is answered like a person would, with a click.
    QObject::connect(&core, &Corvane::sigAskToReceive, &window, [](AcceptFiles* r) {
        say("request " + QByteArray::number(qsizetype(r->files.size())));
    });
    auto command = [&](const QList<QByteArray>& words) {
        const QByteArray verb = words.value(0);
        if (verb == "send")
            send(&core, words);
        else if (verb == "sendfile")
            sendFiles(core, words);
        else if (verb == "cancel" && live.count(QString::fromUtf8(words.value(1))))
            live[QString::fromUtf8(words.value(1))]->cancelFileTransfer();
        else if (verb == "answer")
            answerPrompt(words.value(1) == "1");
        else if (verb == "type")
            typeAndReturn(window, QString::fromUtf8(QByteArray::fromHex(words.value(1))),
                          words.value(2) == "ctrl");
        else if (verb == "pick")
            pickAndSend(window, words);
        else if (verb == "bubbles")
            reportBubbles(window);
        else if (verb == "cancelcard")
            deleteCard(window, QString::fromUtf8(words.value(1)));
        else if (verb == "retry")
            clickRetry(window, QString::fromUtf8(words.value(1)));
        else if (verb == "retryall")
            retryAll(window);
        else if (verb == "choose")
            choosePeer(window, words.value(1));
        else if (verb == "retryable")
            reportRetryable(window);
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(chunk, int(n));
        for (int eol; (eol = pending.indexOf('\n')) >= 0; pending.remove(0, eol + 1))
            command(pending.left(eol).split(' '));
    });
    const int result = QApplication::exec();
    // close() has waited for the transfers; their end reports and entry releases are queued.
    QCoreApplication::sendPostedEvents();
    return result;
}
