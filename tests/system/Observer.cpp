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
//                answer 1|0                      (the user answers the oldest request)
#include "app/Config.h"
#include "core/Corvane.h"
#include "platform/QuitRequests.h"
#include "transfer/AcceptFiles.h"
#include "transfer/LFile.h"
#include "ui/CorvaneWindow.h"

#include <QApplication>
#include <QSocketNotifier>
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

void sendFiles(const QList<QByteArray>& words) {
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
    std::thread([target, entries] {
        Corvane::sendFile(target, entries, int(entries.size()));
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
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    config.init();
    platform::quitOnTerminationRequests();
    CorvaneWindow window;
    Corvane core;
    core.startThreads();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&core] { core.close(); });

    QObject::connect(&window, &CorvaneWindow::sigNewMessage, &window,
                     [](Device d, QString text, bool) {
                         say("message " + d.getDevIp().toUtf8() + " " + text.toUtf8().toHex());
                     });
    QObject::connect(&window, &CorvaneWindow::sigCopyText, &window,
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
    std::deque<AcceptFiles*> requests;
    QObject::connect(
        &window, &CorvaneWindow::sigRecviceFile, &window,
        [&live](LFile* e, QString uuid, QString name, QString, mlong size, bool left, bool, bool) {
            live[uuid] = e;
            say("file " + uuid.toUtf8() + (left ? " 1 " : " 0 ") + QByteArray::number(size) + " " +
                name.toUtf8().toHex());
        });
    QObject::connect(&window, &CorvaneWindow::sigRecviceFileProgress, &window,
                     [](QString uuid, int p) {
                         say("progress " + uuid.toUtf8() + " " + QByteArray::number(p));
                     });
    QObject::connect(&window, &CorvaneWindow::sigRecviceFileSuccess, &window,
                     [&live](QString uuid, bool ok, QString path) {
                         live.erase(uuid);
                         say("done " + uuid.toUtf8() + (ok ? " 1 " : " 0 ") +
                             path.toUtf8().toHex());
                     });
    QObject::connect(&window, &CorvaneWindow::sigRequstRecvFiles, &window,
                     [&requests](AcceptFiles* r) {
                         requests.push_back(r);
                         say("request " + QByteArray::number(qsizetype(r->files.size())));
                     });
    auto command = [&](const QList<QByteArray>& words) {
        const QByteArray verb = words.value(0);
        if (verb == "send")
            send(&core, words);
        else if (verb == "sendfile")
            sendFiles(words);
        else if (verb == "cancel" && live.count(QString::fromUtf8(words.value(1))))
            live[QString::fromUtf8(words.value(1))]->cancelFileTransfer();
        else if (verb == "answer" && !requests.empty()) {
            answerFileRequest(requests.front(), words.value(1) == "1");
            requests.pop_front();
        }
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
