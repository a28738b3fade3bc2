#include "widgets/DeviceSelectorThread.h"

#include "widgets/DeviceSelector.h"

DeviceSelectorThread::DeviceSelectorThread(DeviceSelector* selector, DeviceSource source)
    : selector(selector), source(std::move(source)) {}

void DeviceSelectorThread::wake() {
    // Taking the lock orders the caller's closed flag before the waiter's next look at it.
    std::lock_guard lock(pauseMutex);
    pause.notify_all();
}

void DeviceSelectorThread::run() {
    while (!selector->isClose()) {
        if (selector->getDeviceCount() != int(source().size()))
            emit selector->sigUpdateList();
        std::unique_lock lock(pauseMutex);
        pause.wait_for(lock, interval, [this] { return selector->isClose(); });
    }
}
