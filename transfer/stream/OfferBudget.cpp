/*
 * Counts, under one mutex, the bytes that offers have claimed and the offers being read per
 * address. A claim comes from open(), grows through take(), and returns what it still holds when
 * it is destroyed or assigned over. Claims point back to their budget, so the budget must outlive
 * them.
 */
#include "transfer/stream/OfferBudget.h"

#include "transfer/stream/LFile.h"
#include "transfer/stream/WindowEvents.h"

#include <algorithm>
#include <malloc.h>
#include <utility>

OfferBudget& OfferBudget::global() {
    static OfferBudget budget;
    return budget;
}

std::optional<OfferBudget::Claim> OfferBudget::open(const QString& address, WindowEvents* events) {
    const std::lock_guard lock(mutex);
    int& count = reading[address];
    // The lookup above inserts a zero for a new address, so a refusal at zero, when the limit is
    // 0, has to remove it again.
    if (count >= perAddress) {
        if (count == 0)
            reading.erase(address);
        return std::nullopt;
    }
    ++count;
    Claim claim;
    claim.budget = this;
    claim.address = address;
    claim.reading = true;
    claim.events = events;
    return claim;
}

qint64 OfferBudget::inUse() const {
    const std::lock_guard lock(mutex);
    return used;
}

int OfferBudget::beingRead(const QString& address) const {
    const std::lock_guard lock(mutex);
    const auto it = reading.find(address);
    return it == reading.end() ? 0 : it->second;
}

// Goes by capacity, not length, since the whole buffer is allocated. With room for 10 units: 16 +
// 22 + 8 = 46, rounded up to 48.
qint64 OfferBudget::textBytes(const QString& text) {
    const qsizetype units = text.capacity();
    if (units == 0)
        return 0; // the shared empty text
    // A header of 16 bytes, the units and their terminator, rounded to the allocator's 16 with
    // its 8 bytes in front.
    const qint64 wanted = 16 + 2 * (qint64(units) + 1) + 8;
    return (wanted + 15) / 16 * 16;
}

qint64 OfferBudget::entryBytes(const LFile& entry) {
    return qint64(sizeof(LFile)) + 16 + textBytes(entry.getFileName()) +
           textBytes(entry.getFileId()) + textBytes(entry.getUuid());
}

// Leaves the source without a budget, so its destructor returns nothing and the bytes are not
// given back twice.
OfferBudget::Claim::Claim(Claim&& other) noexcept
    : budget(std::exchange(other.budget, nullptr)), address(std::move(other.address)),
      bytes(std::exchange(other.bytes, 0)), most(std::exchange(other.most, 0)),
      reading(std::exchange(other.reading, false)), events(std::exchange(other.events, nullptr)) {}

OfferBudget::Claim& OfferBudget::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        release();
        budget = std::exchange(other.budget, nullptr);
        address = std::move(other.address);
        bytes = std::exchange(other.bytes, 0);
        most = std::exchange(other.most, 0);
        reading = std::exchange(other.reading, false);
        events = std::exchange(other.events, nullptr);
    }
    return *this;
}

OfferBudget::Claim::~Claim() {
    release();
}

bool OfferBudget::Claim::take(qint64 more) {
    if (!budget || more < 0)
        return false;
    const std::lock_guard lock(budget->mutex);
    // Compares with what is left instead of adding to `used`, so a huge request cannot overflow
    // the sum.
    if (more > budget->capacity - budget->used)
        return false;
    budget->used += more;
    bytes += more;
    // The peak, which giveBack() does not lower: an offer that reached 20 MiB and ended at 5 MiB
    // still has its pages returned.
    most = std::max(most, bytes);
    return true;
}

void OfferBudget::Claim::giveBack(qint64 less) {
    if (!budget)
        return;
    less = std::clamp<qint64>(less, 0, bytes);
    const std::lock_guard lock(budget->mutex);
    budget->used -= less;
    bytes -= less;
}

void OfferBudget::Claim::endReading() {
    if (!budget || !reading)
        return;
    const std::lock_guard lock(budget->mutex);
    reading = false;
    const auto it = budget->reading.find(address);
    // An address leaves the map with its last offer being read, so the map does not grow with
    // every peer seen.
    if (it != budget->reading.end() && --it->second <= 0)
        budget->reading.erase(it);
}

// Runs without the lock, because both calls below take the mutex themselves and it is not
// recursive. Clearing the budget makes a second release do nothing.
void OfferBudget::Claim::release() {
    if (!budget)
        return;
    endReading();
    giveBack(bytes);
    budget = nullptr;
    // The entries of a large offer are freed on the window's thread behind the events already
    // raised about them: the pages go back once they are.
    if (most >= trimAfterBytes) {
        if (events)
            events->afterPendingEvents(returnFreedMemory);
        else
            returnFreedMemory();
    }
    most = 0;
}

void returnFreedMemory() {
    malloc_trim(0);
}
