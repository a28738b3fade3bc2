#pragma once

#include <QString>

#include <netinet/in.h>

#include <atomic>
#include <optional>

// A short-lived IPv4 datagram socket for sending: bound to one local address so that its
// datagrams leave through that adapter, or carrying a default destination for send().
// Threads and closing as for UDPServer: close() shuts down and may wake a receiving thread, the
// destructor releases the descriptor. Sends use MSG_NOSIGNAL.
class UDPClient {
public:
    // Bound to ip:0 with broadcast enabled; when the address cannot be bound the socket stays
    // unbound and broadcast stays off.
    explicit UDPClient(const QString& ip);
    // Broadcast enabled; send() goes to ip:port (-1 when that is not dotted IPv4 and a port).
    UDPClient(const QString& ip, int port);
    ~UDPClient();

    UDPClient(const UDPClient&) = delete;
    UDPClient& operator=(const UDPClient&) = delete;

    int send(const void* buf, int len, int flags);
    int sendto(const QString& ip, int port, const void* buf, int len, int flags);
    // As UDPServer::recv and UDPServer::recvo.
    int recv(void* buf, int size, int flags, bool* truncated = nullptr);
    int recv(sockaddr_in* from, void* buf, int size, int flags, bool* truncated = nullptr);
    int recvo(void* buf, int size, int flags);
    int recvo(void* buf, int off, int size, int flags);
    void close();

    // Whether the socket got the local address it was asked for.
    bool isBound() const { return bound; }
    int getFd() const { return fd; }

private:
    int fd = -1;
    bool bound = false;
    std::optional<sockaddr_in> destination;
    std::atomic<bool> closed{false};
};
