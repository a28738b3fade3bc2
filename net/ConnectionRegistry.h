#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

class TCPClient;

// The connections and worker threads of the running core, so that quitting can wake every
// thread blocked on a peer and wait until none of them still uses the core's objects. Without
// it a transfer running while the program quits goes on inside objects that are being freed.
//
// A tracked connection leaves the registry by itself when it is destroyed, so the registry
// never holds a pointer to a freed connection.
class ConnectionRegistry {
public:
    static ConnectionRegistry& global();

    // Counts one thread that works for the core for as long as it lives.
    class Worker {
    public:
        Worker();
        ~Worker();
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;
    };

    // A new core starts: connections are kept open again.
    void open();
    // Closes `client` when the registry is closing (at once when it already is).
    void track(TCPClient* client);
    void forget(TCPClient* client);
    // Shuts every tracked connection down, and every one tracked from now until open().
    void closeAll();
    // Quitting has begun: workers stop at their next entry, even one that needs no connection.
    bool isClosing();
    // True when no worker is left within `ms` milliseconds.
    bool waitForWorkers(int ms);
    int workerCount();

private:
    std::mutex mutex;
    std::condition_variable idle;
    std::set<TCPClient*> clients;
    int workers = 0;
    bool closing = false;
};
