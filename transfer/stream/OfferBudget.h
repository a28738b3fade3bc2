#pragma once

#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

class LFile;
class WindowEvents;

// What the incoming offers of every peer may hold at once: the wire bytes of their headers, the
// entries made of them and their names, counted as the heap holds them. Any host of the network
// may offer, before anyone has agreed to anything, so an offer that would take more than is
// left is refused instead of waited for, and one address may have only a few offers being read
// at a time.
class OfferBudget {
public:
    static constexpr qint64 defaultBytes = qint64(256) << 20;
    // A sender reads each offer's answer before it sends the next, so a peer that is not hostile
    // rarely has more than one offer being read.
    static constexpr int defaultPerAddress = 2;
    // After an offer that held this much, freed heap pages go back to the system.
    static constexpr qint64 trimAfterBytes = qint64(16) << 20;

    // What one offer holds, given back when it ends. Used by one thread at a time.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim();

        // Takes `bytes` more; false, with nothing taken, when the budget has not that much left.
        bool take(qint64 bytes);
        // Gives back bytes taken before (what the offer no longer holds).
        void giveBack(qint64 bytes);
        // The offer is read: its address may have another one read; its bytes stay taken.
        void endReading();
        qint64 held() const { return bytes; }

    private:
        friend class OfferBudget;
        void release();

        OfferBudget* budget = nullptr;
        QString address;
        qint64 bytes = 0;
        qint64 most = 0;
        bool reading = false;
        WindowEvents* events = nullptr; // where the entries of the offer are shown and freed
    };

    explicit OfferBudget(qint64 bytes = defaultBytes, int perAddress = defaultPerAddress)
        : capacity(bytes), perAddress(perAddress) {}
    OfferBudget(const OfferBudget&) = delete;
    OfferBudget& operator=(const OfferBudget&) = delete;

    // The one budget of this process.
    static OfferBudget& global();

    // A claim for an offer from `address` that is about to be read, holding nothing yet; none
    // when that address already has as many offers being read as it may. The entries of the
    // offer are shown and freed through `events` (none: nobody shows them), behind which the
    // pages they held go back once the claim ends.
    std::optional<Claim> open(const QString& address, WindowEvents* events = nullptr);
    qint64 inUse() const;
    int beingRead(const QString& address) const;

    // Heap bytes a text holds: its buffer, the header in front of it and the allocator's own.
    static qint64 textBytes(const QString& text);
    // Heap bytes an entry made on its own holds: the object and its texts. The files of a folder
    // live in the folder's list instead, whose room the reader counts as it grows.
    static qint64 entryBytes(const LFile& entry);

private:
    qint64 capacity;
    int perAddress;
    mutable std::mutex mutex;
    qint64 used = 0;
    std::map<QString, int> reading;
};

// An offer refused for what it would cost (or a name no system would take); the reason is for
// the log.
class OfferRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hands the heap pages freed so far back to the system. After a large offer the allocator
// would otherwise keep them as its own for the rest of the run.
void returnFreedMemory();
