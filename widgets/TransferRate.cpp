/*
 * Estimates transfer speed from a short sliding window of timed byte counts and formats it for
 * display. Each sample is stamped by the clock and old ones are dropped; the speed is the slope
 * between the oldest and newest sample left, and the remaining time follows from it.
 */
#include "widgets/TransferRate.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace {
// Long enough to smooth the whole-percent steps of progress, short enough to follow a change
// of speed within seconds.
constexpr long long windowMs = 5000;
} // namespace

TransferRate::Clock TransferRate::steadyClock() {
    return [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
}

TransferRate::TransferRate(Clock clock) : clock(std::move(clock)) {}

// Samples at 0, 1000 and 6000 ms drop the first, since the second already lies 5000 ms back. Two
// samples stay even after a long pause, so the speed then averages over that pause.
void TransferRate::sample(long long done) {
    const long long now = clock();
    samples.emplace_back(now, done);
    // Keep one sample older than the window, so that the span covers the whole window.
    while (samples.size() > 2 && now - samples[1].first >= windowMs)
        samples.pop_front();
}

double TransferRate::bytesPerSecond() const {
    if (samples.size() < 2)
        return 0;
    const auto& [t0, b0] = samples.front();
    const auto& [t1, b1] = samples.back();
    // Equal times would divide by zero, and a byte count that fell gives no meaningful speed.
    if (t1 <= t0 || b1 < b0)
        return 0;
    return static_cast<double>(b1 - b0) * 1000.0 / static_cast<double>(t1 - t0);
}

QString TransferRate::text(long long total) const {
    const double speed = bytesPerSecond();
    if (speed <= 0 || samples.empty())
        return QString();
    // Clamped because a count beyond `total` would turn negative, which formatRemaining() shows as
    // unknown.
    const long long left = std::max(0LL, total - samples.back().second);
    // Rounded up: 1000 bytes at 400 B/s take 2.5 s and show as "00:03", so zero appears only when
    // nothing is left.
    const auto seconds = static_cast<long long>(std::ceil(static_cast<double>(left) / speed));
    return formatSpeed(speed) + QStringLiteral(" \u00b7 ") + formatRemaining(seconds);
}

QString TransferRate::formatSpeed(double bytesPerSecond) {
    static constexpr std::array<const char*, 5> units = {"B/s", "KB/s", "MB/s", "GB/s", "TB/s"};
    std::size_t unit = 0;
    double value = bytesPerSecond;
    // Stops at the last unit, so larger speeds simply grow in TB/s. 1536 is divided once and gives
    // "1.5 KB/s".
    while (unit + 1 < units.size() && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    const QString number =
        unit == 0 ? QString::number(std::floor(value), 'f', 0) : QString::number(value, 'f', 1);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString TransferRate::formatRemaining(long long seconds) {
    if (seconds < 0)
        return QStringLiteral("--:--");
    // 3723 seconds split into 1 hour, 2 minutes and 3 seconds.
    const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const auto two = [](long long v) {
        return QString::number(v).rightJustified(2, QLatin1Char('0'));
    };
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
    return two(m) + QLatin1Char(':') + two(s);
}
