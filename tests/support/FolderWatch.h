#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

// Watches a folder tree with inotify while a receive runs and collects the files that were
// created under a name other than a part's ("x.part"): a received file must only ever reach its
// own name by the rename that ends it, so a file created there directly was written in place.
// Folders made meanwhile are watched from when their creation is read, so a file made in one
// at once may go unseen: the watch can miss a fault, never invent one.
class FolderWatch {
public:
    explicit FolderWatch(const QString& root)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), stop(::eventfd(0, EFD_CLOEXEC)) {
        add(root);
        reader = std::thread([this] { run(); });
    }
    ~FolderWatch() {
        const uint64_t one = 1;
        if (::write(stop, &one, sizeof one) != sizeof one)
            reader.detach(); // cannot happen with an eventfd; never join a thread left running
        if (reader.joinable())
            reader.join();
        ::close(stop);
        ::close(fd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool ok() const {
        QMutexLocker hold(&lock); // the reader adds the folders made meanwhile
        return fd >= 0 && stop >= 0 && !folders.empty();
    }
    // The paths of the files created directly under a final name, so far.
    QStringList madeInPlace() {
        drain();
        QMutexLocker hold(&lock);
        return inPlace;
    }

private:
    void add(const QString& path) {
        const int w =
            ::inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_CREATE | IN_ONLYDIR);
        if (w >= 0) {
            QMutexLocker hold(&lock);
            folders[w] = path;
        }
    }
    void run() {
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(p, 2, 1000) < 0 || (p[1].revents & POLLIN))
                return drain();
            if (p[0].revents & POLLIN)
                drain();
        }
    }
    void drain() {
        alignas(inotify_event) char buf[16384];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (!e->len)
                    continue;
                QString folder;
                {
                    QMutexLocker hold(&lock);
                    folder = folders[e->wd];
                }
                const QString path = folder + "/" + QFile::decodeName(e->name);
                if (e->mask & IN_ISDIR)
                    add(path);
                else if (!path.endsWith(".part")) {
                    QMutexLocker hold(&lock);
                    inPlace << path;
                }
            }
        }
    }

    const int fd, stop;
    mutable QMutex lock;
    std::map<int, QString> folders;
    QStringList inPlace;
    std::thread reader;
};
