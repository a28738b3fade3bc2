#pragma once

#include "net/TCPClient.h"

#include <atomic>

// A view of a connection owned elsewhere (the connection of a legacy file transfer), one per
// file. Once the view is closed, the transfer calls on it throw LException("recv is close"),
// which unwinds the transfer loop; sendp() stays usable for the closing words. Neither close()
// nor the destructor touches the socket: its owner closes it.
class MTCPClient {
public:
    explicit MTCPClient(int fd);
    ~MTCPClient();

    MTCPClient(const MTCPClient&) = delete;
    MTCPClient& operator=(const MTCPClient&) = delete;

    // As the TCPClient calls of the same names, but throwing LException once closed.
    int send(const void* buf, int len, int flags);
    int send(char c);
    int read();
    int recv(void* buf, int size, int flags);
    int recvo(void* buf, int size, int flags);
    int recvo(void* buf, int off, int size, int flags);
    // As TCPClient::send, also after close(); never throws.
    int sendp(const void* buf, int len, int flags);

    void close() { closed = true; }
    bool IsClose() const { return closed; }
    int getFd() const { return client.getFd(); }

private:
    void throwIfClosed() const;

    TCPClient client;
    std::atomic<bool> closed{false};
};
