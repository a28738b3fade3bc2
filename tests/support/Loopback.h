#pragma once

#include "net/TCPClient.h"
#include "net/TCPServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Both ends of one connection over 127.0.0.1: `near` for the code under test, `far` for the
// other side, which the test plays or reads raw.
struct Loopback {
    // False when no loopback connection could be made. `from`, another address of 127/8,
    // makes `near` a client of that address; `receiveBuffer` bytes, set before the connection
    // is made, its receive buffer (the window it offers stays within it).
    bool open(const QString& from = {}, int receiveBuffer = 0) {
        if (server.bind() != 1)
            return false;
        near =
            from.isEmpty() && receiveBuffer == 0
                ? std::make_unique<TCPClient>(QStringLiteral("127.0.0.1"), server.getPort())
                : connectedFrom(from.isEmpty() ? QStringLiteral("127.0.0.1") : from, receiveBuffer);
        if (!near || !near->connect())
            return false;
        far = server.accept();
        return far != nullptr;
    }
    std::unique_ptr<TCPClient> connectedFrom(const QString& from, int receiveBuffer) const {
        const auto source = TCPClient::ipv4Address(from, 0);
        const auto target = TCPClient::ipv4Address(QStringLiteral("127.0.0.1"), server.getPort());
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!source || !target || s < 0)
            return nullptr;
        auto client = std::make_unique<TCPClient>(s); // owns the socket from here
        if ((receiveBuffer > 0 &&
             ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) ||
            ::bind(s, reinterpret_cast<const sockaddr*>(&*source), sizeof *source) != 0 ||
            ::connect(s, reinterpret_cast<const sockaddr*>(&*target), sizeof *target) != 0)
            return nullptr;
        return client;
    }
    // From now on a read or write on either end gives up after `seconds`, so a fault shows as
    // a failed check instead of a hung test.
    bool limitBlocking(int seconds) const {
        const timeval limit{seconds, 0};
        for (const TCPClient* end : {near.get(), far.get()})
            for (int option : {SO_RCVTIMEO, SO_SNDTIMEO})
                if (::setsockopt(end->getFd(), SOL_SOCKET, option, &limit, sizeof limit) != 0)
                    return false;
        return true;
    }

    TCPServer server{0};
    std::unique_ptr<TCPClient> near, far;
};

// Closes one end of a connection when a test hangs for a minute: a blocked call on either end
// then returns. The end must outlive the watchdog; the other end may go away before it.
class Watchdog {
public:
    explicit Watchdog(TCPClient& end)
        : thread([this, &end] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!wake.wait_for(lock, std::chrono::seconds(60), [this] { return done; }))
                  end.close();
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};
