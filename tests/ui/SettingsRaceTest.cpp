// The settings window changes every setting, ports included, again and again while the peer
// service carries transfers to itself over loopback, hears peers and texts, and sends texts.
// Under ThreadSanitizer this is the check that readers on the service's threads and the
// window's writes never race; in every build the transfers that ran must be whole.
#include "ui/Setting.h"

#include "base/Config.h"
#include "core/Corvane.h"
#include "crypto/mUtils.h"
#include "net/Commands.h"
#include "support/ConfigGuard.h"
#include "support/Files.h"
#include "support/RandomBytes.h"
#include "support/RecordingWindow.h"
#include "support/Sandbox.h"
#include "support/ServiceRecorder.h"
#include "support/WireBytes.h"
#include "transfer/stream/LFile.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTextEdit>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wire;

namespace {

constexpr int rounds = 12;
constexpr int maxTransfers = 400;

// Sends `file` to this computer's own service, on the port the settings name now, and waits
// (bounded) for the service to finish receiving it. Runs on a thread of its own: no event loop.
void sendToSelf(Corvane& core, RecordingWindow& window, const QString& ownIp, const QString& file,
                int version) {
    const size_t before = window.cardsOf(true).size();
    Device self;
    self.setDevIp(ownIp);
    self.setDevPort(config.tcpPort);
    self.setDataVersion(version);
    core.sendFile(self, LFile::fromPaths({file}), 1);
    for (int i = 0; i < 500; ++i) {
        const auto cards = window.cardsOf(true);
        if (cards.size() > before && !window.finishesOf(cards.back().uuid).empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Discovery and texts from a stranger, to the datagram port the settings name now. Each of
// fifty strangers sends from a loopback address of its own, so the copy's bound on datagrams
// a source lets all of them be read.
void peerTalks(int i) {
    Block peer;
    peer.ip = "127.0.0." + QByteArray::number(20 + i % 50);
    const QByteArray text =
        mUtils::encMessage(QStringLiteral("hello %1").arg(i), config.messageKey);
    QUdpSocket s;
    s.bind(QHostAddress(QString::fromLatin1(peer.ip)), 0);
    for (const QByteArray& d : {datagram(record(CMD_ONLINE, 0, block(peer))),
                                datagram(record(CMD_TEXT, 0, block(peer) + str(text)))})
        s.writeDatagram(d, QHostAddress::LocalHost, quint16(config.udpPort));
}

void setText(Setting& s, const char* box, const QString& text) {
    s.findChild<QTextEdit*>(box)->setPlainText(text);
}

// One visit to the settings window that changes every field.
void changeEverything(Corvane& core, int round, const QString& folderA, const QString& folderB,
                      int tcpBase, int udpBase) {
    Setting s(&core);
    s.show();
    setText(s, "userName", QStringLiteral("PC-%1").arg(round));
    setText(s, "messageKey", QStringLiteral("key of round %1").arg(round));
    setText(s, "filePath", round % 2 ? folderA : folderB);
    setText(s, "tcpPort", QString::number(tcpBase + round % 2));
    setText(s, "udpPort", QString::number(udpBase + round % 2));
    for (const char* name : {"receivceMute", "encdata", "contextMenu", "webService",
                             "openWebService", "allowBackgroundRunning"}) {
        auto* box = s.findChild<QCheckBox*>(name);
        box->setChecked(!box->isChecked());
    }
    s.findChild<QCheckBox*>("acceptRecvFiles")->setChecked(true);
    s.findChild<QRadioButton*>(round % 2 ? "radioButton_dark" : "radioButton_light")->click();
    s.close();
}

TEST(SettingsRace, TheWindowChangesEverySettingWhileTheServiceWorks) {
    Sandbox box;
    box.use();
    ConfigGuard saved;
    config.init();
    config.accept_recv_files = true;
    config.web_service = false;
    RecordingWindow window;
    Corvane core(config);
    const ServiceRecorder recorder(core, window);
    core.startThreads();
    const QString folderA = box.path("inbox-a"), folderB = box.path("inbox-b");
    const QByteArray content = randomBytes(256 * 1024, 7);
    const QString source = box.path("outgoing/payload.bin");
    ASSERT_TRUE(writeFile(source, content));

    std::atomic<bool> stop{false};
    std::atomic<int> transfers{0};
    const QString ownIp = core.getMDevices().value(0).getDevIp();
    ASSERT_FALSE(ownIp.isEmpty());
    std::thread sender([&] {
        for (int i = 0; i < maxTransfers && !stop; ++i, ++transfers)
            sendToSelf(core, window, ownIp, source, i % 3 == 0 ? 1 : 4); // both generations
    });
    std::thread talker([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            peerTalks(i);
            Device stranger;
            stranger.setDevIp(QStringLiteral("10.99.0.77"));
            stranger.setDevPort(5856);
            core.broadcastMessage(&stranger, QStringLiteral("reply %1").arg(i), false, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int round = 0; round < rounds; ++round) {
        changeEverything(core, round, folderA, folderB, 6100, 4100);
        waitUntil([] { return false; }, 400); // the service works with these for a while
    }
    stop = true;
    sender.join();
    talker.join();

    // The last round stored its values, and the service listens where they say.
    EXPECT_EQ(config.userName.get(), QStringLiteral("PC-%1").arg(rounds - 1));
    EXPECT_EQ(config.tcpPort.get(), 6100 + (rounds - 1) % 2);
    EXPECT_EQ(core.listeningTcpPort(), config.tcpPort.get());
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(config.tcpPort));
    EXPECT_TRUE(probe.waitForConnected(3000));

    // A transfer may fail when its port moves under it, but none that succeeds is damaged.
    const QByteArray want = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    int whole = 0;
    for (const RecordingWindow::Card& c : window.cardsOf(true))
        for (const RecordingWindow::Finish& f : window.finishesOf(c.uuid))
            if (f.ok) {
                EXPECT_EQ(QCryptographicHash::hash(readFile(f.path), QCryptographicHash::Sha256),
                          want)
                    << f.path.toStdString();
                ++whole;
            }
    EXPECT_GT(whole, 0) << "of " << transfers << " transfers";
    std::printf("%d of %d transfers whole while the settings changed %d times\n", whole,
                int(transfers), rounds);
    // The entries of the transfers that failed are freed by jobs queued behind their cards.
    core.close();
    QCoreApplication::sendPostedEvents();
}

} // namespace
