#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

// When to send a state that replaces the one sent before (a list of peers): the first at once,
// a later one at most once per interval, and only when it differs from the last one sent. A
// change only marks the state as stale; the sender makes the frame once it is due, so a burst
// of changes costs one frame, made once, and the latest state always goes out once its
// interval has passed. No I/O and no clock of its own: the caller says what time it is.
class StatePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit StatePacer(std::chrono::milliseconds interval) : interval(interval) {}

    // The state changed.
    void offer() { stale = true; }
    // True when a changed state may go at `now`; the change then counts as taken, and the
    // caller makes the frame and hands it to sent().
    bool take(Clock::time_point now);
    // The frame made for a taken change: true when it is to be sent (it differs from the last
    // one sent), which counts it as sent at `now`.
    bool sent(const QByteArray& state, Clock::time_point now);
    // When the changed state may go; none when nothing changed.
    std::optional<Clock::time_point> dueAt() const;

    void setInterval(std::chrono::milliseconds value) { interval = value; }

private:
    std::chrono::milliseconds interval;
    bool stale = false;
    QByteArray lastSent;
    std::optional<Clock::time_point> lastSentAt;
};
