#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// Runs every accepted connection on a thread of its own, as a detached thread would, but a
// thread that has finished its connection waits a while for the next one instead of ending.
// Starting and ending a thread per connection is what limits a server that answers one short
// request per connection: each start maps a stack and each end hands the used stack pages back
// to the kernel, which then interrupts every core running a thread of the process to drop
// them from its address cache.
//
// A connection never waits for another one: when no thread is idle, a new one starts.
class ConnectionThreads {
public:
    // The threads of the whole process. It is never destroyed, so threads that are still
    // waiting or working when the process exits never meet a destroyed pool.
    static ConnectionThreads& global();

    // Idle threads end after idleTime; beyond maxIdle idle threads, a finished thread ends at
    // once.
    ConnectionThreads(std::chrono::milliseconds idleTime, int maxIdle);
    // Ends the idle threads and waits until every thread has ended, those still at work
    // included.
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    // Runs `fn` on an idle thread, or on a new one when none is idle. `fn` may own what only
    // moves (the connection itself). An exception that leaves it ends the process, as it would
    // on a thread of its own.
    template <class Fn> void run(Fn fn) {
        struct Held final : Work {
            explicit Held(Fn fn) : fn(std::move(fn)) {}
            void operator()() override { fn(); }
            Fn fn;
        };
        start(std::make_unique<Held>(std::move(fn)));
    }

    // Threads that wait for work right now.
    int idleCount();
    // Threads alive, at work or idle.
    int threadCount();

private:
    struct Work {
        virtual ~Work() = default;
        virtual void operator()() = 0;
    };

    // Where an idle thread waits for its next work. Each thread has its own, so handing a
    // connection over wakes that thread alone and the threads never queue on one lock. Shared
    // by the thread and whoever took it off the idle list, so neither can outlive it.
    struct Slot {
        std::mutex mutex;
        std::condition_variable called;
        std::unique_ptr<Work> work;
        bool stop = false;
    };

    void start(std::unique_ptr<Work> work);
    void serve(std::unique_ptr<Work> work);
    bool nextWork(const std::shared_ptr<Slot>& slot, std::unique_ptr<Work>& work);
    // True when `slot` was still idle and is now gone from the list.
    bool leave(const std::shared_ptr<Slot>& slot);

    const std::chrono::milliseconds idleTime;
    const int maxIdle;
    std::mutex mutex;
    std::condition_variable ended; // the last thread has ended
    // The most recently idle last: it is taken first, the others expire.
    std::vector<std::shared_ptr<Slot>> idle;
    int threads = 0;
    bool stopping = false;
};
