// Offers that cost the receiver more than it may give: large transfer headers sent in parallel
// by hostile senders, against a real copy in its own namespace.
#include "Copies.h"
#include "StreamWire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <vector>

namespace {
constexpr int kOnline = 1002;
constexpr quint16 kPort = 5856;
// The offers' budget of the copy, and what may come on top of it while they are read: the
// threads and socket buffers of the connections, copies the allocator makes as a list grows.
constexpr qint64 kBudgetKiB = 256 * 1024, kMarginKiB = 128 * 1024;

// One folder of as many files as fit in `bytes` of header, each a name of some forty bytes:
// the shape of a header that makes the most entries for its size.
QByteArray folderHeader(qsizetype bytes) {
    QByteArray children;
    children.reserve(bytes + 128);
    for (int i = 0; children.size() < bytes; ++i)
        children += (i ? "," : "") + QByteArray(R"({"name":"photos/2024/picture-)") +
                    QByteArray::number(i).rightJustified(8, '0') +
                    R"(.jpg","length":1,"fileType":5})";
    return R"([{"fileId":"f","fileType":6,"name":"photos","length":1,"children":[)" + children +
           "]}]";
}

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
qint64 statusKiB(qint64 pid, const QByteArray& field) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
} // namespace

// Four headers of 24 MiB at once from two hosts, each a folder of some 350 000 files: read all
// at once they would hold well over a gigabyte. The copy holds no more than its offers' budget
// while reading them, refuses what does not fit, gives the memory back afterwards, and a small
// transfer that follows lands whole.
TEST(HostileOffers, LargeHeadersInParallelCostTheBudgetAtMostAndAreGivenBack) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host hr = lab.addHost(), ha = lab.addHost(), hb = lab.addHost();
    TestPeer a{ha}, b{hb};
    CopyHome home;
    Watched receiver{lab, hr, home};
    ASSERT_TRUE(receiver.process() && a.waitFor(kOnline, hr.ip(), 3000));
    const qint64 pid = receiver.process()->processId();
    const qint64 peakBefore = statusKiB(pid, "VmHWM"), residentBefore = statusKiB(pid, "VmRSS");

    const QByteArray offer = StreamWire::hostileTransfer(folderHeader(24 << 20), "");
    std::vector<std::future<TestPeer::TcpReply>> senders;
    for (const TestPeer* from : {&a, &a, &b, &b})
        senders.push_back(std::async(std::launch::async, [&, from] {
            return from->tcpExchange(hr.ip(), kPort, offer, 60000, true);
        }));
    // Folders this large are more than one address has taken unasked in a minute: the window
    // asks the user, who refuses each.
    const auto allIn = [&] {
        for (auto& s : senders)
            if (s.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
        return true;
    };
    QElapsedTimer asking;
    asking.start();
    while (!allIn() && asking.elapsed() < 90000)
        if (receiver.waitLine([](const QByteArray& l) { return l.startsWith("request "); }, 100))
            receiver.command("answer 0");
    int answered = 0;
    for (auto& s : senders) {
        const TestPeer::TcpReply r = s.get();
        EXPECT_TRUE(r.closedByPeer) << "an offer was held past 60 s";
        answered += r.bytes.size() >= 4;
    }
    EXPECT_EQ(answered, 4) << "every offer is answered, taken or refused";
    const qint64 peakAfter = statusKiB(pid, "VmHWM");

    // The pages go back once the window has freed the entries: wait for it, within a bound.
    qint64 residentAfter = statusKiB(pid, "VmRSS");
    QElapsedTimer clock;
    clock.start();
    while (residentAfter - residentBefore > 64 * 1024 && clock.elapsed() < 20000) {
        QThread::msleep(200);
        residentAfter = statusKiB(pid, "VmRSS");
    }
    std::printf("four 24 MiB headers at once: peak %lld -> %lld KiB (+%lld), resident %lld -> "
                "%lld KiB (kept %+lld)\n",
                peakBefore, peakAfter, peakAfter - peakBefore, residentBefore, residentAfter,
                residentAfter - residentBefore);
    EXPECT_LT(peakAfter - peakBefore, kBudgetKiB + kMarginKiB);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator keeps what is freed in its quarantine and never hands it back,
    // so what the copy keeps is judged in the plain build only.
    EXPECT_LT(residentAfter - residentBefore, 64 * 1024);
#endif

    const QByteArray good = StreamWire::hostileTransfer(
        R"([{"fileId":"g","fileType":5,"name":"after.txt","length":2}])", StreamWire::chunk("ok"));
    a.tcpExchange(hr.ip(), kPort, good, 5000, true);
    EXPECT_TRUE(receiver.waitLine(
        [](const QByteArray& l) { return l.startsWith("done ") && l.split(' ').value(2) == "1"; },
        10000));
    QFile landed(home.receiveFolder() + "/after.txt");
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), "ok");
}
