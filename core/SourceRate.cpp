/*
 * Decides for each datagram whether its source is within its rate, using a list ordered by last
 * contact and a map into its nodes, which must change together.
 */
#include "core/SourceRate.h"

#include <algorithm>
#include <limits>

SourceRate::SourceRate(double perSecond, double burst, std::size_t maxSources)
    : perSecond(perSecond), burst(std::max(1.0, burst)),
      maxSources(std::max<std::size_t>(1, maxSources)) {}

SourceRate::Verdict SourceRate::admit(std::uint32_t source, long long nowMs) {
    const auto found = bySource.find(source);
    if (found == bySource.end()) {
        if (order.size() >= maxSources) {
            bySource.erase(order.back().source);
            order.pop_back();
        }
        // Half the minimum leaves room to subtract it from nowMs without overflow, and makes the
        // first drop a told one.
        constexpr long long never = std::numeric_limits<long long>::min() / 2;
        order.push_front({source, burst - 1, nowMs, never});
        bySource.emplace(source, order.begin());
        return Verdict::Pass;
    }
    // splice moves the node and keeps the map's iterator valid.
    order.splice(order.begin(), order, found->second);
    Bucket& b = *found->second;
    // A clock that steps back refills nothing.
    if (nowMs > b.lastMs) {
        // At 50 per second, 100 ms refill 5 tokens.
        b.tokens = std::min(burst, b.tokens + double(nowMs - b.lastMs) * perSecond / 1000.0);
        b.lastMs = nowMs;
    }
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return Verdict::Pass;
    }
    if (nowMs - b.toldMs < tellIntervalMs)
        return Verdict::Drop;
    b.toldMs = nowMs;
    return Verdict::DropAndTell;
}
