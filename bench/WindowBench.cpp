// The main window under load, offscreen: how long it takes to show its first page over a
// history of 10 000 rows (beside the store's own time to read that page, measured in the same
// run), and how long the event loop stalls at worst while 1 000 received texts arrive within
// one second. `make bench` runs it.
#include "app/Config.h"
#include "store/MessageDB.h"
#include "ui/CorvaneWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int kHistoryRows = 10000;
constexpr int kTexts = 1000;
constexpr int kTickMs = 5;

void fillHistory() {
    MessageDB& db = MessageDB::instance();
    for (int i = 0; i < kHistoryRows; ++i) {
        MessageRow row;
        row.id = QString("row%1").arg(i);
        row.message = QString::fromUtf8("历史消息 %1：今天的文件已经传好了").arg(i);
        row.deviceName = "PC-1";
        row.isLeft = i % 2 == 0;
        row.devMode = 2;
        db.addMessage(row);
    }
}

double msSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    config.init();
    fillHistory();

    QElapsedTimer clock;
    clock.start();
    const QList<MessageRow> page = MessageDB::instance().queryRows(10, 0);
    const double storeMs = msSince(clock);

    clock.restart();
    CorvaneWindow window;
    window.resize(630, 668);
    window.show();
    QCoreApplication::processEvents();
    const double firstPageMs = msSince(clock);

    // A peer's texts, one a millisecond, from a worker thread as the receive loop sends them.
    qint64 worstStall = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker,
                     [&] { worstStall = std::max(worstStall, tick.restart() - kTickMs); });
    ticker.start(kTickMs);
    std::atomic<bool> sent{false};
    clock.restart();
    std::thread peer([&] {
        Device d;
        d.setDevName("Pixel 8");
        d.setDevMode(1);
        for (int i = 0; i < kTexts; ++i) {
            Q_EMIT window.sigNewMessage(d, QString::fromUtf8("第 %1 条消息").arg(i), true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sent = true;
    });
    while (!sent)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    peer.join();
    QCoreApplication::processEvents();
    const double appendMs = msSince(clock);

    std::printf("window bench (offscreen)\n");
    std::printf("  first page over %d history rows: %.1f ms to show the window (the store reads "
                "the page in %.2f ms, %lld rows)\n",
                kHistoryRows, firstPageMs, storeMs, qlonglong(page.size()));
    std::printf("  %d received texts within about one second: all shown after %.0f ms, longest "
                "event-loop stall %lld ms\n",
                kTexts, appendMs, qlonglong(worstStall));
    return 0;
}
