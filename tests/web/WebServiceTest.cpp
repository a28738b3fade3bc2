// The web service's admission, token store, chat channels and uploads, through its real route
// table over loopback connections; the test plays the browsers.
#include "web/LHttpServer.h"
#include "web/TokenDBUtil.h"
#include "web/WebFiles.h"

#include "base/Config.h"
#include "base/Utils.h"
#include "support/ConfigGuard.h"
#include "support/Files.h"
#include "support/FolderWatch.h"
#include "support/HttpExchange.h"
#include "support/RecordingWindow.h"
#include "support/Sandbox.h"
#include "support/ServiceRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

class WebService : public ::testing::Test {
protected:
    void SetUp() override {
        box.use();
        config.init();
        config.open_web_service = false;
    }
    // Entries shown on the desktop are freed behind the window's events, from the event loop.
    void TearDown() override { QCoreApplication::sendPostedEvents(); }
    // One request and its whole answer.
    QByteArray ask(const QByteArray& request) {
        Exchange x(web.getHttpServer());
        return x.ok ? x.exchange(request) : QByteArray("no connection");
    }
    static QJsonObject jsonOf(const QByteArray& answer) {
        return QJsonDocument::fromJson(bodyOf(answer)).object();
    }
    QByteArray initConfig(const QByteArray& token = {}) {
        return ask("POST /initConfig HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                   (token.isEmpty() ? QByteArray() : "token: " + token + "\r\n") + "\r\n");
    }
    bool checkPass(const QByteArray& token) {
        return jsonOf(ask("POST /checkPass HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: " + token +
                          "\r\n\r\n"))
            .value("pass")
            .toBool();
    }

    Sandbox box;
    ConfigGuard saved;
    RecordingWindow window;
    PeerSignals events;
    const ServiceRecorder recorder{events, window};
    TokenDBUtil tokens;
    LHttpServer web{{config, events, nullptr, tokens}};
};

TEST_F(WebService, ABrowserIsAdmittedOnceTheUserAgrees) {
    const QByteArray first = initConfig();
    const QJsonObject answer = jsonOf(first);
    EXPECT_FALSE(answer.value("pass").toBool());
    EXPECT_EQ(answer.value("rootPath").toString(), "/");
    const QString token = answer.value("token").toString();
    EXPECT_EQ(token.size(), 32);
    EXPECT_EQ(field(first, "token"), token.toUtf8()); // a browser without a token gets one
    EXPECT_TRUE(bodyOf(first).startsWith("{\"pass\":false,\"rootPath\":\"/\",\"token\":\""));
    ASSERT_EQ(window.webClientRequests().size(), 1u);
    EXPECT_EQ(window.webClientRequests()[0], std::make_pair(token, QString("127.0.0.1")));

    EXPECT_FALSE(checkPass(token.toUtf8()));
    ASSERT_TRUE(tokens.addToken(token, false, "127.0.0.1"));
    EXPECT_TRUE(checkPass(token.toUtf8()));
    EXPECT_FALSE(checkPass(""));

    const QByteArray again = initConfig(token.toUtf8());
    EXPECT_TRUE(jsonOf(again).value("pass").toBool());
    EXPECT_EQ(jsonOf(again).value("token").toString(), token);
    EXPECT_EQ(field(again, "token"), "<absent>");
    EXPECT_EQ(window.webClientRequests().size(), 1u); // nobody is asked again

    // An unknown token is replaced by a new one, and the user is asked about that one.
    const QJsonObject stranger = jsonOf(initConfig("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(stranger.value("pass").toBool());
    EXPECT_NE(stranger.value("token").toString(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(window.webClientRequests().size(), 2u);
}

TEST_F(WebService, ProtectedRoutesNeedATokenWhereTheirMethodCarriesIt) {
    const QString token = Utils::getUUID();
    ASSERT_TRUE(tokens.addToken(token, false, "127.0.0.1"));
    const QByteArray file = box.path("tmp/a.txt").toUtf8();
    ASSERT_TRUE(writeFile(file, "hello"));
    const QByteArray t = token.toUtf8();
    const struct {
        QByteArray request;
        QByteArray status;
    } cases[] = {
        {"GET /file/a.txt?path=" + file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 302 Found"},
        {"GET /file/a.txt?path=" + file + " HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: " + t +
             "\r\n\r\n",
         "HTTP/1.1 302 Found"}, // a GET presents its token in the query
        {"GET /file/a.txt?path=" + file + "&token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"GET /file/a.txt?path=" + file + "&token=ffff HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 302 Found"},
        {"POST /media?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 302 Found"},
        {"POST /media HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: " + t + "\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /media HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"POST /uploadFile HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 302 Found"},
        {"GET /wss HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 302 Found"},
    };
    for (const auto& c : cases) {
        const QByteArray answer = ask(c.request);
        EXPECT_EQ(statusLine(answer), c.status) << c.request.toStdString();
        if (c.status.contains("302")) {
            EXPECT_EQ(field(answer, "Location"), "/");
            EXPECT_EQ(bodyOf(answer), QString("访问权限已失效，请刷新主页后授权").toUtf8());
        }
    }
    EXPECT_EQ(bodyOf(ask("GET /file/a.txt?path=" + file + "&token=" + t +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
              "hello");
}

// A token travels in URLs and headers; whoever else learns it gets nothing with it.
TEST_F(WebService, ATokenCountsOnlyFromTheAddressItWasApprovedFor) {
    const QString token = Utils::getUUID();
    ASSERT_TRUE(tokens.addToken(token, false, "10.9.9.9"));
    const QByteArray file = box.path("tmp/a.txt").toUtf8();
    ASSERT_TRUE(writeFile(file, "hello"));
    const QByteArray t = token.toUtf8();
    const QByteArray requests[] = {
        "GET /file/a.txt?path=" + file + "&token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /files?path=/&token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "POST /media HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: " + t + "\r\n\r\n",
        "GET /wss?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    };
    for (const QByteArray& request : requests)
        EXPECT_EQ(statusLine(ask(request)), "HTTP/1.1 302 Found") << request.toStdString();
    EXPECT_FALSE(checkPass(t));
    EXPECT_FALSE(jsonOf(initConfig(t)).value("pass").toBool());
    EXPECT_EQ(tokens.queryToken(token, "10.9.9.9"), token);
}

// Any page can make the user's browser send a GET blind (an image with this address): only the
// page's own POST puts a question on the desktop.
TEST_F(WebService, OnlyAPostAsksTheDesktop) {
    const QJsonObject got = jsonOf(ask("GET /initConfig HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_FALSE(got.value("pass").toBool());
    EXPECT_EQ(got.value("token").toString().size(), 32);
    EXPECT_TRUE(window.webClientRequests().empty());
    initConfig();
    EXPECT_EQ(window.webClientRequests().size(), 1u);
}

TEST_F(WebService, OpenAccessAdmitsEveryBrowserWithoutAsking) {
    config.open_web_service = true;
    const QJsonObject answer = jsonOf(initConfig());
    EXPECT_TRUE(answer.value("pass").toBool());
    EXPECT_EQ(answer.value("token").toString().size(), 32);
    EXPECT_TRUE(window.webClientRequests().empty());
    EXPECT_EQ(statusLine(ask("POST /media HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
              "HTTP/1.1 200 OK");
}

TEST_F(WebService, AnAddressBoundTokenAdmitsThatAddressWhateverItSends) {
    const QString bound = Utils::getUUID();
    ASSERT_TRUE(tokens.addToken(bound, true, "127.0.0.1"));
    for (const QByteArray& sent : {QByteArray(), QByteArray("0123456789abcdef0123456789abcdef")}) {
        const QJsonObject answer = jsonOf(initConfig(sent));
        EXPECT_TRUE(answer.value("pass").toBool());
        EXPECT_EQ(answer.value("token").toString(), bound);
    }
    EXPECT_TRUE(window.webClientRequests().empty());
    EXPECT_TRUE(tokens.queryCustomIp("10.1.2.3").isNull());
    const Token row = tokens.queryCustomIp("127.0.0.1");
    EXPECT_EQ(row.getToken(), bound);
    EXPECT_TRUE(row.isCustom());
}

TEST_F(WebService, TheTokenStoreIsTheFileAndIgnoresDeletedRows) {
    const QString live = Utils::getUUID(), gone = Utils::getUUID();
    ASSERT_TRUE(tokens.addToken(live, false, "10.0.0.5"));
    EXPECT_FALSE(tokens.addToken(live, false, "10.0.0.5")); // one row per id
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "token-test");
        db.setDatabaseName(config.configDir + "/token_list_new.db");
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("INSERT INTO token (id, ip, custom, isdel) VALUES ('" + gone +
                           "', '127.0.0.1', 1, 1)"));
        ASSERT_TRUE(q.exec("SELECT id, ip, custom, isdel FROM token WHERE id = '" + live + "'"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(1).toString(), "10.0.0.5");
        EXPECT_EQ(q.value(2).toInt(), 0);
        EXPECT_EQ(q.value(3).toInt(), 0);
    }
    QSqlDatabase::removeDatabase("token-test");
    EXPECT_EQ(tokens.queryToken(live, "10.0.0.5"), live);
    EXPECT_TRUE(tokens.queryToken(gone, "127.0.0.1").isNull());
    EXPECT_TRUE(tokens.queryCustomIp("127.0.0.1").isNull());
    // A quote in a token is data, not part of the statement.
    EXPECT_TRUE(tokens.queryToken("x' OR '1'='1", "127.0.0.1").isNull());
}

QByteArray chatMessage(const QByteArray& text, const QByteArray& device = {}) {
    return QJsonDocument(QJsonObject{{"cmd", 1},
                                     {"message", QString::fromUtf8(text)},
                                     {"selectedDevice", QString::fromUtf8(device)},
                                     {"isLeft", false}})
        .toJson(QJsonDocument::Compact);
}

TEST_F(WebService, ChatChannelsGetEveryEventAndTheirOwnTextsReachTheDesktop) {
    config.open_web_service = true;
    Exchange one(web.getHttpServer()), two(web.getHttpServer());
    ASSERT_TRUE(one.ok && two.ok);
    for (Exchange* x : {&one, &two}) {
        ASSERT_TRUE(handshakeTo(*x, "a2V5").startsWith("HTTP/1.1 101"));
        EXPECT_EQ(serverFrame(*x->link.near), "{\"cmd\":2,\"data\":[]}"); // no peers online
    }
    // The list did not change when the second channel opened: the first one gets no second
    // copy, its next frame is the event.
    LHttpServer::sendWebSocketMessage(
        ChatNotice{"<b>hi</b>", "Phone", "", 0, 0, "", true, false, true, QString()});
    const QByteArray event = "{\"cmd\":1,\"devName\":\"Phone\",\"devType\":0,\"filePath\":\"\","
                             "\"fileSize\":\"\",\"isClip\":false,\"isFile\":true,\"isLeft\":true,"
                             "\"message\":\"<b>hi</b>\",\"messageType\":0}";
    EXPECT_EQ(serverFrame(*one.link.near), event);
    EXPECT_EQ(serverFrame(*two.link.near), event);

    // A text from one browser goes to the desktop, not to the other browser.
    ASSERT_TRUE(one.send(clientFrame(chatMessage("from the browser"))));
    ASSERT_TRUE(one.send(clientFrame(chatMessage("to a peer that left", "10.9.9.9:5856"), 2)));
    ASSERT_TRUE(waitUntil([&] { return window.messages().size() == 2; }, 5000));
    for (const auto& m : window.messages()) {
        EXPECT_EQ(m.device.getDevName(), QString::fromUtf8("全部设备 <- 127.0.0.1"));
        EXPECT_EQ(m.device.getDevMode(), 2);
        EXPECT_FALSE(m.left);
    }
    EXPECT_EQ(window.messages()[0].text, "from the browser");
    EXPECT_EQ(window.messages()[1].text, "to a peer that left");
    LHttpServer::sendWebSocketMessage(
        ChatNotice{"next", "PC", "", 0, 1, "", false, false, true, QString()});
    EXPECT_TRUE(serverFrame(*two.link.near).contains("\"message\":\"next\""));

    // A closed channel leaves the list; the others go on.
    one.finish();
    LHttpServer::sendWebSocketMessage(
        ChatNotice{"after", "PC", "", 0, 1, "", false, false, true, QString()});
    EXPECT_TRUE(serverFrame(*two.link.near).contains("\"message\":\"after\""));
}

// A browser's text meets the bound of the peers' texts: at it, it reaches the desktop; past it,
// it is refused and the channel goes on.
TEST_F(WebService, BrowserTextsReachTheDesktopUpToTheBound) {
    config.open_web_service = true;
    Exchange one(web.getHttpServer());
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(handshakeTo(one, "a2V5").startsWith("HTTP/1.1 101"));
    serverFrame(*one.link.near); // the device list
    const QByteArray atBound(1000000, 'a');
    const QByteArray chinese = QString(333334, QChar(0x4e2d)).toUtf8(); // 1 000 002 bytes
    ASSERT_TRUE(one.send(clientFrame(chatMessage(QByteArray(1000001, 'b')))));
    ASSERT_TRUE(one.send(clientFrame(chatMessage(chinese))));
    ASSERT_TRUE(one.send(clientFrame(chatMessage(atBound))));
    ASSERT_TRUE(one.send(clientFrame(chatMessage("next"))));
    ASSERT_TRUE(waitUntil([&] { return window.messages().size() == 2; }, 10000));
    EXPECT_TRUE(window.messages()[0].text == QString::fromUtf8(atBound));
    EXPECT_EQ(window.messages()[1].text, "next");
    one.finish();
}

TEST_F(WebService, UploadsLandInTheWebFolderAndShowAsReceivedFromTheWebDevice) {
    config.open_web_service = true;
    ASSERT_TRUE(QDir().mkpath(WebFiles::webUploadFolder()));
    FolderWatch watch(WebFiles::webUploadFolder());
    ASSERT_TRUE(watch.ok());
    const QByteArray answer = ask(uploadRequest("/uploadFile", "note.txt", "12345"));
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(answer), ("文件上传成功，大小: " + Utils::computeSize(5)).toUtf8());
    EXPECT_EQ(field(answer, "Content-Type"), "application/json");
    EXPECT_EQ(readFile(WebFiles::webUploadFolder() + "note.txt"), "12345");
    // The same name again keeps the first file.
    ask(uploadRequest("/uploadFile", "note.txt", "second"));
    EXPECT_EQ(readFile(WebFiles::webUploadFolder() + "note.txt"), "12345");
    EXPECT_EQ(readFile(WebFiles::webUploadFolder() + "note(1).txt"), "second");
    EXPECT_EQ(watch.madeInPlace(), QStringList()) << "written under their final names";
    const auto cards = window.cardsOf(true);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].name, "note.txt");
    EXPECT_EQ(cards[0].title, QString::fromUtf8("网页设备"));
    EXPECT_EQ(cards[0].size, 5);
    EXPECT_EQ(cards[1].name, "note(1).txt");
}

// Every file and folder below `root`.
QStringList treeOf(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// A name that the system would read as another (a NUL ends it there, a surrogate's bytes or
// bytes that are no UTF-8 are another text, dots in other forms are ".."): the upload is refused
// with the failure answer and nothing is stored or shown, for this PC and for a peer alike; the
// same name without them is taken.
TEST_F(WebService, UploadNamesTheSystemWouldReadOtherwiseAreRefused) {
    config.open_web_service = true;
    const QByteArray names[] = {
        QByteArray("report\0.exe.txt", 15),
        QByteArray("..\0", 3),
        QByteArray("..\0/..\0/x.txt", 13),
        "a\xed\xa0\x80.txt",
        "..\xff",
        "\xef\xbc\x8e\xef\xbc\x8e",
    };
    QDir().mkpath(WebFiles::webUploadFolder());
    const QStringList before = treeOf(box.path(""));
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toHex().toStdString());
        for (const QByteArray& target :
             {QByteArray("/uploadFile"), QByteArray("/chatUploadFile?address=127.0.0.1:5856")}) {
            const QByteArray answer = ask(uploadRequest(target, name, "12345"));
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 500 error") << target.constData();
        }
        EXPECT_EQ(treeOf(box.path("")), before);
        EXPECT_TRUE(window.cardsOf(true).empty());
    }
    const QByteArray answer = ask(uploadRequest("/uploadFile", "report.exe.txt", "12345"));
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(readFile(WebFiles::webUploadFolder() + "report.exe.txt"), "12345");
}

// The settings window stores the receive folder without its final "/"; uploads still land in
// the web folder inside it, not beside it.
TEST_F(WebService, UploadsLandInsideAReceiveFolderWrittenWithoutItsFinalSlash) {
    config.open_web_service = true;
    const QString folder = QDir::cleanPath(config.filePath);
    config.filePath = folder;
    EXPECT_EQ(statusLine(ask(uploadRequest("/uploadFile", "plain.txt", "abc"))), "HTTP/1.1 200 OK");
    EXPECT_EQ(readFile(folder + QString::fromUtf8("/网页收到的文件/plain.txt")), "abc");
}

TEST_F(WebService, AnUploadForAPeerNeedsAPeerThatIsOnline) {
    config.open_web_service = true;
    const struct {
        QByteArray target, answer;
    } cases[] = {
        {"/chatUploadFile", "所选设备不存在或者不在线"},
        {"/chatUploadFile?address=10.9.9.9:5856", "文件上传失败"},
    };
    for (const auto& c : cases) {
        const QByteArray answer = ask(uploadRequest(c.target, "x.txt", "data"));
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 500 error");
        EXPECT_EQ(bodyOf(answer), QString::fromUtf8(c.answer).toUtf8());
    }
}

} // namespace
