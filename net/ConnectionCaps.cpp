/*
 * Counts open connections in all and per source, and thins out repeated warnings. admit() raises
 * both counts and returns a Place whose destruction lowers them through release(), so callers
 * never give a place back by hand. WarningPacer is independent of this and keeps a bounded table
 * of when each source was last written about. Each class guards its state with its own mutex.
 */
#include "net/ConnectionCaps.h"

#include <utility>

ConnectionCaps& ConnectionCaps::global() {
    static auto* const caps = new ConnectionCaps(maxConnections, maxPerSource);
    return *caps;
}

ConnectionCaps::ConnectionCaps(int maxAll, int maxFromOne)
    : maxAll(maxAll), maxFromOne(maxFromOne) {}

// The moved-from place loses its caps pointer, so one admission is released exactly once.
ConnectionCaps::Place::Place(Place&& other) noexcept
    : caps(std::exchange(other.caps, nullptr)), source(std::move(other.source)) {}

ConnectionCaps::Place& ConnectionCaps::Place::operator=(Place&& other) noexcept {
    // Without this check a self-move would release the place and still keep the pointer, releasing
    // it a second time later.
    if (this != &other) {
        if (caps)
            caps->release(source);
        caps = std::exchange(other.caps, nullptr);
        source = std::move(other.source);
    }
    return *this;
}

ConnectionCaps::Place::~Place() {
    if (caps)
        caps->release(source);
}

std::optional<ConnectionCaps::Place> ConnectionCaps::admit(const QString& source, Refusal* why) {
    const std::lock_guard hold(mutex);
    Refusal refusal = Refusal::None;
    // The overall bound is checked first, so AllTaken is reported when both are reached. value()
    // gives 0 for an unknown source without adding an entry.
    if (total >= maxAll)
        refusal = Refusal::AllTaken;
    else if (perSource.value(source) >= maxFromOne)
        refusal = Refusal::SourceTaken;
    // Written on success too, as None.
    if (why)
        *why = refusal;
    if (refusal != Refusal::None)
        return std::nullopt;
    ++total;
    ++perSource[source];
    // Moving this temporary into the result empties it, so its destructor does not call release(),
    // which would deadlock on the mutex still held here.
    return Place(this, source);
}

void ConnectionCaps::release(const QString& source) {
    const std::lock_guard hold(mutex);
    --total;
    const auto at = perSource.find(source);
    // Dropping a source at zero keeps addresses that have gone from piling up in the table.
    if (at != perSource.end() && --*at <= 0)
        perSource.erase(at);
}

int ConnectionCaps::held() const {
    const std::lock_guard hold(mutex);
    return total;
}

int ConnectionCaps::heldFrom(const QString& source) const {
    const std::lock_guard hold(mutex);
    return perSource.value(source);
}

WarningPacer::WarningPacer(std::chrono::milliseconds interval, int maxSources)
    : interval(interval), maxSources(maxSources) {}

// The caller must hold the mutex; take() does.
void WarningPacer::forgetQuiet(Clock::time_point now) {
    // A source quiet for a whole interval would be written at once anyway; only what it had
    // left out is lost.
    for (auto it = sources.begin(); it != sources.end();)
        it = now - it->written >= interval ? sources.erase(it) : std::next(it);
}

// With an interval of 1000 ms, warnings at 0, 300, 600 and 1200 ms give 0, nothing, nothing and 2.
std::optional<int> WarningPacer::take(const QString& source, Clock::time_point now) {
    const std::lock_guard hold(mutex);
    // Sources beyond the bound share the entry of the empty name.
    QString key = source;
    // The sweep over all entries runs only when a new source meets a full table, so known sources
    // cost one lookup.
    if (!sources.contains(key) && sources.size() >= maxSources) {
        forgetQuiet(now);
        if (sources.size() >= maxSources)
            key.clear();
    }
    const auto at = sources.find(key);
    if (at == sources.end()) {
        // The shared entry is added even when the table is full, so it can hold maxSources + 1
        // entries.
        sources.insert(key, Entry{now, 0});
        return 0;
    }
    if (now - at->written < interval) {
        ++at->skipped;
        return std::nullopt;
    }
    const int skipped = std::exchange(at->skipped, 0);
    at->written = now;
    return skipped;
}
