// The main window under load, offscreen: how long it takes to show its first page over a
// history of 10 000 rows (beside the store's own time to read that page, measured in the same
// run), how long the event loop stalls at worst while 1 000 received texts arrive within one
// second, while one text at the bound of what a peer may send arrives, and while the next start
// restores a history whose newest row holds that text. `make bench` runs it.
#include "base/Config.h"
#include "core/PeerSignals.h"
#include "store/MessageDB.h"
#include "transfer/stream/ChatText.h"
#include "ui/CorvaneWindow.h"
#include "web/TokenDBUtil.h"
#include "widgets/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr int kHistoryRows = 10000;
constexpr int kTexts = 1000;
constexpr int kTickMs = 5;

// What the window is made with: the events a peer would raise (raised here), the history and
// the token store.
struct WindowParts {
    PeerSignals events;
    MessageDB history;
    TokenDBUtil tokens;
    std::unique_ptr<CorvaneWindow> window() {
        return std::make_unique<CorvaneWindow>(
            CorvaneWindow::Services{config, events, nullptr, history, tokens});
    }
};

void fillHistory(MessageDB& db) {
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

// The longest time the event loop went without running a 5 ms timer, from start() on.
class StallMeter {
public:
    StallMeter() {
        QObject::connect(&ticker, &QTimer::timeout, &ticker,
                         [this] { worst = std::max(worst, tick.restart() - kTickMs); });
    }
    void start() {
        worst = 0;
        tick.start();
        ticker.start(kTickMs);
    }
    qint64 stop() {
        ticker.stop();
        return worst;
    }

private:
    QTimer ticker;
    QElapsedTimer tick;
    qint64 worst = 0;
};

// Runs the event loop until `done` holds and then for `settleMs` more, at most `limitMs`.
void runUntil(const std::function<bool()>& done, int settleMs, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 until = clock.elapsed() + settleMs;
    while (clock.elapsed() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The rows of the window's chat list.
int bubbles(CorvaneWindow& window) {
    return window.findChild<QAbstractItemView*>("chatListWidget")->model()->rowCount();
}

// Texts as long as a peer may send: a pasted log (words and numbers, no line break), and one
// unbroken word (a pasted key or blob), where the line breaker finds no place to break.
QString pastedLog() {
    QString text;
    text.reserve(ChatText::maxTextBytes);
    for (int i = 0; text.size() < ChatText::maxTextBytes; ++i)
        text += QStringLiteral("entry %1 of a very long pasted log; ").arg(i);
    text.truncate(ChatText::maxTextBytes);
    return text;
}

QString unbrokenWord() {
    QString text;
    text.reserve(ChatText::maxTextBytes);
    for (int i = 0; text.size() < ChatText::maxTextBytes; ++i)
        text += QString::number(0x9e3779b97f4a7c15ULL * unsigned(i + 1), 36);
    text.truncate(ChatText::maxTextBytes);
    return text;
}

struct LongTextFigures {
    double shownMs = 0;
    qint64 arrivalStall = 0;
    double rebuildMs = 0;
    qint64 restoreStall = 0;
};

// One text from a worker thread into `window`; then the window is built anew over the history
// that now holds it as its newest row, as at the next start.
LongTextFigures longText(WindowParts& parts, std::unique_ptr<CorvaneWindow>& window,
                         const Device& from, const QString& text) {
    LongTextFigures f;
    StallMeter meter;
    const int before = bubbles(*window);
    meter.start();
    QElapsedTimer clock;
    clock.start();
    std::thread([&] { Q_EMIT parts.events.sigNewMessage(from, text, true); }).join();
    runUntil([&] { return bubbles(*window) > before; }, 0, 1800000);
    f.shownMs = msSince(clock);
    runUntil([] { return true; }, 500, 0);
    f.arrivalStall = meter.stop();

    window.reset();
    clock.restart();
    window = parts.window();
    window->resize(630, 668);
    window->show();
    f.rebuildMs = msSince(clock);
    meter.start();
    runUntil([] { return true; }, 1000, 0);
    f.restoreStall = meter.stop();
    // The next case starts from the same history.
    parts.history.deleteAllMessage();
    fillHistory(parts.history);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    config.init();
    Theme::apply(config.theme);
    WindowParts parts;
    fillHistory(parts.history);

    QElapsedTimer clock;
    clock.start();
    const QList<MessageRow> page = parts.history.queryRows(10, 0);
    const double storeMs = msSince(clock);

    clock.restart();
    auto window = parts.window();
    window->resize(630, 668);
    window->show();
    QCoreApplication::processEvents();
    const double firstPageMs = msSince(clock);

    Device phone;
    phone.setDevName("Pixel 8");
    phone.setDevMode(1);
    // A peer's texts, one a millisecond, from a worker thread as the receive loop sends them.
    StallMeter meter;
    meter.start();
    std::atomic<bool> sent{false};
    clock.restart();
    std::thread peer([&] {
        for (int i = 0; i < kTexts; ++i) {
            Q_EMIT parts.events.sigNewMessage(phone, QString::fromUtf8("第 %1 条消息").arg(i),
                                              true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sent = true;
    });
    while (!sent)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    peer.join();
    QCoreApplication::processEvents();
    const double appendMs = msSince(clock);
    const qint64 floodStall = meter.stop();

    std::printf("window bench (offscreen)\n");
    std::printf("  first page over %d history rows: %.1f ms to show the window (the store reads "
                "the page in %.2f ms, %lld rows)\n",
                kHistoryRows, firstPageMs, storeMs, qlonglong(page.size()));
    std::printf("  %d received texts within about one second: all shown after %.0f ms, longest "
                "event-loop stall %lld ms\n",
                kTexts, appendMs, qlonglong(floodStall));
    for (const auto& [what, text] :
         {std::pair{"a pasted log", pastedLog()}, {"one unbroken word", unbrokenWord()}}) {
        const LongTextFigures f = longText(parts, window, phone, text);
        std::printf("  one text of %d bytes, %s: shown after %.0f ms, longest event-loop stall "
                    "%lld ms; the next start over a history holding it: the window built and "
                    "shown in %.0f ms, then the longest event-loop stall %lld ms\n",
                    ChatText::maxTextBytes, what, f.shownMs, qlonglong(f.arrivalStall), f.rebuildMs,
                    qlonglong(f.restoreStall));
    }
    return 0;
}
