#include "app/Config.h"
#include "app/HandOff.h"
#include "core/Corvane.h"
#include "crypto/mUtils.h"
#include "platform/QuitRequests.h"
#include "ui/CorvaneWindow.h"
#include "web/LHttpServer.h"

#include <QApplication>
#include <QFont>
#include <QLocalServer>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

namespace {
// Another program holds a port: say so without stopping the start, and how to mend it.
void warnPortsTaken(QWidget* window, const Corvane& core) {
    QStringList lost;
    if (!core.servesTcp())
        lost << QStringLiteral(
                    "TCP端口 %1 已被占用或不允许使用：现在无法接收文件，网页功能也无法使用。")
                    .arg(config.tcpPort);
    if (!core.servesUdp())
        lost << QStringLiteral(
                    "UDP端口 %1 已被占用或不允许使用：现在找不到其他设备，也收不到短消息。")
                    .arg(config.udpPort);
    if (lost.isEmpty())
        return;
    lost << QStringLiteral("请在“设置”中换一个端口。");
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Corvane"),
                                lost.join(QLatin1Char('\n')), QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ok->setText(QStringLiteral("知道了"));
    ok->setIcon(QIcon());
    box->open();
}
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Wayland compositors match the window to the installed desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.corvane.Corvane"));
    config.init();
    QApplication::setFont(QFont(QStringLiteral("幼圆"), 9));
    // The window may close while the program goes on in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::addLibraryPath(QStringLiteral("./plugins"));

    const QStringList paths = QApplication::arguments().mid(1);
    if (HandOff::sendToRunningCopy(paths))
        return -1;

    std::unique_ptr<QLocalServer> server = HandOff::listen();
    if (!server)
        return 1;
    // Only the copy that stays running: one started from the menu just hands its paths over.
    mUtils::setFileAssociation(config.contextMenu);

    platform::quitOnTerminationRequests();
    auto window = std::make_unique<CorvaneWindow>();
    // The web service lives above the core, which reaches it only through the notices it
    // installs; it is made first so that no notice of the first peers is lost.
    auto web = std::make_unique<LHttpServer>();
    auto core = std::make_unique<Corvane>();
    window->updateWebServiceIp();
    core->startThreads();
    window->setWindowTitle(QStringLiteral("Corvane"));
    window->show();
    warnPortsTaken(window.get(), *core);

    QLocalServer* local = server.get();
    CorvaneWindow* win = window.get();
    QObject::connect(local, &QLocalServer::newConnection, local, [local, win] {
        while (QLocalSocket* socket = local->nextPendingConnection())
            readSocketData(socket, win);
    });
    Corvane* peer = core.get();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, local, [peer, local] {
        peer->close();
        local->close();
    });

    std::vector<LFile*> entries = HandOff::entriesFromPaths(paths);
    if (!entries.empty()) {
        window->setWindowToTopLayer();
        window->showDeviceSelecter(&entries);
    }

    const int result = QApplication::exec();
    if (!core->allWorkersLeft()) {
        // A worker still runs inside the core and may reach the window: end the process here,
        // freeing nothing under it (nor the process-wide objects).
        std::fflush(nullptr);
        std::_Exit(result);
    }
    core.reset();
    web.reset();
    // Transfers that ended while quitting queued their end signals and the release of their
    // entries to the window: deliver them while the window still exists.
    QCoreApplication::sendPostedEvents();
    window.reset();
    server.reset();
    return result;
}
