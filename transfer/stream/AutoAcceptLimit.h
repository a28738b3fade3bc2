#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

class LFile;

// How many entries one peer address may have accepted without a question, per minute. With
// automatic acceptance on, any host of the network can send, and a folder of a hundred
// thousand empty files costs it nothing; beyond the bound its offers wait for the user's
// answer, as they do with automatic acceptance off. The minute is counted in ten buckets of six
// seconds, so the memory of a peer stays fixed, and at most maxPeers addresses are kept: when
// that many sent within the minute, a new one is asked.
class AutoAcceptLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr long long entriesPerMinute = 20000;
    static constexpr std::chrono::seconds minute{60};
    static constexpr std::size_t maxPeers = 256;

    // Whether `entries` more from `peer` may be accepted at `now`; they are counted when so.
    bool admit(const QString& peer, long long entries, Clock::time_point now);

    // The one the receivers share.
    static AutoAcceptLimit& global();

private:
    static constexpr int buckets = 10;
    static constexpr std::chrono::seconds bucketLength = minute / buckets;
    struct Recent {
        std::array<long long, buckets> counts{};
        long long latest = 0; // the newest bucket counted, by number since the epoch
    };
    static long long bucketOf(Clock::time_point t);
    static long long countIn(Recent& r, long long bucket); // old buckets cleared first

    std::mutex lock;
    std::map<QString, Recent> peers;
};

// What an offer counts against the bound: every entry, and every file a folder announces.
long long entryCount(const std::vector<LFile*>& entries);
