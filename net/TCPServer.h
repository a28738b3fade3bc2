#pragma once

#include "net/TCPClient.h"

#include <atomic>
#include <memory>

// The listener of the shared TCP port: one IPv4 socket on 0.0.0.0 and one IPv6-only socket on
// [::], both on the same port, each with SO_REUSEADDR so that a restart finds the port free
// while old connections linger. When the machine has no IPv6 at all it serves IPv4 alone.
//
// Closing and threads: close() may be called from another thread to end a thread waiting in
// acceptFd(). shutdown() does not reliably wake a listening socket on every kernel, so the
// wait polls an eventfd beside the two listeners and close() signals it; it also shuts the
// listeners down so that no further connection is taken. The descriptors themselves are
// released only by the destructor, so their numbers cannot be reused under the waiting thread.
class TCPServer {
public:
    // Port 0 asks for an ephemeral port; getPort() tells which one bind() got.
    explicit TCPServer(int port);
    ~TCPServer();

    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;

    // 1 when listening, -1 at the first step that fails (nothing is left open then). Only the
    // first call can succeed.
    int bind();
    // Blocks until a connection arrives; the new blocking socket, or -1 when the server is
    // closed, was never bound, or waiting fails.
    int acceptFd();
    std::unique_ptr<TCPClient> accept();
    void close();

    int getPort() const { return port; }
    bool isListening() const { return fd4 >= 0 && !closed; }
    bool servesIPv6() const { return fd6 >= 0; }

private:
    bool bindBoth(int requested);
    int takeConnection(int listener);
    void pauseAfterExhaustion();
    void releaseSockets();

    int fd4 = -1;
    int fd6 = -1;
    int wakeFd = -1;
    int port;
    std::atomic<bool> closed{false};
};
