/*
 * Opens a bound broadcast socket and moves single datagrams through it. The member functions check
 * the address and the closed flag, then hand over to two static functions that work on a plain
 * descriptor, which is how UDPClient uses them too. A failed open leaves fd at -1, and those
 * functions answer that with -1.
 */
#include "net/UDPServer.h"

#include "net/TCPClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool setFlag(int s, int option) {
    const int on = 1;
    return ::setsockopt(s, SOL_SOCKET, option, &on, sizeof on) == 0;
}

bool bindAny(int s, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A bound broadcast-capable socket, or -1. No address reuse: another process, of this user or
// another, must not be able to bind the same port and read the texts sent to this one.
int openBound(int port) {
    // Checked before the cast to 16 bits in bindAny(), where 65536 would become 0 and bind
    // whatever free port the kernel picks.
    if (port < 0 || port > 65535)
        return -1;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    if (!setFlag(s, SO_BROADCAST) || !bindAny(s, port)) {
        ::close(s);
        return -1;
    }
    return s;
}

} // namespace

UDPServer::UDPServer(int port) : fd(openBound(port)), port(port) {
    // Asks the socket for its real port, since a request for 0 lets the kernel choose; after a
    // failed open the requested number stays.
    if (fd >= 0)
        this->port = TCPClient::localPort(fd);
}

UDPServer::~UDPServer() {
    if (fd >= 0)
        ::close(fd);
}

int UDPServer::sendto(const QString& ip, int port, const void* buf, int size, int flags) {
    const auto to = TCPClient::ipv4Address(ip, port);
    return to ? sendto(&*to, buf, size, flags) : -1;
}

int UDPServer::sendto(const sockaddr_in* to, const void* buf, int size, int flags) {
    return closed ? -1 : sendDatagram(fd, to, buf, size, flags);
}

int UDPServer::recv(void* buf, int size, int flags, bool* truncated) {
    return recv(nullptr, buf, size, flags, truncated);
}

int UDPServer::recv(sockaddr_in* from, void* buf, int size, int flags, bool* truncated) {
    return recvDatagram(fd, closed, from, buf, size, flags, truncated);
}

int UDPServer::recvo(void* buf, int size, int flags) {
    return recvo(buf, 0, size, flags);
}

int UDPServer::recvo(void* buf, int off, int size, int flags) {
    if (off < 0)
        return -1;
    return TCPClient::recvExactly(static_cast<char*>(buf) + off, size,
                                  [&](char* at, int count) { return recv(at, count, flags); });
}

void UDPServer::close() {
    if (!closed.exchange(true) && fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

int UDPServer::sendDatagram(int fd, const sockaddr_in* to, const void* buf, int size, int flags) {
    // A negative size would become a huge size_t in the call below.
    if (fd < 0 || !to || size < 0)
        return -1;
    ssize_t sent;
    do {
        sent = ::sendto(fd, buf, static_cast<size_t>(size), flags | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(to), sizeof *to);
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
}

int UDPServer::recvDatagram(int fd, const std::atomic<bool>& closed, sockaddr_in* from, void* buf,
                            int size, int flags, bool* truncated) {
    // Cleared before the early returns, so the caller never reads a stale value after a failure.
    if (truncated)
        *truncated = false;
    if (fd < 0 || closed || size < 0)
        return -1;
    iovec part{buf, static_cast<size_t>(size)};
    msghdr message{};
    message.msg_name = from;
    message.msg_namelen = from ? sizeof *from : 0;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t got;
    // A signal that interrupts the wait before a datagram arrives is no failure, so the call
    // starts again.
    do {
        got = ::recvmsg(fd, &message, flags);
    } while (got < 0 && errno == EINTR);
    // After shutdown() the call returns 0 like an empty datagram; the flag tells them apart.
    if (got < 0 || closed)
        return -1;
    // With flags 0, a 1500-byte datagram read into 1000 bytes gives 1000 here, and only MSG_TRUNC
    // in the returned flags shows that 500 were lost.
    if (truncated)
        *truncated = (message.msg_flags & MSG_TRUNC) != 0;
    return static_cast<int>(got);
}
