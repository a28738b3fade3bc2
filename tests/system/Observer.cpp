// A test driver: the program's own window and peer service, run like the program, that reports
// what the service sees on standard output and takes send requests on standard input. It is a
// separate program so that the shipped one carries no test switch.
//
// Output lines:  peers KEY...          (whenever the online map changes)
//                message IP HEX         (a received text, UTF-8 as hex)
//                copy HEX               (a text for the clipboard)
// Input lines:   send IP PORT CLIP HEX  (broadcastMessage to one peer; IP "*" for all)
#include "app/Config.h"
#include "core/Corvane.h"
#include "platform/QuitRequests.h"
#include "ui/CorvaneWindow.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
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
    Corvane core(&window);
    core.startThreads();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&core] { core.close(); });

    QObject::connect(&window, &CorvaneWindow::sigNewMessage, [](Device d, QString text, bool) {
        say("message " + d.getDevIp().toUtf8() + " " + text.toUtf8().toHex());
    });
    QObject::connect(&window, &CorvaneWindow::sigCopyText,
                     [](QString text) { say("copy " + text.toUtf8().toHex()); });

    QByteArray lastPeers;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QByteArray now = peerKeys(core.getOnLineDevices());
        if (now != lastPeers)
            say(lastPeers = now);
    });
    poll.start(50);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(chunk, int(n));
        for (int eol; (eol = pending.indexOf('\n')) >= 0; pending.remove(0, eol + 1))
            send(&core, pending.left(eol).split(' '));
    });
    return QApplication::exec();
}
