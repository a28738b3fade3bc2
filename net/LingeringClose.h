#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// Closes connections whose answer is out once the peer has ended its side too, without a
// thread of their own waiting for it. Closing a socket that still has unread bytes, or that
// receives some afterwards, resets the connection, and a reset makes the peer's system drop
// whatever of the answer the peer has not read yet. So what the peer still sends is read and
// dropped until it closes, for a bounded time and a bounded number of bytes. One thread waits
// for all of them at once.
class LingeringClose {
public:
    // The closer of the whole process. It is never destroyed, so a connection handed over
    // while the process exits never meets a destroyed closer.
    static LingeringClose& global();

    LingeringClose(std::chrono::milliseconds linger, long long maxBytes);
    // Closes what is still waiting at once.
    ~LingeringClose();
    LingeringClose(const LingeringClose&) = delete;
    LingeringClose& operator=(const LingeringClose&) = delete;

    // Takes over `fd`, a stream socket whose sending side is shut, and closes it once the peer
    // has closed its side, has sent maxBytes more, or linger has passed, whichever comes first.
    // A closer that could not get its thread or its set when it was made closes at once.
    void add(int fd);
    // Connections still waiting for their peer.
    int waiting();

private:
    struct Entry {
        unsigned long long serial = 0;
        long long drained = 0;
    };
    struct Deadline {
        std::chrono::steady_clock::time_point when;
        unsigned long long serial;
        int fd;
    };

    void run();
    void watchFresh();
    int msToNextDeadline();
    // Reads what the peer sent; true when the connection is done with.
    bool drain(int fd);
    void expire();
    void finish(int fd);
    void wake();

    const std::chrono::milliseconds linger;
    const long long maxBytes;
    int epollFd = -1;
    int wakeFd = -1;
    std::mutex mutex;
    std::unordered_map<int, Entry> entries;
    std::vector<int> fresh; // handed over, not yet in the set
    // In the order of their deadlines, as every connection waits for the same time. A closed
    // descriptor's number may come back for a newer connection: the serial tells them apart.
    std::deque<Deadline> deadlines;
    unsigned long long serials = 0;
    bool stopping = false;
    std::thread thread;
};
