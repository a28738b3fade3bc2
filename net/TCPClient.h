#pragma once

#include "net/ConnectionCaps.h"

#include <QString>

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

// A blocking IPv4 stream connection: either connected here with connect(), or wrapping a
// socket that a listener accepted.
//
// Closing and threads: close() may be called from another thread to wake a thread blocked in
// recv() or send(). It only shuts the socket down (which makes the blocked call return) and
// marks the object closed; the descriptor itself is released by the destructor. So the number
// stays reserved while any thread can still be inside a call on this object, and cannot be
// handed to an unrelated file or socket under its feet. Owning this object (through a
// std::unique_ptr) therefore means owning the descriptor, also when close() is never called.
//
// Every send is made with MSG_NOSIGNAL: a peer that vanished yields -1, never SIGPIPE.
class TCPClient {
public:
    TCPClient();
    // Takes ownership of an accepted (or otherwise connected) stream socket.
    explicit TCPClient(int fd);
    TCPClient(QString ip, int port);
    ~TCPClient();

    TCPClient(const TCPClient&) = delete;
    TCPClient& operator=(const TCPClient&) = delete;

    // False when the address is not dotted IPv4 text, the port is outside 0..65535, or the
    // connection is refused or not made within connectTimeoutMs; a connection made before is
    // kept as it is.
    bool connect();
    static constexpr int connectTimeoutMs = 3000;

    // One send call; the bytes accepted, or -1.
    int send(const void* buf, int len, int flags);
    int send(char c);
    // One byte as 0..255; -1 on error or end of stream.
    int read();
    // One receive call: bytes stored, 0 when the peer closed, -1 on error or after close().
    int recv(void* buf, int size, int flags);
    // Exactly `size` bytes: `size` on success, 0 when the peer closes first (even after a
    // partial read) and for size 0, -1 on an error.
    int recvo(void* buf, int size, int flags);
    int recvo(void* buf, int off, int size, int flags);
    // Receives that wait longer than `ms` fail as errors (0: wait for ever); false when the
    // socket refuses the setting.
    bool setReceiveTimeout(int ms);
    // Every receive fails once `when` has passed, however slowly the bytes trickle in before:
    // the bound for a whole record, where the receive timeout bounds each wait alone. Set and
    // cleared by the thread that reads.
    void setReceiveDeadline(std::chrono::steady_clock::time_point when) { deadline = when; }
    void clearReceiveDeadline() { deadline.reset(); }
    // Whether a receive failed because the deadline had passed.
    bool deadlinePassed() const { return deadlineMet; }
    // Small writes go out at once instead of waiting for the peer's acknowledgement.
    void setNoDelay();
    // Sends that cannot go on for longer than `ms` fail (0: wait for ever).
    bool setSendTimeout(int ms);
    // Probes an idle connection so that a peer that vanished without a word is noticed after
    // about idleSeconds plus three probes ten seconds apart.
    bool setKeepAlive(int idleSeconds);
    // A connection that carries a transfer fails once `ms` pass without progress: a send that
    // cannot go on (the peer reads nothing) and data the peer's host does not acknowledge (the
    // link is gone) both end it then, where the kernel would otherwise retry for a quarter of
    // an hour. A shorter outage is survived.
    bool setStallBound(int ms);
    // Waits up to `ms` for bytes to read (or the end of the stream); false on a timeout.
    bool waitReadable(int ms);
    // Whether the peer has closed or reset the connection, found without reading a byte, so a
    // request's unread bytes and the answer are left as they are. A peer that only ended its
    // sending side counts as gone too: the two look alike until something is sent.
    bool peerLeft() const;
    // Ends the sending direction after what was sent: the peer reads everything, then the end
    // of the stream; receiving goes on.
    void shutdownSending();
    // Discards up to n bytes; the count discarded (fewer when the peer closes first), 0 on an
    // error or when n <= 0.
    long long skip(long long n);

    // The peer's numeric address: dotted IPv4 (also for an IPv4-mapped IPv6 peer) or IPv6
    // text; empty when it cannot be had.
    QString getRemoteIP() const;
    // The address this end of the connection has, in the same form.
    QString getLocalIP() const;

    // Shuts the connection down in both directions; see the class comment.
    void close();
    // Hands the descriptor to the caller without closing it; the object is left without one.
    int release();
    // Gives the socket to whoever closes it later, while other threads may still call close():
    // a second descriptor of it, and this object counts as closed from now on without touching
    // the socket, so that close() and the destructor leave it open for that descriptor. -1
    // when the connection was closed already (or no descriptor was left), which changes
    // nothing.
    int handOver();

    int getFd() const { return fd; }
    // Takes ownership of another descriptor; the one held before is released. Not to be
    // called while another thread uses the object.
    void setFd(int newFd);
    bool isConnected() const { return connected; }
    void setConnected(bool value) { connected = value; }
    // Set by ConnectionRegistry::track: the destructor then takes the object off its list.
    void markTracked() { tracked = true; }
    // The connection's place among those the port holds, given up when this is destroyed
    // (not at close(): the descriptor lives until then).
    void holdPlace(ConnectionCaps::Place taken) { place.emplace(std::move(taken)); }

    // Shared by the datagram classes.
    static std::optional<sockaddr_in> ipv4Address(const QString& ip, int port);
    // The IPv4 port a socket is bound to, or -1.
    static int localPort(int fd);
    // The receive-exactly loop over `once` (a single receive of the form
    // int(char* at, int count)) with the results documented at recvo().
    template <class Once> static int recvExactly(char* buf, int size, Once once);

private:
    bool isClosed() const { return closed.load(); }
    // Waits (when `mayWait`) until bytes can be read or the deadline passes; false once it has.
    bool waitBeforeDeadline(bool mayWait);

    int fd = -1;
    QString ip;
    int port = -1;
    std::atomic<bool> connected{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> tracked{false};
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool deadlineMet = false;
    std::optional<ConnectionCaps::Place> place;
};

template <class Once> int TCPClient::recvExactly(char* buf, int size, Once once) {
    if (size < 0)
        return -1;
    int total = 0;
    while (total < size) {
        const int got = once(buf + total, size - total);
        if (got <= 0)
            return got;
        total += got;
    }
    return size;
}

// Exactly `size` bytes of `c` (a TCPClient or a view of one) stored in `buf` from `at` on, the
// vector growing as they arrive, never more than kGrowStep bytes ahead of them: a length that a
// peer declares reserves nothing before its bytes are there. As recvo: `size`, 0 when the peer
// closes first, -1 on an error or a negative size.
inline constexpr int kGrowStep = 64 * 1024;
template <class Connection>
int recvGrowing(Connection& c, std::vector<signed char>& buf, std::size_t at, int size) {
    if (size < 0)
        return -1;
    for (int done = 0; done < size;) {
        const int step = std::min(size - done, kGrowStep);
        const std::size_t end = at + std::size_t(done) + std::size_t(step);
        if (buf.size() < end)
            buf.resize(end);
        const int got = c.recvo(buf.data() + at + done, step, 0);
        if (got != step)
            return got;
        done += step;
    }
    return size;
}
