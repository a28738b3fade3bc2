/*
 * Checks size formatting, identifier generation and the clock helpers directly through their
 * static calls, with no fixture or shared state. Exact texts are compared where the result is
 * fixed; time-dependent results are held between bounds measured around the call.
 */
#include "base/Utils.h"
#include "base/TimeTools.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// The unit is settled before rounding: 1048575 bytes is still below 1 MB, so it is divided by 1024
// and its 1023.999 prints as "1024.0KB". Negative sizes read like zero, without a decimal.
TEST(Utils, ComputeSizeTexts) {
    const struct {
        long long size;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {-5, "0B"},
        {1, "1.0B"},
        {1023, "1023.0B"},
        {1024, "1.0KB"},
        {1536, "1.5KB"},
        {1048575, "1024.0KB"},
        {1048576, "1.0MB"},
        {1073741823, "1024.0MB"},
        {1073741824, "1.0GB"},
        {1099511627776, "1.0TB"},
        {1125899906842624, "1024.0TB"}, // beyond the last unit stays in TB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(Utils::computeSize(c.size), QString::fromLatin1(c.text));
    }
}

TEST(Utils, UuidsAre32LowercaseHexDigitsAndDistinct) {
    const QRegularExpression shape(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = Utils::getUUID();
        ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000);
}

TEST(TimeTools, ClockFormatAndSleeps) {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const long long now = TimeTools::getCurrentTime();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);

    const QString text = TimeTools::getFormatTime();
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(parsed.isValid()) << text.toStdString();
    // The text has whole seconds only and the clock moves on between the calls, so a small
    // difference is allowed.
    EXPECT_LE(std::abs(parsed.secsTo(QDateTime::currentDateTime())), 2);

    QElapsedTimer timer;
    timer.start();
    TimeTools::sleep_ms(30);
    // Only a lower bound is checked, since the scheduler may wake a sleeper late.
    EXPECT_GE(timer.nsecsElapsed(), 30'000'000);
    timer.restart();
    TimeTools::sleep_us(3000);
    EXPECT_GE(timer.nsecsElapsed(), 3'000'000);
}

} // namespace
