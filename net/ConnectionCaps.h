#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

// How many connections the shared TCP port holds at once, in all and from one source address.
// Every accepted connection takes a place before a thread is given to it and keeps it until
// the connection is destroyed, whatever it turns out to be: a browser's request or WebSocket
// channel, a stream-protocol transfer, a peer's record, an offer waiting for the user. A
// connection beyond either bound is closed at once, so a host that opens connections by the
// thousand costs no more than the bounds allow.
class ConnectionCaps {
public:
    // A page keeps a few requests and at most eight channels of its address open, a peer one
    // connection per transfer; 32 leave room for several of each. 256 in all keep the threads
    // and sockets of the port within a few MiB however many hosts take part.
    static constexpr int maxConnections = 256;
    static constexpr int maxPerSource = 32;

    // The bounds of the port, for the whole process. Never destroyed, so a place released while
    // the process exits never meets a destroyed object.
    static ConnectionCaps& global();

    ConnectionCaps(int maxAll, int maxFromOne);
    ConnectionCaps(const ConnectionCaps&) = delete;
    ConnectionCaps& operator=(const ConnectionCaps&) = delete;

    // One place, held for as long as this lives.
    class Place {
    public:
        Place(Place&& other) noexcept;
        Place& operator=(Place&& other) noexcept;
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        friend class ConnectionCaps;
        Place(ConnectionCaps* caps, QString source) : caps(caps), source(std::move(source)) {}
        ConnectionCaps* caps;
        QString source;
    };

    enum class Refusal { None, AllTaken, SourceTaken };
    // A place for a connection from `source` (its address as text), or nothing when one of the
    // bounds is reached; `why` then tells which.
    std::optional<Place> admit(const QString& source, Refusal* why = nullptr);

    int held() const;
    int heldFrom(const QString& source) const;

private:
    void release(const QString& source);

    const int maxAll;
    const int maxFromOne;
    mutable std::mutex mutex;
    // Only sources that hold a place are listed, so the list never outgrows maxAll.
    QHash<QString, int> perSource;
    int total = 0;
};

// Decides which warnings about a source are written: the first at once, then at most one per
// interval for the same source, telling how many were left out meanwhile. A flood of refused
// or expired connections thus writes a few lines a second instead of one per connection.
// Pure: the caller passes the time.
class WarningPacer {
public:
    using Clock = std::chrono::steady_clock;
    // At most `maxSources` sources are remembered; beyond them the newest ones share one entry.
    WarningPacer(std::chrono::milliseconds interval, int maxSources);

    // Nothing when the warning is to be left out; otherwise how many warnings about `source`
    // were left out since the last one written.
    std::optional<int> take(const QString& source, Clock::time_point now);

private:
    struct Entry {
        Clock::time_point written;
        int skipped = 0;
    };
    void forgetQuiet(Clock::time_point now);

    const std::chrono::milliseconds interval;
    const int maxSources;
    std::mutex mutex;
    QHash<QString, Entry> sources;
};
