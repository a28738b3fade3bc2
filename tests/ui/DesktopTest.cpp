// The desktop pieces of the main window offscreen: the tray's menu and clicks, closing to the
// background, the About window and the update check against an HTTP server on loopback.
#include "support/WindowParts.h"
#include "ui/CorvaneWindow.h"

#include "base/Config.h"
#include "support/Sandbox.h"
#include "widgets/About.h"
#include "widgets/Theme.h"
#include "widgets/TrayMenu.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// The program's one home, which the settings tests of this program share.
void useHome() {
    programHome();
    config.init();
    Theme::apply(config.theme); // the look the program starts with
    // A skipped release stored by an earlier test would stay in the shared settings and suppress
    // the update question, so the key goes before each window test.
    config.settings->remove(QStringLiteral("force_version"));
}

// Both counters are compared after each trigger, so an action wired to the wrong callback, or to
// both, fails here.
TEST(TrayMenu, ShowsTheWindowOrQuits) {
    int shown = 0, quits = 0;
    auto menu = tray::makeMenu([&] { ++shown; }, [&] { ++quits; });
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("显示窗口"));
    EXPECT_EQ(actions[1]->text(), QString::fromUtf8("退出"));
    actions[0]->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(quits, 0);
    actions[1]->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(quits, 1);
}

// Trigger is the reason Qt gives for a plain click. The other four must leave the window alone,
// including Context, which asks for the menu.
TEST(TrayMenu, OnlyASingleClickShowsTheWindow) {
    const struct {
        QSystemTrayIcon::ActivationReason reason;
        bool shows;
    } cases[] = {{QSystemTrayIcon::Trigger, true},
                 {QSystemTrayIcon::DoubleClick, false},
                 {QSystemTrayIcon::MiddleClick, false},
                 {QSystemTrayIcon::Context, false},
                 {QSystemTrayIcon::Unknown, false}};
    for (const auto& c : cases)
        EXPECT_EQ(tray::showsWindow(c.reason), c.shows) << c.reason;
}

TEST(AboutWindow, ShowsTheProgramAndNoPaymentCode) {
    About about;
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8("关于"));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(about.minimumSize(), QSize(384, 320));
    EXPECT_EQ(about.maximumSize(), QSize(384, 320));
    EXPECT_EQ(about.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(about.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(about.windowIcon().isNull());
    // Looks a label up by its object name and gives null when there is none, so the assertion
    // below has to pass before the labels' texts are read.
    auto label = [&](const char* name) { return about.findChild<QLabel*>(name); };
    ASSERT_TRUE(label("versionName") && label("label_2") && label("label_3") &&
                label("donateLabel") && label("wechatQRCode") && label("alipayQRCode"));
    EXPECT_EQ(label("versionName")->text(), "V1.2");
    EXPECT_TRUE(label("label_2")->text().startsWith("Corvane"));
    EXPECT_TRUE(label("label_3")->text().contains(QString::fromUtf8("源代码")));
    EXPECT_EQ(label("donateLabel")->text(), QString::fromUtf8("感谢您的捐赠支持！"));
    EXPECT_EQ(label("donateLabel")->styleSheet(), "QLabel { color : #FF5722; font-weight: bold; }");
    // A child of a window that was never shown reports itself invisible, so without this call the
    // two checks on the code images would pass whatever the window did with them.
    about.show();
    EXPECT_FALSE(label("icon")->pixmap().isNull());
    EXPECT_FALSE(label("wechatQRCode")->isVisible());
    EXPECT_FALSE(label("alipayQRCode")->isVisible());
}

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override { useHome(); }
    // Delivers what a test's window left queued before the next test builds its own.
    void TearDown() override { QCoreApplication::sendPostedEvents(); }
};

TEST_F(DesktopWindowTest, TheAboutMenuOpensTheAboutWindow) {
    // With an empty address the window sends no update request, so no update question can turn up
    // in the middle of this test.
    config.update_server = QString();
    WindowParts parts;
    CorvaneWindow window(parts.services());
    window.show();
    auto* action = window.findChild<QAction*>("actionabout");
    ASSERT_TRUE(action);
    // Finding none first shows that the window found after the trigger was made by it, and not
    // along with the main window.
    EXPECT_EQ(window.findChild<About*>(), nullptr);
    action->trigger();
    About* about = window.findChild<About*>();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    about->close();
}

TEST_F(DesktopWindowTest, ClosingHidesWithBackgroundRunningAndQuitsWithout) {
    config.update_server = QString();
    // Each setting gets a window of its own, built after the setting is in place. Closing hides
    // the window in both passes, so the quit count is what tells them apart: 0 with background
    // running, 1 without.
    for (bool background : {true, false}) {
        config.allow_background_running = background;
        WindowParts parts;
        CorvaneWindow window(parts.services());
        int quits = 0;
        // Sends the quit to a counter, so the test can close the window and go on. It has to be
        // set before close().
        window.setQuitAction([&] { ++quits; });
        window.show();
        window.close();
        EXPECT_EQ(window.isVisible(), false) << background;
        EXPECT_EQ(quits, background ? 0 : 1) << background;
        // Where the desktop has a tray the icon is there while background running is on.
        EXPECT_EQ(window.findChild<QSystemTrayIcon*>() != nullptr,
                  background && QSystemTrayIcon::isSystemTrayAvailable());
    }
}

TEST_F(DesktopWindowTest, BringingToTheFrontRestoresAHiddenMinimisedWindow) {
    config.update_server = QString();
    WindowParts parts;
    CorvaneWindow window(parts.services());
    window.showMinimized();
    // Hiding keeps the minimised state, so the window is now both hidden and minimised, and the
    // call below has to undo the two together.
    window.hide();
    window.setWindowToTopLayer();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    // Coming to the front must not leave the window pinned above those of other programs.
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
}

// A server on 127.0.0.1 that answers every request with one canned body.
class CannedServer {
public:
    explicit CannedServer(QByteArray body) : body(std::move(body)) {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] { answer(); });
        // No port is given, so the system picks a free one; base() reads it back and is meaningful
        // once this call has succeeded.
        server.listen(QHostAddress::LocalHost);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    QByteArray requestLine;

private:
    void answer() {
        // The socket is a child of the server and is freed with it at the latest.
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A request may arrive in several pieces. They are gathered until the blank line that
            // ends the headers, and nothing is answered before that.
            received += socket->readAll();
            if (!received.contains("\r\n\r\n"))
                return;
            requestLine = received.left(received.indexOf("\r\n"));
            // Content-Length counts bytes, not characters: the body is already UTF-8, where the
            // two characters of 修复 take six bytes.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Closes after the pending bytes are written, so the answer is not cut short.
            socket->disconnectFromHost();
        });
    }
    QTcpServer server;
    QByteArray body;
    QByteArray received;
};

// Receives the addresses the program opens in a browser.
class Browser : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its name, so open() must stay a slot of a Q_OBJECT class. It covers
    // http addresses; another scheme would need its own registration.
    Browser() { QDesktopServices::setUrlHandler("http", this, "open"); }
    // Qt keeps a plain pointer to the handler, so it must be withdrawn before this object is gone.
    ~Browser() override { QDesktopServices::unsetUrlHandler("http"); }
    QStringList opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url.toString(); }
};

struct Dialog {
    QString title, text, yes, no;
};

// What one update check did.
struct Outcome {
    // Empty when no question appeared during the check.
    std::optional<Dialog> dialog;
    int quits = 0;
    QStringList opened;
    int storedSkip = -1;
    QByteArray requestLine;
};

// Starts a window against `base`, answers its question with `answer` and waits for the reply.
Outcome check(CannedServer* server, const QString& base, QMessageBox::StandardButton answer) {
    // Must be set before the window exists, because building the window is what starts the
    // request.
    config.update_server = base;
    Browser browser;
    Outcome out;
    WindowParts parts;
    CorvaneWindow window(parts.services());
    window.setQuitAction([&] { ++out.quits; });
    auto* network = window.findChild<QNetworkAccessManager*>();
    bool finished = false;
    // Connected after the request has started but before events run again. The reply is delivered
    // through the event loop, so its end cannot be missed.
    QObject::connect(network, &QNetworkAccessManager::finished, network, [&] { finished = true; });
    // The question appears while the wait below is running events, so a timer looks for it every
    // 20 ms and answers it from inside that wait.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The texts are copied before the click, since the click closes the box.
        out.dialog = Dialog{box->windowTitle(), box->text(), box->button(QMessageBox::Yes)->text(),
                            box->button(QMessageBox::No)->text()};
        box->button(answer)->click();
    });
    poll.start(20);
    // An EXPECT rather than an ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. An unreachable server also ends the request, with an error.
    EXPECT_TRUE(waitUntil([&] { return finished; }, 10000));
    waitUntil([] { return false; }, 50); // the window's own handler runs after the manager's
    out.opened = browser.opened;
    out.storedSkip = config.settings->value("force_version", -1).toInt();
    if (server)
        out.requestLine = server->requestLine;
    return out;
}

// Builds the server's reply; the flag goes in as a bare JSON true or false. The address is filled
// in last, so a percent sign in it cannot be taken for a later placeholder.
QByteArray answerJson(int code, bool force, int minVersion, const char* fileUrl) {
    return QStringLiteral("{\"versionCode\":%1,\"isForceUpdate\":%2,\"forceUpdateMinVersion\":%3,"
                          "\"version\":\"1.3\",\"fileUrl\":\"%4\",\"updateContent\":\"修复\"}")
        .arg(code)
        .arg(force ? "true" : "false")
        .arg(minVersion)
        .arg(QString::fromLatin1(fileUrl))
        .toUtf8();
}

// This build is 2500904. Release 2500910 is asked about unless it is the stored skip, and 2500900
// is not. A forced release overrides the skip when its minimum is above this build: 2500905 does,
// 2500904 does not. Refusing a forced one quits; refusing an ordinary one stores its code, so the
// skip goes from -1 to 2500910.
TEST_F(DesktopWindowTest, TheUpdateCheckAsksAboutNewerReleasesOnly) {
    const struct {
        const char* name;
        QByteArray body;
        // The skip stored before the window starts; -1 matches no release and so stands for none.
        int skipped;
        QMessageBox::StandardButton answer;
        bool dialog;
        const char* no;
        int quits;
        int storedSkip;
        const char* opened; // after the server's base address, or absolute with "http"
    } cases[] = {
        {"skipped release", answerJson(2500910, false, 0, "/a"), 2500910, QMessageBox::No, false,
         "", 0, 2500910, nullptr},
        {"forced above this build", answerJson(2500910, true, 2500905, "/a"), 2500910,
         QMessageBox::No, true, "退出", 1, 2500910, nullptr},
        {"forced from this build: skipped", answerJson(2500910, true, 2500904, "/a"), 2500910,
         QMessageBox::No, false, "", 0, 2500910, nullptr},
        {"forced from this build: new", answerJson(2500910, true, 2500904, "/a"), -1,
         QMessageBox::No, true, "不更新", 0, 2500910, nullptr},
        {"relative download", answerJson(2500905, false, 0, "/download/setup.exe"), -1,
         QMessageBox::Yes, true, "不更新", 0, -1, "/download/setup.exe"},
        {"absolute download", answerJson(2500905, false, 0, "http://mirror.example/c.tar.gz"), -1,
         QMessageBox::Yes, true, "不更新", 0, -1, "http://mirror.example/c.tar.gz"},
        {"older release", answerJson(2500900, false, 0, "/a"), -1, QMessageBox::No, false, "", 0,
         -1, nullptr},
        {"not JSON", "<html>busy</html>", -1, QMessageBox::No, false, "", 0, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also overwrites what the previous case's answer stored.
        config.settings->setValue("force_version", c.skipped);
        CannedServer server(c.body);
        const Outcome out = check(&server, server.base(), c.answer);
        // Checked in the cases without a question too, which shows that the request was made and
        // that the reply is what kept the window quiet.
        EXPECT_EQ(out.requestLine,
                  "GET /get_version?type=release_linux&versionCode=2500904&versionName=1.2 "
                  "HTTP/1.1");
        // Fatal on a mismatch, because the block below reads the dialog's fields.
        ASSERT_EQ(out.dialog.has_value(), c.dialog);
        if (c.dialog) {
            EXPECT_EQ(out.dialog->title, QString::fromUtf8("有新版本更新: 1.3"));
            EXPECT_EQ(out.dialog->text, QString::fromUtf8("修复"));
            EXPECT_EQ(out.dialog->yes, QString::fromUtf8("打开下载链接"));
            EXPECT_EQ(out.dialog->no, QString::fromUtf8(c.no));
        }
        EXPECT_EQ(out.quits, c.quits);
        EXPECT_EQ(out.storedSkip, c.storedSkip);
        QStringList opened;
        if (c.opened)
            opened << (QString::fromLatin1(c.opened).startsWith("http")
                           ? QString::fromLatin1(c.opened)
                           : server.base() + QString::fromLatin1(c.opened));
        EXPECT_EQ(out.opened, opened);
    }
}

TEST_F(DesktopWindowTest, AServerThatIsDownPassesSilently) {
    QString base;
    {
        // Listening for a moment yields a port that was free; leaving the scope closes it, so the
        // window's connection finds nobody there.
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        base = QStringLiteral("http://127.0.0.1:%1").arg(gone.serverPort());
    }
    // The Yes matters only if a question wrongly appears: it would then be answered and recorded
    // rather than block the test.
    const Outcome out = check(nullptr, base, QMessageBox::Yes);
    EXPECT_FALSE(out.dialog.has_value());
    EXPECT_EQ(out.quits, 0);
    EXPECT_TRUE(out.opened.isEmpty());
}

TEST_F(DesktopWindowTest, NoServerAddressMeansNoRequest) {
    for (const QString& base : {QStringLiteral("http://127.0.0.1:9"), QString()}) {
        config.update_server = base;
        WindowParts parts;
        CorvaneWindow window(parts.services());
        auto* network = window.findChild<QNetworkAccessManager*>();
        ASSERT_TRUE(network);
        // A running request is a child of its manager. No events run between building the window
        // and this look, so the reply is still there whether or not anything listens on the port.
        // One comparison covers both cases: an address must give a reply, an empty one none.
        EXPECT_EQ(network->findChildren<QNetworkReply*>().isEmpty(), base.isEmpty())
            << base.toStdString();
    }
}

} // namespace

#include "DesktopTest.moc"
