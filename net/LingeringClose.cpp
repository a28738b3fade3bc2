#include "net/LingeringClose.h"

#include "net/Log.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {
// What a client that is still sending a body nobody reads may send before it is cut off, and
// how long one that neither sends nor closes is waited for.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr long long kMaxBytes = 1 << 20;
constexpr int kEventsPerWait = 64;
} // namespace

LingeringClose& LingeringClose::global() {
    static auto* const closer = new LingeringClose(kLinger, kMaxBytes);
    return *closer;
}

LingeringClose::LingeringClose(std::chrono::milliseconds linger, long long maxBytes)
    : linger(linger), maxBytes(maxBytes), epollFd(::epoll_create1(EPOLL_CLOEXEC)),
      wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.fd = wakeFd;
    if (epollFd >= 0 && wakeFd >= 0 &&
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wakeEvent) == 0) {
        try {
            thread = std::thread(&LingeringClose::run, this);
        } catch (const std::system_error& e) {
            // Without its thread, connections close at once instead of lingering: a client may
            // then miss the end of its answer, the program goes on.
            qCWarning(lcNet) << "no thread for lingering closes:" << e.what();
        }
    }
    if (!thread.joinable()) {
        for (const int fd : {epollFd, wakeFd})
            if (fd >= 0)
                ::close(fd);
        epollFd = wakeFd = -1;
    }
}

LingeringClose::~LingeringClose() {
    if (thread.joinable()) {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake();
        thread.join();
    }
    for (const auto& [fd, entry] : entries)
        ::close(fd);
    for (const int fd : {epollFd, wakeFd})
        if (fd >= 0)
            ::close(fd);
}

void LingeringClose::add(int fd) {
    if (fd < 0)
        return;
    if (!thread.joinable()) { // out of descriptors or threads when it was made
        ::close(fd);
        return;
    }
    bool idle = false;
    {
        const std::lock_guard lock(mutex);
        // The thread takes every new connection at once whenever it wakes, so an empty list
        // means it may be asleep; otherwise it is on its way and needs no call.
        idle = fresh.empty();
        fresh.push_back(fd);
        entries[fd] = Entry{++serials, 0};
        deadlines.push_back({std::chrono::steady_clock::now() + linger, serials, fd});
    }
    if (idle)
        wake();
}

// Done by the waiting thread alone: threads handing connections over would otherwise contend
// for the set's lock with it and with each other.
void LingeringClose::watchFresh() {
    std::vector<int> taken;
    {
        const std::lock_guard lock(mutex);
        taken.swap(fresh);
    }
    for (const int fd : taken) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
            finish(fd); // not a socket to wait on after all
    }
}

int LingeringClose::waiting() {
    const std::lock_guard lock(mutex);
    return int(entries.size());
}

void LingeringClose::wake() {
    ::eventfd_write(wakeFd, 1);
}

void LingeringClose::run() {
    epoll_event events[kEventsPerWait];
    for (;;) {
        watchFresh();
        const int n = ::epoll_wait(epollFd, events, kEventsPerWait, msToNextDeadline());
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd) {
                eventfd_t ignored;
                ::eventfd_read(wakeFd, &ignored);
            } else if (drain(fd)) {
                finish(fd);
            }
        }
        {
            const std::lock_guard lock(mutex);
            if (stopping)
                return;
        }
        expire();
    }
}

int LingeringClose::msToNextDeadline() {
    const std::lock_guard lock(mutex);
    if (deadlines.empty())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadlines.front().when - std::chrono::steady_clock::now());
    return int(std::max<long long>(left.count(), 0));
}

bool LingeringClose::drain(int fd) {
    char scratch[16 * 1024];
    long long got = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const bool ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        const std::lock_guard lock(mutex);
        const auto it = entries.find(fd);
        if (it == entries.end())
            return false;
        it->second.drained += got;
        return ended || it->second.drained >= maxBytes;
    }
}

void LingeringClose::expire() {
    const auto now = std::chrono::steady_clock::now();
    for (;;) {
        int fd = -1;
        {
            const std::lock_guard lock(mutex);
            if (deadlines.empty() || deadlines.front().when > now)
                return;
            const Deadline due = deadlines.front();
            deadlines.pop_front();
            const auto it = entries.find(due.fd);
            if (it == entries.end() || it->second.serial != due.serial)
                continue; // closed before its time
            fd = due.fd;
        }
        finish(fd);
    }
}

void LingeringClose::finish(int fd) {
    {
        const std::lock_guard lock(mutex);
        entries.erase(fd);
        fresh.erase(std::remove(fresh.begin(), fresh.end(), fd), fresh.end());
    }
    // The socket may have another descriptor still open: without this it would stay in the
    // set after the close.
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
}
