#pragma once

#include "device/Device.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class DeviceSelectorThread;
class QListWidget;
class QListWidgetItem;

// The small modal window in which the user picks the device a send goes to. The rows follow
// the online devices live; a context menu on a row copies its address, name or web address.
// The selector deletes itself once closed, after its refresh thread has ended.
class DeviceSelector : public QWidget {
    Q_OBJECT

public:
    // The online devices keyed by address + ":" + port, as the peer service's
    // getOnLineDevices() gives them; called on the UI thread and on the refresh thread.
    using DeviceSource = std::function<std::map<QString, Device>()>;
    // Called once with a copy of the picked row's device.
    using PickCallback = std::function<void(Device)>;

    DeviceSelector(PickCallback callback, bool showAllEntry, DeviceSource source,
                   QWidget* parent = nullptr);
    ~DeviceSelector() override;

    // Devices in the list at its last rebuild, the all-devices entry not counted.
    int getDeviceCount() const { return deviceCount; }
    bool isClose() const { return closed; }

    // The first row when the selector offers sending to everyone: its empty address is how a
    // pick of it is told apart, its kind −1 keeps the context menu off it.
    static Device allDevicesEntry();

Q_SIGNALS:
    void sigUpdateList();

public Q_SLOTS:
    void slotUpdateListUI();

private Q_SLOTS:
    void on_selectorListWidget_itemClicked(QListWidgetItem* item);
    void on_selectorListWidget_customContextMenuRequested(const QPoint& pos);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void addRow(const Device& device);
    const Device* deviceOf(QListWidgetItem* item) const;
    void copyAndClose(const QString& text);
    void stopRefreshing();

    PickCallback callback;
    bool showAllEntry;
    DeviceSource source;
    std::atomic<int> deviceCount{0};
    std::atomic<bool> closed{false};
    QListWidget* list;
    std::unique_ptr<DeviceSelectorThread> refreshThread;
};
