#pragma once

#include <QString>

#include <netinet/in.h>

#include <atomic>

// The IPv4 datagram socket of the peer service, bound to 0.0.0.0:port with SO_REUSEADDR and
// SO_BROADCAST. When binding fails the socket is dropped and every call returns -1.
//
// Closing and threads: close() may be called from another thread to wake a thread blocked in
// recv(). It shuts the socket down (on Linux this wakes recvfrom() on a datagram socket too)
// and marks the object closed, after which every receive returns -1; the descriptor is released
// only by the destructor, so its number cannot be reused under the receiving thread.
//
// Sends use MSG_NOSIGNAL.
class UDPServer {
public:
    // Port 0 binds an ephemeral port; getPort() tells which.
    explicit UDPServer(int port);
    ~UDPServer();

    UDPServer(const UDPServer&) = delete;
    UDPServer& operator=(const UDPServer&) = delete;

    // One datagram; the bytes sent, or -1 (also for an address that is not dotted IPv4).
    int sendto(const QString& ip, int port, const void* buf, int size, int flags);
    int sendto(const sockaddr_in* to, const void* buf, int size, int flags);
    // One datagram: the bytes stored, -1 on error or after close(). A datagram longer than
    // `size` is cut to `size` and the rest is lost; *truncated (when given) says so, and
    // the caller should drop it.
    int recv(void* buf, int size, int flags, bool* truncated = nullptr);
    int recv(sockaddr_in* from, void* buf, int size, int flags, bool* truncated = nullptr);
    // Receive-exactly loops with the results of TCPClient::recvo; of little use for datagrams.
    int recvo(void* buf, int size, int flags);
    int recvo(void* buf, int off, int size, int flags);
    void close();

    int getPort() const { return port; }
    int getFd() const { return fd; }

    // Shared with UDPClient: one datagram sent or received on `fd`, with the results above.
    // Receiving on a socket that `closed` says was shut down yields -1.
    static int sendDatagram(int fd, const sockaddr_in* to, const void* buf, int size, int flags);
    static int recvDatagram(int fd, const std::atomic<bool>& closed, sockaddr_in* from, void* buf,
                            int size, int flags, bool* truncated);

private:
    int fd = -1;
    int port;
    std::atomic<bool> closed{false};
};
