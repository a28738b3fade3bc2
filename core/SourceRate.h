#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

// A token bucket per source address, for the datagrams of the receive loop: each source may
// send `perSecond` datagrams a second with bursts of up to `burst`; the rest are dropped before
// any of their bytes are read. Time is handed in (milliseconds of a steady clock), so the class
// is a pure function of its calls. At most `maxSources` buckets are kept: a flood from spoofed
// addresses makes the table forget the source heard from longest ago, never grow.
class SourceRate {
public:
    enum class Verdict {
        Pass,
        Drop,
        DropAndTell, // dropped, and this source's drops have not been told for a while
    };

    static constexpr double defaultPerSecond = 50;
    static constexpr double defaultBurst = 20;
    static constexpr std::size_t defaultMaxSources = 1024;
    // A source that stays over its bound is told about at most this often.
    static constexpr long long tellIntervalMs = 10000;

    explicit SourceRate(double perSecond = defaultPerSecond, double burst = defaultBurst,
                        std::size_t maxSources = defaultMaxSources);

    Verdict admit(std::uint32_t source, long long nowMs);
    std::size_t sources() const { return order.size(); }

private:
    struct Bucket {
        std::uint32_t source;
        double tokens;
        long long lastMs;
        long long toldMs;
    };
    double perSecond;
    double burst;
    std::size_t maxSources;
    std::list<Bucket> order; // the source heard last first
    std::unordered_map<std::uint32_t, std::list<Bucket>::iterator> bySource;
};
