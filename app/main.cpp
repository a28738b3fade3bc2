#include "app/HandOff.h"
#include "app/Log.h"
#include "app/StartupNotice.h"
#include "base/Config.h"
#include "base/ReceiveFolder.h"
#include "core/Corvane.h"
#include "crypto/mUtils.h"
#include "platform/Appearance.h"
#include "platform/InstanceLock.h"
#include "platform/QuitRequests.h"
#include "store/MessageDB.h"
#include "ui/CorvaneWindow.h"
#include "web/LHttpServer.h"
#include "web/TokenDBUtil.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLocalServer>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

namespace {
// What start-up found wrong (a port another program holds, an unreadable setting or store, a
// receive folder that takes no files): say it all at once without stopping the start, and how
// to mend it. The log gets the same lines.
void warnStartupProblems(QWidget* window, const Corvane& core, const MessageDB& history,
                         TokenDBUtil& tokens) {
    const QStringList lines = startupNotice(StartupFindings::gather(config, core, history, tokens));
    if (lines.isEmpty())
        return;
    const QString text = lines.join(QLatin1Char('\n'));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Corvane"), text,
                                QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ok->setText(QStringLiteral("知道了"));
    ok->setIcon(QIcon());
    box->open();
}

// Each log line with its time, category and level, unless the user chose a form of their own
// (QT_MESSAGE_PATTERN wins in any case).
void setLogPattern() {
    if (!qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(
            QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{category} %{type}: %{message}"));
}

// Taken before the settings are read: two copies started at once must not both write the
// identifier of a first start, nor both serve.
platform::InstanceLock claimSettingsFolder() {
    QDir().mkpath(config.configDir);
    return platform::InstanceLock(QDir(config.configDir).filePath(HandOff::lockName));
}
} // namespace

int main(int argc, char* argv[]) {
    setLogPattern();
    QApplication app(argc, argv);
    // Wayland compositors match the window to the installed desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.corvane.Corvane"));
    platform::InstanceLock lock = claimSettingsFolder();
    const QStringList paths = QApplication::arguments().mid(1);
    switch (HandOff::begin(lock, paths)) {
    case HandOff::Start::HandedOver:
        return -1;
    case HandOff::Start::Unanswered:
        std::fprintf(stderr, "Corvane is running already but does not answer.\n");
        return 1;
    case HandOff::Start::First:
        break;
    }
    config.init();
    // Only the first copy gets here: the parts recorded are those an earlier run left.
    ReceiveFolder::LiveParts::recordIn(
        QDir(config.configDir).filePath(QStringLiteral("receiving")));
    ReceiveFolder::LiveParts::sweep();
    // The application owns the watcher: the look follows the desktop for the whole run.
    Theme::follow(config, *new platform::AppearanceWatcher(&app));
    QApplication::setFont(QFont(QStringLiteral("幼圆"), 9));
    // The window may close while the program goes on in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::addLibraryPath(QStringLiteral("./plugins"));

    std::unique_ptr<QLocalServer> server = HandOff::listen();
    if (!server)
        return 1;
    // Only the copy that stays running: one started from the menu just hands its paths over.
    mUtils::setFileAssociation(config.contextMenu);

    platform::quitOnTerminationRequests();
    auto history = std::make_unique<MessageDB>();
    auto tokens = std::make_unique<TokenDBUtil>();
    // The window and the web service connect to the service's signals before its threads
    // start, so that no event of the first peers is lost.
    auto core = std::make_unique<Corvane>(config);
    auto window = std::make_unique<CorvaneWindow>(
        CorvaneWindow::Services{config, *core, core.get(), *history, *tokens});
    auto web =
        std::make_unique<LHttpServer>(LHttpServer::Services{config, *core, core.get(), *tokens});
    window->updateWebServiceIp();
    core->startThreads();
    qCInfo(lcApp).noquote() << "started: TCP port" << config.tcpPort.get() << "UDP port"
                            << config.udpPort.get() << "receive folder" << config.filePath.get()
                            << "web service" << (config.web_service ? "on" : "off");
    window->setWindowTitle(QStringLiteral("Corvane"));
    window->show();
    warnStartupProblems(window.get(), *core, *history, *tokens);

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
        window->showDeviceSelector(&entries);
    }

    const int result = QApplication::exec();
    qCInfo(lcApp) << "quitting";
    if (!core->allWorkersLeft()) {
        // A worker still runs inside the core and may reach the window: end the process here,
        // freeing nothing under it (nor the process-wide objects).
        std::fflush(nullptr);
        std::_Exit(result);
    }
    // The web service first: it hands itself to the core, whose workers have all left.
    web.reset();
    // Transfers that ended while quitting queued their end signals and the release of their
    // entries to the window: deliver them while the window and the service both exist.
    QCoreApplication::sendPostedEvents();
    window.reset();
    core.reset();
    server.reset();
    return result;
}
