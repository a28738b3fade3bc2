#include "widgets/DeviceSelecterThread.h"

#include "widgets/DeviceSelecter.h"

DeviceSelecterThread::DeviceSelecterThread(DeviceSelecter* selecter, DeviceSource source)
    : selecter(selecter), source(std::move(source)) {}

void DeviceSelecterThread::wake() {
    // Taking the lock orders the caller's closed flag before the waiter's next look at it.
    std::lock_guard lock(pauseMutex);
    pause.notify_all();
}

void DeviceSelecterThread::run() {
    while (!selecter->isClose()) {
        if (selecter->getDeviceCount() != int(source().size()))
            emit selecter->sigUpdateList();
        std::unique_lock lock(pauseMutex);
        pause.wait_for(lock, interval, [this] { return selecter->isClose(); });
    }
}
