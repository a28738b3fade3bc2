#include "net/TCPClient.h"

#include "net/ConnectionRegistry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace {

// A signal arriving during a blocking call must not look like a broken connection.
template <class Call> auto retryInterrupted(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

bool setBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 &&
           ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// The protocols write their small values one send each and then wait for the peer's answer
// (the greeting and header before 1102, a record before its acknowledgement). Nagle's
// algorithm would hold every small write behind one not yet acknowledged until the peer's ACK
// comes, and a peer that delays its ACKs holds that back for up to 40 ms (200 ms on Windows).
// The large writes of the data phases are gathered before they are sent.
void sendSmallWritesAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A peer that went away without a word answers no SYN: without a bound the kernel retries
// for about two minutes. The connection is made non-blocking and waited for up to `timeoutMs`.
bool connectTo(int fd, const sockaddr_in& address, int timeoutMs) {
    if (!setBlocking(fd, false))
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (retryInterrupted([&] { return ::poll(&p, 1, timeoutMs); }) != 1)
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    return setBlocking(fd, true);
}

QString ipv4Text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}

QString ipv6Text(const in6_addr& address) {
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4{};
        std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
        return ipv4Text(v4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, &address, text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}

} // namespace

TCPClient::TCPClient() = default;

TCPClient::TCPClient(int fd) : fd(fd), connected(fd >= 0) {}

TCPClient::TCPClient(QString ip, int port) : ip(std::move(ip)), port(port) {}

TCPClient::~TCPClient() {
    // First of all, so that a registry closing every connection never meets a freed one.
    if (tracked)
        ConnectionRegistry::global().forget(this);
    if (fd >= 0)
        ::close(fd);
}

int TCPClient::localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

std::optional<sockaddr_in> TCPClient::ipv4Address(const QString& ip, int port) {
    if (port < 0 || port > 65535)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ip.toUtf8().constData(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

bool TCPClient::connect() {
    if (fd >= 0)
        return connected;
    const auto address = ipv4Address(ip, port);
    if (!address)
        return false;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    if (!connectTo(s, *address, connectTimeoutMs)) {
        ::close(s);
        return false;
    }
    sendSmallWritesAtOnce(s);
    fd = s;
    closed = false;
    connected = true;
    return true;
}

int TCPClient::send(const void* buf, int len, int flags) {
    if (fd < 0 || isClosed() || len < 0)
        return -1;
    const auto sent = retryInterrupted(
        [&] { return ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL); });
    return static_cast<int>(sent);
}

int TCPClient::send(char c) {
    return send(&c, 1, 0);
}

int TCPClient::read() {
    unsigned char byte = 0;
    return recv(&byte, 1, 0) == 1 ? byte : -1;
}

bool TCPClient::waitBeforeDeadline(bool mayWait) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            deadlineMet = true;
            errno = ETIMEDOUT;
            return false;
        }
        if (!mayWait)
            return true;
        pollfd p{fd, POLLIN, 0};
        const int ready = retryInterrupted(
            [&] { return ::poll(&p, 1, int(std::min<long long>(left.count(), INT_MAX))); });
        // Readable, ended, or an error the receive reports.
        if (ready != 0)
            return true;
    }
}

int TCPClient::recv(void* buf, int size, int flags) {
    if (fd < 0 || isClosed() || size < 0)
        return -1;
    if (deadline && size > 0 && !waitBeforeDeadline((flags & MSG_DONTWAIT) == 0))
        return -1;
    const auto got =
        retryInterrupted([&] { return ::recv(fd, buf, static_cast<size_t>(size), flags); });
    // Woken by close() on another thread: that is not the peer's orderly close.
    if (got == 0 && size > 0 && isClosed())
        return -1;
    return static_cast<int>(got);
}

int TCPClient::recvo(void* buf, int size, int flags) {
    return recvo(buf, 0, size, flags);
}

int TCPClient::recvo(void* buf, int off, int size, int flags) {
    if (off < 0)
        return -1;
    return recvExactly(static_cast<char*>(buf) + off, size,
                       [&](char* at, int count) { return recv(at, count, flags); });
}

long long TCPClient::skip(long long n) {
    char scratch[1024];
    long long discarded = 0;
    while (discarded < n) {
        const int want = static_cast<int>(std::min<long long>(n - discarded, sizeof scratch));
        const int got = recv(scratch, want, 0);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        discarded += got;
    }
    return discarded;
}

namespace {

// The address getpeername or getsockname gives for the socket, as text.
QString addressText(int fd, int (*ask)(int, sockaddr*, socklen_t*)) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (ask(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    if (address.ss_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &address, sizeof v4);
        return ipv4Text(v4.sin_addr);
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &address, sizeof v6);
        return ipv6Text(v6.sin6_addr);
    }
    return {};
}

} // namespace

QString TCPClient::getRemoteIP() const {
    return fd < 0 ? QString() : addressText(fd, ::getpeername);
}

QString TCPClient::getLocalIP() const {
    return fd < 0 ? QString() : addressText(fd, ::getsockname);
}

bool TCPClient::setReceiveTimeout(int ms) {
    const timeval tv{ms / 1000, (ms % 1000) * 1000};
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

void TCPClient::setNoDelay() {
    if (fd >= 0)
        sendSmallWritesAtOnce(fd);
}

bool TCPClient::setSendTimeout(int ms) {
    const timeval tv{ms / 1000, (ms % 1000) * 1000};
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool TCPClient::setKeepAlive(int idleSeconds) {
    const int on = 1;
    const int interval = 10;
    const int probes = 3;
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

bool TCPClient::setStallBound(int ms) {
    const unsigned int userTimeout = unsigned(ms);
    return setSendTimeout(ms) && setKeepAlive(std::max(1, ms / 2000)) &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0;
}

bool TCPClient::waitReadable(int ms) {
    if (fd < 0 || isClosed())
        return true; // the next receive reports the state at once
    pollfd p{fd, POLLIN, 0};
    return retryInterrupted([&] { return ::poll(&p, 1, ms); }) != 0;
}

bool TCPClient::peerLeft() const {
    if (fd < 0 || isClosed())
        return true;
    pollfd p{fd, POLLRDHUP, 0};
    if (retryInterrupted([&] { return ::poll(&p, 1, 0); }) <= 0)
        return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void TCPClient::shutdownSending() {
    if (fd >= 0 && !isClosed())
        ::shutdown(fd, SHUT_WR);
}

void TCPClient::close() {
    connected = false;
    if (!closed.exchange(true) && fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

int TCPClient::release() {
    const int held = fd;
    fd = -1;
    connected = false;
    return held;
}

int TCPClient::handOver() {
    if (fd < 0 || isClosed())
        return -1;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return -1;
    // Whoever wins the flag owns the socket's fate: a close() that came first has shut it.
    if (closed.exchange(true)) {
        ::close(copy);
        return -1;
    }
    connected = false;
    return copy;
}

void TCPClient::setFd(int newFd) {
    if (fd >= 0 && fd != newFd)
        ::close(fd);
    fd = newFd;
    closed = false;
}
