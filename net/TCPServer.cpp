#include "net/TCPServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// takeConnection(): nothing to take after all (the client gave up, or a signal came), or an
// error that no waiting will cure.
constexpr int kRetry = -2;
constexpr int kFail = -1;

// A browser opens many connections at once; a short backlog would refuse some of them.
constexpr int kBacklog = SOMAXCONN;

int bindAny(int s, int family, int port) {
    const auto p = htons(static_cast<uint16_t>(port));
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = p;
        return ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = p;
    return ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

bool setFlag(int s, int level, int option) {
    const int on = 1;
    return ::setsockopt(s, level, option, &on, sizeof on) == 0;
}

bool configureListener(int s, int family, int port) {
    if (!setFlag(s, SOL_SOCKET, SO_REUSEADDR))
        return false;
    // The IPv4 socket holds the same port; a dual-stack socket would collide with it.
    if (family == AF_INET6 && !setFlag(s, IPPROTO_IPV6, IPV6_V6ONLY))
        return false;
    return bindAny(s, family, port) == 0 && ::listen(s, kBacklog) == 0;
}

// A listening socket, or minus the errno of the step that failed. Listeners are non-blocking
// so that a connection reset between poll() and accept() cannot leave accept() hanging.
int openListener(int family, int port) {
    const int s = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -errno;
    if (!configureListener(s, family, port)) {
        const int error = errno;
        ::close(s);
        return -error;
    }
    return s;
}

bool isTransientAcceptError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR ||
           error == EPROTO;
}

bool isExhaustion(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

TCPServer::TCPServer(int port) : port(port) {}

TCPServer::~TCPServer() {
    releaseSockets();
}

int TCPServer::bind() {
    if (fd4 >= 0 || closed || port < 0 || port > 65535)
        return -1;
    // With an ephemeral port the IPv6 side may find the number the IPv4 side got already
    // taken; another number will do.
    const int attempts = port == 0 ? 5 : 1;
    for (int i = 0; i < attempts; ++i) {
        if (bindBoth(port))
            return 1;
    }
    return -1;
}

bool TCPServer::bindBoth(int requested) {
    fd4 = openListener(AF_INET, requested);
    if (fd4 < 0) {
        fd4 = -1;
        return false;
    }
    const int actual = TCPClient::localPort(fd4);
    const int v6 = actual < 0 ? -EINVAL : openListener(AF_INET6, actual);
    if (v6 < 0 && v6 != -EAFNOSUPPORT) {
        releaseSockets();
        return false;
    }
    fd6 = v6 < 0 ? -1 : v6;
    wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        releaseSockets();
        return false;
    }
    port = actual;
    return true;
}

int TCPServer::acceptFd() {
    if (fd4 < 0 || wakeFd < 0)
        return -1;
    while (!closed) {
        // poll() ignores the entry of a missing IPv6 listener (negative descriptor).
        pollfd fds[] = {{fd4, POLLIN, 0}, {fd6, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (closed || fds[2].revents != 0)
            return -1;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            const int taken = takeConnection(fds[i].fd);
            if (taken != kRetry)
                return taken;
        }
    }
    return -1;
}

int TCPServer::takeConnection(int listener) {
    // Accepted sockets do not inherit O_NONBLOCK: connections are blocking.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        return fd;
    if (isTransientAcceptError(errno))
        return kRetry;
    if (isExhaustion(errno)) {
        pauseAfterExhaustion();
        return kRetry;
    }
    return kFail;
}

// Out of descriptors or memory: the pending connection stays readable, so trying again at once
// would spin. Wait a little, but wake at once for close().
void TCPServer::pauseAfterExhaustion() {
    pollfd wake{wakeFd, POLLIN, 0};
    ::poll(&wake, 1, 100);
}

std::unique_ptr<TCPClient> TCPServer::accept() {
    const int fd = acceptFd();
    if (fd < 0)
        return nullptr;
    return std::make_unique<TCPClient>(fd);
}

void TCPServer::close() {
    if (closed.exchange(true))
        return;
    if (wakeFd >= 0)
        ::eventfd_write(wakeFd, 1);
    for (const int fd : {fd4, fd6}) {
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
}

void TCPServer::releaseSockets() {
    for (int* fd : {&fd4, &fd6, &wakeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}
