/*
 * Keeps a sliding count of accepted entries for each address in a ring of ten buckets, and admits
 * an offer only if it still fits. Each admission first lets countIn clear the expired buckets and
 * sum the rest, all under one lock.
 */
#include "transfer/stream/AutoAcceptLimit.h"

#include "transfer/stream/LFile.h"

#include <algorithm>
#include <iterator>

long long AutoAcceptLimit::bucketOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()) / bucketLength;
}

// With latest 100 and bucket 103, slots 1, 2 and 3 are zeroed; after a long pause the loop stops
// after ten slots, the whole ring. A bucket older than latest clears nothing.
long long AutoAcceptLimit::countIn(Recent& r, long long bucket) {
    // Buckets between the latest one counted and this one are a minute old or empty by now.
    for (long long b = r.latest + 1; b <= bucket && b <= r.latest + buckets; ++b)
        r.counts[size_t(b % buckets)] = 0;
    r.latest = std::max(r.latest, bucket);
    long long sum = 0;
    for (long long c : r.counts)
        sum += c;
    return sum;
}

bool AutoAcceptLimit::admit(const QString& peer, long long entries, Clock::time_point now) {
    if (entries < 0 || entries > entriesPerMinute)
        return false;
    const long long bucket = bucketOf(now);
    const std::lock_guard<std::mutex> hold(lock);
    auto at = peers.find(peer);
    if (at == peers.end()) {
        if (peers.size() >= maxPeers) // the quiet ones go first
            for (auto p = peers.begin(); p != peers.end();)
                p = countIn(p->second, bucket) == 0 ? peers.erase(p) : std::next(p);
        if (peers.size() >= maxPeers)
            return false;
        at = peers.emplace(peer, Recent{{}, bucket}).first;
    }
    Recent& r = at->second;
    if (countIn(r, bucket) + entries > entriesPerMinute)
        return false;
    // Counted under latest, not bucket: a caller with an earlier time may get the lock after one
    // with a later time.
    r.counts[size_t(r.latest % buckets)] += entries;
    return true;
}

AutoAcceptLimit& AutoAcceptLimit::global() {
    static AutoAcceptLimit limit;
    return limit;
}

long long entryCount(const std::vector<LFile*>& entries) {
    long long n = 0;
    // A folder that announces 500 files but lists none counts 501; the 0 keeps a negative count
    // from lowering the total.
    for (const LFile* e : entries)
        n += 1 + std::max<long long>(
                     {0, e->getSubFileCount(), static_cast<long long>(e->getFileList().size())});
    return n;
}
