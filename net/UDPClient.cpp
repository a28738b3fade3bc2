/*
 * Sends and receives IPv4 datagrams on a socket that the constructor opens and the destructor
 * releases. TCPClient parses the addresses, and the static helpers of UDPServer make the send and
 * receive calls, so both classes give the same results. close() only sets a flag and shuts the
 * socket down, after which send(), sendto() and recv() return -1.
 */
#include "net/UDPClient.h"

#include "net/TCPClient.h"
#include "net/UDPServer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

int openDatagramSocket() {
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

bool enableBroadcast(int s) {
    const int on = 1;
    return ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool bindTo(int s, const QString& ip) {
    const auto address = TCPClient::ipv4Address(ip, 0);
    return address && ::bind(s, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
}

} // namespace

UDPClient::UDPClient(const QString& ip) : fd(openDatagramSocket()) {
    bound = fd >= 0 && bindTo(fd, ip);
    if (bound)
        enableBroadcast(fd);
}

UDPClient::UDPClient(const QString& ip, int port)
    : fd(openDatagramSocket()), destination(TCPClient::ipv4Address(ip, port)) {
    if (fd >= 0)
        enableBroadcast(fd);
}

UDPClient::~UDPClient() {
    if (fd >= 0)
        ::close(fd);
}

int UDPClient::send(const void* buf, int len, int flags) {
    // An object made from an address alone has no destination, so it can send only through
    // sendto().
    if (closed || !destination)
        return -1;
    return UDPServer::sendDatagram(fd, &*destination, buf, len, flags);
}

int UDPClient::sendto(const QString& ip, int port, const void* buf, int len, int flags) {
    const auto to = TCPClient::ipv4Address(ip, port);
    if (closed || !to)
        return -1;
    return UDPServer::sendDatagram(fd, &*to, buf, len, flags);
}

int UDPClient::recv(void* buf, int size, int flags, bool* truncated) {
    return recv(nullptr, buf, size, flags, truncated);
}

int UDPClient::recv(sockaddr_in* from, void* buf, int size, int flags, bool* truncated) {
    return UDPServer::recvDatagram(fd, closed, from, buf, size, flags, truncated);
}

int UDPClient::recvo(void* buf, int size, int flags) {
    return recvo(buf, 0, size, flags);
}

int UDPClient::recvo(void* buf, int off, int size, int flags) {
    if (off < 0)
        return -1;
    return TCPClient::recvExactly(static_cast<char*>(buf) + off, size,
                                  [&](char* at, int count) { return recv(at, count, flags); });
}

void UDPClient::close() {
    // The flag is set before the shutdown, so a receiver woken by it finds `closed` true and
    // returns -1; a second call does nothing.
    if (!closed.exchange(true) && fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}
