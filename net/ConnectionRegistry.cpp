/*
 * Keeps the list of live connections and the number of working threads under one mutex, for an
 * orderly quit. closeAll() sets closing and shuts the listed sockets down, which lets blocked
 * workers return; waitForWorkers() then waits until the last Worker object is gone. The closing
 * flag stays set until open() is called.
 */
#include "net/ConnectionRegistry.h"

#include "net/TCPClient.h"

#include <chrono>

ConnectionRegistry& ConnectionRegistry::global() {
    static ConnectionRegistry registry;
    return registry;
}

ConnectionRegistry::Worker::Worker() {
    ConnectionRegistry& r = global();
    std::lock_guard<std::mutex> hold(r.mutex);
    ++r.workers;
}

ConnectionRegistry::Worker::~Worker() {
    ConnectionRegistry& r = global();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (--r.workers == 0)
        r.idle.notify_all();
}

void ConnectionRegistry::open() {
    std::lock_guard<std::mutex> hold(mutex);
    closing = false;
}

// The flag is tested under the same lock closeAll() takes, so a connection arriving during
// shutdown is either in the list that gets closed or closed here; none slips between.
void ConnectionRegistry::track(TCPClient* client) {
    if (!client)
        return;
    std::lock_guard<std::mutex> hold(mutex);
    client->markTracked();
    if (closing)
        client->close();
    else
        clients.insert(client);
}

void ConnectionRegistry::forget(TCPClient* client) {
    // Erasing a client that is not listed does nothing, which covers those closed in track() and
    // those cleared by closeAll().
    std::lock_guard<std::mutex> hold(mutex);
    clients.erase(client);
}

void ConnectionRegistry::closeAll() {
    std::lock_guard<std::mutex> hold(mutex);
    closing = true;
    // close() only shuts the socket down; the objects stay alive while they are listed,
    // because their destructors wait for this lock to leave the list.
    for (TCPClient* c : clients)
        c->close();
    clients.clear();
}

bool ConnectionRegistry::isClosing() {
    std::lock_guard<std::mutex> hold(mutex);
    return closing;
}

bool ConnectionRegistry::waitForWorkers(int ms) {
    std::unique_lock<std::mutex> hold(mutex);
    // The wait releases the mutex, so Worker destructors can count down meanwhile. The condition
    // is tested first, so with no workers it returns true immediately.
    return idle.wait_for(hold, std::chrono::milliseconds(ms), [this] { return workers == 0; });
}

int ConnectionRegistry::workerCount() {
    std::lock_guard<std::mutex> hold(mutex);
    return workers;
}
