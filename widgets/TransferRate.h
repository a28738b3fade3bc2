#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <utility>

// The speed of a running transfer and the time it still needs, from the amounts done so far.
// The clock is a parameter so that a test can move time itself.
class TransferRate {
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<long long()>;
    static Clock steadyClock();

    explicit TransferRate(Clock clock = steadyClock());

    // Records that `done` bytes have moved by now.
    void sample(long long done);
    // Bytes per second over the last few seconds; 0 until two samples lie apart in time.
    double bytesPerSecond() const;
    // "12.3 MB/s · 00:41" for a transfer of `total` bytes; empty while no speed is known.
    QString text(long long total) const;

    // "512 B/s", "1.5 KB/s", "12.3 MB/s" (units of 1024, like the size texts).
    static QString formatSpeed(double bytesPerSecond);
    // "00:41", "12:05", "1:02:03"; "--:--" when unknown (negative).
    static QString formatRemaining(long long seconds);

private:
    Clock clock;
    std::deque<std::pair<long long, long long>> samples; // (time, bytes done), oldest first
};
