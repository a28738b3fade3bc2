// Copies of the peer service in their own namespaces: the real program, and observers (the
// program's libraries behind a line report) where a test must see what a copy sees.
#include "Copies.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace {
constexpr int kScan = 1001, kOnline = 1002, kText = 1004, kCopyText = 1005, kMute = 1006,
              kUnmute = 1007;
QByteArray key(const Netns::Host& h) {
    return h.ip().toUtf8() + ":5856";
}
} // namespace

TEST(PeerService, TwoCopiesListEachOtherAndAQuitIsSeenAtOnce) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hb = lab.addHost(), hc = lab.addHost();
    CopyHome homeA, homeB, homeC;
    Watched a(lab, ha, homeA);
    ASSERT_TRUE(a.process());
    Watched b(lab, hb, homeB);
    ASSERT_TRUE(b.process());
    EXPECT_TRUE(a.waitPeers([&](auto keys) { return keys.contains(key(hb)); }, 1500));
    EXPECT_TRUE(b.waitPeers([&](auto keys) { return keys.contains(key(ha)); }, 1500));

    QProcess* program = lab.start(hc, CORVANE_BINARY, {}, homeC.env());
    ASSERT_TRUE(program);
    ASSERT_TRUE(a.waitPeers([&](auto keys) { return keys.contains(key(hc)); }, 1500));
    ASSERT_TRUE(Netns::Lab::stop(program, 5000));
    EXPECT_TRUE(a.waitPeers([&](auto keys) { return !keys.contains(key(hc)); }, 1500));

    for (const QByteArray& line : a.allLines())
        EXPECT_FALSE(line.startsWith("peers") && line.contains(key(ha))) << "own entry listed";
}

TEST(PeerService, AKilledCopyExpiresOnlyAfterTwentySeconds) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hb = lab.addHost();
    CopyHome homeA, homeB;
    Watched a(lab, ha, homeA);
    QProcess* b = lab.start(hb, CORVANE_BINARY, {}, homeB.env());
    ASSERT_TRUE(a.process() && b);
    ASSERT_TRUE(a.waitPeers([&](auto keys) { return keys.contains(key(hb)); }, 1500));
    QElapsedTimer clock;
    clock.start();
    b->kill(); // no offline notice
    b->waitForFinished(3000);
    ASSERT_TRUE(a.waitPeers([&](auto keys) { return !keys.contains(key(hb)); }, 35000));
    // Its last datagram came at most one probe interval before the kill.
    EXPECT_GT(clock.elapsed(), 20000 - 5000 - 500);
    EXPECT_LT(clock.elapsed(), 20000 + 2 * 5000 + 1000);
}

namespace {
// The chat list of a copy's window: its "bubble" and "card" report lines, split into words.
QList<QList<QByteArray>> chatList(Watched& copy) {
    copy.command("bubbles");
    QList<QList<QByteArray>> rows;
    copy.waitLine(
        [&](const QByteArray& l) {
            if (l.startsWith("bubble ") || l.startsWith("card "))
                rows << l.split(' ');
            return l == "end";
        },
        3000);
    return rows;
}
} // namespace

// With its cable out a copy has no adapter at all: the peers on both ends still expire, and what
// its user sends then fails in its window instead of passing for sent.
TEST(PeerService, WithTheCableOutPeersExpireAndSendsFailVisibly) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hb = lab.addHost();
    CopyHome homeA, homeB;
    Watched a(lab, ha, homeA), b(lab, hb, homeB);
    ASSERT_TRUE(a.process() && b.process());
    ASSERT_TRUE(a.waitPeers([&](auto keys) { return keys.contains(key(hb)); }, 1500));
    ASSERT_TRUE(b.waitPeers([&](auto keys) { return keys.contains(key(ha)); }, 1500));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(lab.setCable(ha, 0, false));
    EXPECT_TRUE(a.waitPeers([&](auto keys) { return !keys.contains(key(hb)); }, 35000));
    EXPECT_TRUE(b.waitPeers([&](auto keys) { return !keys.contains(key(ha)); }, 35000));
    EXPECT_LT(clock.elapsed(), 20000 + 2 * 5000 + 1000);

    QTemporaryDir files;
    QFile doc(files.filePath("unplugged.txt"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly) && doc.write("never sent") == 10);
    doc.close();
    a.command("type " + QByteArray("typed while unplugged").toHex());
    a.command("sendfile " + hb.ip().toUtf8() + " 5856 4 " + doc.fileName().toUtf8().toHex());
    ASSERT_TRUE(a.waitLine([](const QByteArray& l) { return l.startsWith("done "); }, 5000));
    const QByteArray failed = QString::fromUtf8("发送失败：").toUtf8();
    const QList<QList<QByteArray>> rows = chatList(a);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].mid(0, 3),
              QList<QByteArray>({"bubble", "R", QByteArray("typed while unplugged").toHex()}));
    EXPECT_TRUE(QByteArray::fromHex(rows[0].value(3)).startsWith(failed))
        << "the text passed for sent";
    EXPECT_EQ(rows[1].mid(0, 3),
              QList<QByteArray>({"card", "R", QByteArray("unplugged.txt").toHex()}));
    const QByteArray status = QByteArray::fromHex(rows[1].value(3));
    EXPECT_TRUE(status.startsWith(failed) && status.size() > failed.size()) << status.toStdString();
}

// Up to 700 characters go by UDP while the datagram stays within the 4096 bytes that peers read;
// longer texts, and short ones of wide characters, go by TCP.
TEST(PeerService, TextsTravelByUdpUpTo700CharactersAndByTcpBeyond) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hp = lab.addHost();
    TestPeer peer(hp);
    ASSERT_TRUE(peer.listenTcp());
    CopyHome home;
    Watched a(lab, ha, home);
    ASSERT_TRUE(a.process());
    ASSERT_TRUE(peer.waitFor(kOnline, ha.ip(), 3000));

    const QString shortText(700, QChar('x'));
    a.send(hp.ip(), 5856, false, shortText);
    const auto udp = peer.waitFor(kText, ha.ip(), 3000, chatKey);
    ASSERT_TRUE(udp) << "700 characters did not come as one datagram";
    EXPECT_EQ(udp->text.value_or(""), shortText);

    a.send(hp.ip(), 5856, true, "clip");
    const auto clip = peer.waitFor(kCopyText, ha.ip(), 3000, chatKey);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text.value_or(""), "clip");

    const QString wide(700, QChar(0x4e2d)); // three UTF-8 bytes each: over 4096 once encrypted
    for (const QString& longText : {QString(700, QChar('x')) + "y", wide}) {
        a.send(hp.ip(), 5856, false, longText);
        const TestPeer::TcpReply tcp = peer.acceptOne(3000);
        ASSERT_TRUE(tcp.connected) << longText.size() << " characters did not come by TCP";
        const auto record = TestPeer::parseTcpRecord(tcp.bytes, chatKey);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->command, 1105);
        EXPECT_EQ(record->text.value_or(""), longText);
        EXPECT_EQ(record->device.ip, ha.ip());
    }
}

TEST(PeerService, TextsBetweenTwoCopiesAndTheClipboard) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hb = lab.addHost();
    CopyHome homeA, homeB;
    Watched a(lab, ha, homeA), b(lab, hb, homeB);
    ASSERT_TRUE(a.process() && b.process());
    ASSERT_TRUE(a.waitPeers([&](auto keys) { return keys.contains(key(hb)); }, 1500));

    struct Case {
        QString text;
        bool clip;
        bool reachesClipboard;
    } cases[] = {
        {QString::fromUtf8("短消息 0123"), true, true},
        {QString(800, QChar('z')), true, false}, // long texts carry no clipboard request
        // 700 three-byte characters: more than 4 KiB once encrypted and written as hex
        {QString(700, QChar(0x4e2d)), false, false},
    };
    for (const Case& c : cases) {
        a.send(hb.ip(), 5856, c.clip, c.text);
        const auto got = b.nextMessage(3000);
        ASSERT_TRUE(got) << c.text.size();
        EXPECT_EQ(got->first, ha.ip());
        if (c.reachesClipboard) { // its bubble says who replaced the clipboard
            EXPECT_TRUE(got->second.startsWith(QString::fromUtf8("剪贴板已被「")));
            EXPECT_TRUE(got->second.endsWith(QString::fromUtf8("（") + ha.ip() +
                                             QString::fromUtf8("）发来的文本替换：\n") + c.text));
        } else {
            EXPECT_EQ(got->second, c.text);
        }
        const bool copied =
            b.waitLine([&](const QByteArray& l) { return l == "copy " + c.text.toUtf8().toHex(); },
                       c.reachesClipboard ? 3000 : 300);
        EXPECT_EQ(copied, c.reachesClipboard) << c.text.size();
    }

    // No target: every online peer gets it.
    a.send("*", 0, false, "to everyone");
    const auto all = b.nextMessage(3000);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->second, "to everyone");
}

TEST(PeerService, MuteThenUnmuteRestoresTheVolumeOnlyWhenAllowed) {
    NETNS_REQUIRE();
    PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << "the test's PulseAudio server did not start";
    ASSERT_TRUE(pulse.pactl({"set-sink-volume", "@DEFAULT_SINK@", "40%"}));
    Netns::Lab lab;
    const Netns::Host obeys = lab.addHost(), ignores = lab.addHost(), hp = lab.addHost();
    TestPeer peer(hp);
    CopyHome yes({"receive_mute=true"}), no;
    ASSERT_TRUE(lab.start(ignores, CORVANE_BINARY, {}, no.env(pulse.address())));
    ASSERT_TRUE(peer.waitFor(kOnline, ignores.ip(), 3000));
    peer.sendTo(peer.discoveryDatagram(kMute), ignores.ip());
    QThread::msleep(1000);
    EXPECT_EQ(pulse.volume(), 40) << "muted although receive_mute is off";

    ASSERT_TRUE(lab.start(obeys, CORVANE_BINARY, {}, yes.env(pulse.address())));
    ASSERT_TRUE(peer.waitFor(kOnline, obeys.ip(), 3000));
    peer.sendTo(peer.discoveryDatagram(kUnmute), obeys.ip()); // nothing to undo yet
    QThread::msleep(500);
    EXPECT_EQ(pulse.volume(), 40);
    peer.sendTo(peer.discoveryDatagram(kMute), obeys.ip());
    EXPECT_TRUE(pulse.waitVolume(0, 3000));
    peer.sendTo(peer.discoveryDatagram(kMute), obeys.ip()); // a repeat must not save 0
    QThread::msleep(1000);
    peer.sendTo(peer.discoveryDatagram(kUnmute), obeys.ip());
    EXPECT_TRUE(pulse.waitVolume(40, 3000)) << "volume now " << pulse.volume();

    // The sound server allows more than 100 %; the level comes back as the most there is,
    // and the machine is not left silent.
    ASSERT_TRUE(pulse.pactl({"set-sink-volume", "@DEFAULT_SINK@", "150%"}));
    peer.sendTo(peer.discoveryDatagram(kMute), obeys.ip());
    EXPECT_TRUE(pulse.waitVolume(0, 3000));
    peer.sendTo(peer.discoveryDatagram(kUnmute), obeys.ip());
    EXPECT_TRUE(pulse.waitVolume(100, 3000)) << "volume now " << pulse.volume();
}

// A browser on another host of the LAN reaches the web service on the program's TCP port; with
// the web service switched off the port answers browsers nothing.
TEST(PeerService, BrowsersAreServedOnThePeerPortOnlyWhileTheWebServiceIsOn) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hb = lab.addHost(), hc = lab.addHost();
    CopyHome on, off({"web_service=false"});
    QProcess* served = lab.start(ha, CORVANE_BINARY, {}, on.env());
    QProcess* silent = lab.start(hb, CORVANE_BINARY, {}, off.env());
    ASSERT_TRUE(served && silent);
    const auto fetch = [&](const Netns::Host& to) {
        return lab.run(hc.ns, "curl",
                       {"-s", "-i", "--max-time", "5", "http://" + to.ip() + ":5856/no/such/page"});
    };
    std::optional<QByteArray> answer;
    QElapsedTimer clock;
    clock.start();
    while (!(answer = fetch(ha)) && clock.elapsed() < 10000)
        QThread::msleep(100); // until the program listens
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->startsWith("HTTP/1.1 404 Not Found\r\n")) << answer->constData();
    EXPECT_TRUE(answer->endsWith("\r\n\r\n404 Not Found"));
    // The port itself is open (curl's 7 would say refused) but a request gets no answer (52).
    const auto curlExit = [&] {
        return lab
            .run(hc.ns, "sh",
                 {"-c", "curl -s -o /dev/null --max-time 5 http://" + hb.ip() + ":5856/; echo $?"})
            .value_or("none")
            .trimmed();
    };
    QByteArray rc;
    clock.restart();
    while ((rc = curlExit()) == "7" && clock.elapsed() < 10000)
        QThread::msleep(100);
    EXPECT_EQ(rc, "52");
    EXPECT_TRUE(Netns::Lab::stop(served, 5000));
    EXPECT_TRUE(Netns::Lab::stop(silent, 5000));
}

// The program with open access on, a peer it lists, and a host for browsers.
struct BrowserLab {
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hp = lab.addHost(), hb = lab.addHost();
    TestPeer peer{hp};
    CopyHome home{{"open_web_service=true"}};
    QProcess* program = nullptr;

    bool start() {
        program = lab.start(ha, CORVANE_BINARY, {}, home.env());
        return program &&
               (peer.waitFor(kOnline, ha.ip(), 5000) || peer.waitFor(kScan, ha.ip(), 6000)) &&
               peer.sendTo(peer.discoveryDatagram(kOnline), ha.ip());
    }
};

// A browser's chat reaches the chosen peer, and a peer's text reaches the browser, through the
// real program; the browser sees the peer in its list.
TEST(PeerService, BrowsersChatWithPeersThroughTheProgram) {
    NETNS_REQUIRE();
    BrowserLab t;
    ASSERT_TRUE(t.start());
    Netns::Lab& lab = t.lab;
    const Netns::Host &ha = t.ha, &hb = t.hb;
    TestPeer& peer = t.peer;
    QProcess* program = t.program;

    QProcess* browser = lab.start(hb, "/usr/bin/python3",
                                  {QString(CORVANE_TEST_DATA) + "/web_chat_client.py",
                                   "ws://" + ha.ip() + ":5856/wss", peer.ip() + ":5856"},
                                  QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(browser);
    const auto fromBrowser = peer.waitFor(kText, ha.ip(), 10000, chatKey);
    ASSERT_TRUE(fromBrowser) << "the browser's text did not reach the peer";
    EXPECT_EQ(fromBrowser->text.value_or(""), "from the browser <i>");

    ASSERT_TRUE(peer.sendTo(peer.textDatagram(kText, "from the peer", chatKey), ha.ip()));
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains("from the peer") && clock.elapsed() < 10000) {
        browser->waitForReadyRead(200);
        seen += browser->readAllStandardOutput();
    }
    EXPECT_TRUE(seen.contains("\"message\": \"from the peer\"")) << seen.constData();
    EXPECT_TRUE(seen.contains("\"isLeft\": true"));
    EXPECT_TRUE(seen.contains("\"address\": \"" + peer.ip().toUtf8() + ":5856\""));
    browser->kill();
    browser->waitForFinished(3000);
    EXPECT_TRUE(Netns::Lab::stop(program, 5000));
}

// A phone that sleeps with the page open while 300 peers are listed and the list keeps
// changing: the peer service takes every genuine text of a peer and another browser gets all
// of them, because no push waits for the sleeping browser.
TEST(PeerService, ABrowserThatReadsNothingHoldsUpNoPeer) {
    NETNS_REQUIRE();
    BrowserLab t;
    ASSERT_TRUE(t.start());
    Netns::Lab& lab = t.lab;
    const Netns::Host &ha = t.ha, &hb = t.hb;
    TestPeer& peer = t.peer;
    QProcess* program = t.program;

    // 300 peers of four other hosts, 75 each, in two versions of their names: sending the
    // other version changes the list. Each host sends within the copy's bound of 50 datagrams
    // a second.
    constexpr int forgers = 4, perForger = 75, roundMs = 25;
    std::vector<Netns::Host> forgerHosts;
    std::vector<std::unique_ptr<TestPeer>> forger;
    std::vector<QByteArray> forged[2][forgers];
    for (int f = 0; f < forgers; ++f) {
        forgerHosts.push_back(lab.addHost());
        forger.push_back(std::make_unique<TestPeer>(forgerHosts.back()));
        for (int version = 0; version < 2; ++version) {
            for (int i = 0; i < perForger; ++i) {
                forger[f]->identity().port = 7000 + i;
                forger[f]->identity().name = QStringLiteral("forged %1 v%2").arg(i).arg(version);
                forger[f]->identity().identifier =
                    QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('f'));
                forged[version][f].push_back(forger[f]->discoveryDatagram(kOnline));
            }
        }
    }
    for (int i = 0; i < perForger; ++i) {
        for (int f = 0; f < forgers; ++f)
            ASSERT_TRUE(forger[f]->sendTo(forged[0][f][i], ha.ip()));
        QThread::msleep(roundMs);
    }

    // The sleeping browser: a small receive buffer, the handshake, then nothing read.
    const QString sleeper =
        QStringLiteral("import socket, sys, time\n"
                       "s = socket.socket()\n"
                       "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
                       "s.connect(('%1', 5856))\n"
                       "s.sendall(b'GET /wss HTTP/1.1\\r\\nHost: %1:5856\\r\\n'\n"
                       "          b'Upgrade: websocket\\r\\n'\n"
                       "          b'Connection: Upgrade\\r\\nSec-WebSocket-Key: a2V5\\r\\n'\n"
                       "          b'Sec-WebSocket-Version: 13\\r\\n\\r\\n')\n"
                       "print(s.recv(12).decode(), flush=True)\n"
                       "time.sleep(60)\n")
            .arg(ha.ip());
    QProcess* asleep = lab.start(hb, "/usr/bin/python3", {"-c", sleeper},
                                 QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(asleep);
    ASSERT_TRUE(asleep->waitForReadyRead(10000));
    ASSERT_EQ(asleep->readAllStandardOutput().trimmed(), "HTTP/1.1 101");
    // The other browser names a peer that never comes, so it only listens.
    QProcess* awake = lab.start(hb, "/usr/bin/python3",
                                {QString(CORVANE_TEST_DATA) + "/web_chat_client.py",
                                 "ws://" + ha.ip() + ":5856/wss", "0.0.0.0:1"},
                                QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(awake);
    QByteArray seen;
    const auto countTexts = [&] {
        awake->waitForReadyRead(100);
        seen += awake->readAllStandardOutput();
        return int(seen.count("\"message\": \"genuine "));
    };
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains("\"cmd\": 2") && clock.elapsed() < 10000)
        countTexts();
    ASSERT_TRUE(seen.contains("\"cmd\": 2")) << "the other browser got no list";

    // Every text comes with a change of the list from each of the four hosts.
    const int texts = 150;
    for (int i = 0; i < texts; ++i) {
        for (int f = 0; f < forgers; ++f)
            forger[f]->sendTo(forged[(i / perForger + 1) % 2][f][i % perForger], ha.ip());
        ASSERT_TRUE(peer.sendTo(
            peer.textDatagram(kText, QStringLiteral("genuine %1").arg(i), chatKey), ha.ip()));
        QThread::msleep(roundMs);
    }
    clock.restart();
    int received = 0;
    while ((received = countTexts()) < texts && clock.elapsed() < 10000) {
    }
    std::cout << "genuine texts sent " << texts << ", received by the other browser " << received
              << " (" << texts - received << " lost) with a browser that reads nothing\n";
    EXPECT_EQ(received, texts);
    Netns::Lab::stop(awake, 3000);
    Netns::Lab::stop(asleep, 3000);
    EXPECT_TRUE(Netns::Lab::stop(program, 5000));
}
