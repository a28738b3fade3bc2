/*
 * Forwards transfer calls to a TCPClient wrapped around a borrowed descriptor, testing the closed
 * flag before each of them except sendp(). The destructor releases the descriptor from the
 * wrapper, so the connection outlives the view.
 */
#include "net/MTCPClient.h"

#include "net/LException.h"

MTCPClient::MTCPClient(int fd) : client(fd) {}

MTCPClient::~MTCPClient() {
    closed = true;
    // The socket belongs to the connection's owner.
    client.release();
}

void MTCPClient::throwIfClosed() const {
    // Tested once, before the call is forwarded: a close() from another thread during a call shows
    // only at the next one.
    if (closed)
        throw LException("recv is close");
}

int MTCPClient::send(const void* buf, int len, int flags) {
    throwIfClosed();
    return client.send(buf, len, flags);
}

int MTCPClient::send(char c) {
    throwIfClosed();
    return client.send(c);
}

int MTCPClient::read() {
    throwIfClosed();
    return client.read();
}

int MTCPClient::recv(void* buf, int size, int flags) {
    throwIfClosed();
    return client.recv(buf, size, flags);
}

int MTCPClient::recvo(void* buf, int size, int flags) {
    throwIfClosed();
    return client.recvo(buf, size, flags);
}

int MTCPClient::recvo(void* buf, int off, int size, int flags) {
    throwIfClosed();
    return client.recvo(buf, off, size, flags);
}

int MTCPClient::sendp(const void* buf, int len, int flags) {
    return client.send(buf, len, flags);
}
