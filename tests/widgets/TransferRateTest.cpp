/*
 * Checks transfer speed and time left against a clock moved by hand, so the expected texts come
 * out the same on every run. The clock goes into the meter or the card first; each step then sets
 * the time and reports progress, as bytes to the meter and as a percentage to the card. The text
 * read afterwards follows from those samples and the total size.
 */
#include "widgets/TransferRate.h"
#include "ChatView.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<long long> now = std::make_shared<long long>(0);
    // The closure copies the shared pointer, not the number, so later writes through now reach
    // whoever holds the closure, and the counter lives as long as either side does.
    TransferRate::Clock clock() const {
        return [now = now] { return *now; };
    }
};

constexpr long long MiB = 1024 * 1024;

} // namespace

TEST(TransferRate, SpeedAndTimeLeft) {
    struct Step {
        long long atMs, done;
    };
    // A speed needs two samples at different times; before that the text is empty. Time left is
    // rounded up. In the steady case the sample at 4 s is the one kept from before the window:
    // (123 - 49.2) MiB / 6 s = 12.3 MiB/s, and 877 / 12.3 = 71.3 s shows as 01:12.
    struct Case {
        const char* what;
        long long total;
        std::vector<Step> steps;
        const char* text;
    } cases[] = {
        {"nothing known yet", 100 * MiB, {{0, 0}}, ""},
        {"no time has passed", 100 * MiB, {{0, 0}, {0, 10 * MiB}}, ""},
        {"10 MiB in a second", 100 * MiB, {{0, 0}, {1000, 10 * MiB}}, "10.0 MB/s \u00b7 00:09"},
        // 123 MiB in 10 s: the window keeps the last 5 s and one sample before them.
        {"steady 12.3 MiB/s",
         1000 * MiB,
         {{0, 0},
          {2000, 24600 * MiB / 1000},
          {4000, 49200 * MiB / 1000},
          {6000, 73800 * MiB / 1000},
          {8000, 98400 * MiB / 1000},
          {10000, 123 * MiB}},
         "12.3 MB/s \u00b7 01:12"},
        {"slow start forgotten after the window",
         200 * MiB,
         {{0, 0},
          {10000, 1 * MiB},
          {12000, 1 * MiB + 2 * MiB},
          {14000, 1 * MiB + 4 * MiB},
          {16000, 1 * MiB + 6 * MiB}},
         "1.0 MB/s \u00b7 03:13"},
        {"bytes per second", 10000, {{0, 0}, {2000, 1000}}, "500 B/s \u00b7 00:18"},
        {"kilobytes and hours", 200 * MiB, {{0, 0}, {4000, 6 * 1024}}, "1.5 KB/s \u00b7 37:55:30"},
        {"finished", 10 * MiB, {{0, 0}, {1000, 10 * MiB}}, "10.0 MB/s \u00b7 00:00"},
        {"gigabytes",
         100LL * 1024 * MiB,
         {{0, 0}, {1000, 2 * 1024 * MiB}},
         "2.0 GB/s \u00b7 00:49"},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        TransferRate rate(clock.clock());
        for (const Step& s : c.steps) {
            *clock.now = s.atMs;
            rate.sample(s.done);
        }
        EXPECT_EQ(rate.text(c.total), QString::fromUtf8(c.text)) << c.what;
    }
}

TEST(TransferRate, Formats) {
    // A negative time shows as dashes. Hours appear from 3600 s on and are not padded: 3723 = 3600
    // + 2 * 60 + 3.
    struct {
        long long seconds;
        const char* text;
    } times[] = {{-1, "--:--"}, {0, "00:00"}, {41, "00:41"}, {725, "12:05"}, {3723, "1:02:03"}};
    for (const auto& t : times)
        EXPECT_EQ(TransferRate::formatRemaining(t.seconds), t.text) << t.seconds;
    // Units change at 1024, not 1000, and plain bytes carry no decimal.
    struct {
        double speed;
        const char* text;
    } speeds[] = {{0, "0 B/s"},       {1023, "1023 B/s"},        {1024, "1.0 KB/s"},
                  {1536, "1.5 KB/s"}, {12.3 * MiB, "12.3 MB/s"}, {3.0 * 1024 * MiB, "3.0 GB/s"}};
    for (const auto& s : speeds)
        EXPECT_EQ(TransferRate::formatSpeed(s.speed), s.text) << s.speed;
}

// The card's status line shows the speed and time left while the transfer runs, then the
// final text.
TEST(TransferRate, CardStatusLine) {
    ManualClock clock;
    MessageFile card("big.iso", "PC-1", 2, false, true);
    // Progress comes in percent, so the size must be known first. The clock is set while it reads
    // 0, since the first speed below counts from 0 bytes at that moment.
    card.setFileSize(100 * MiB);
    card.setClock(clock.clock());
    EXPECT_EQ(card.statusText(), "");
    *clock.now = 2000;
    card.setProgress(20); // 20 MiB in 2 s
    EXPECT_EQ(card.statusText(), QString::fromUtf8("10.0 MB/s \u00b7 00:08"));
    *clock.now = 4000;
    // The start is still inside the window: 60 MiB / 4 s = 15 MiB/s, and 40 / 15 = 2.7 s rounds up
    // to 3.
    card.setProgress(60); // 60 MiB in 4 s
    EXPECT_EQ(card.statusText(), QString::fromUtf8("15.0 MB/s \u00b7 00:03"));
    // Ending alone clears the speed; the final text waits for setCompleted.
    card.setEnded(true);
    EXPECT_EQ(card.statusText(), "");
    card.setCompleted(true);
    EXPECT_EQ(card.statusText(), QString::fromUtf8("发送成功"));
    *clock.now = 5000;
    card.setProgress(100); // a late notice changes nothing once the card has ended
    EXPECT_EQ(card.statusText(), QString::fromUtf8("发送成功"));
    EXPECT_EQ(card.getProgress(), 100);
}

// A card from the history is marked completed and ended at once, in either order.
TEST(TransferRate, EndedCardsShowTheirFinalText) {
    for (bool completedFirst : {true, false}) {
        MessageFile card("old.txt", "PC-1", 2, true, true);
        if (completedFirst) {
            card.setCompleted(true);
            card.setEnded(true);
        } else {
            card.setEnded(true);
            card.setCompleted(true);
        }
        EXPECT_EQ(card.statusText(), QString::fromUtf8("接收成功")) << completedFirst;
    }
}
