#include "http/StatePacer.h"

bool StatePacer::take(Clock::time_point now) {
    if (!stale || (lastSentAt && now < *lastSentAt + interval))
        return false;
    stale = false;
    return true;
}

bool StatePacer::sent(const QByteArray& state, Clock::time_point now) {
    // Back to what the other side already has: nothing goes, and its interval runs on.
    if (lastSentAt && state == lastSent)
        return false;
    lastSent = state;
    lastSentAt = now;
    return true;
}

std::optional<StatePacer::Clock::time_point> StatePacer::dueAt() const {
    if (!stale)
        return std::nullopt;
    return lastSentAt ? *lastSentAt + interval : Clock::time_point::min();
}
