#pragma once

#include "device/Device.h"

#include <QString>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

class DeviceSelector;

// Watches the number of online devices while a selector is open and asks the selector to
// rebuild its list when that number changes. It never touches a widget: it reads the
// selector's count and closed flag and emits the selector's queued signal.
class DeviceSelectorThread : public QThread {
public:
    using DeviceSource = std::function<std::map<QString, Device>()>;

    static constexpr std::chrono::milliseconds interval{1000};

    DeviceSelectorThread(DeviceSelector* selector, DeviceSource source);

    // Cuts the current pause short, so that a closed selector's thread ends at once.
    void wake();

protected:
    void run() override;

private:
    DeviceSelector* selector;
    DeviceSource source;
    std::mutex pauseMutex;
    std::condition_variable pause;
};
