#pragma once

#include "device/Device.h"

#include <QWidget>

class QLabel;

// One row of the device selector: the device's kind, its name with protocol version, its
// address and, when the device reports one, its battery state.
class DeviceItem : public QWidget {
    Q_OBJECT

public:
    explicit DeviceItem(QWidget* parent = nullptr);

    void setDevice(const Device& device);
    const Device& getDevice() const { return device; }

    // The sizes the rows are built around.
    static constexpr int rowHeight = 50;
    static constexpr int kindIconSize = 32;
    static constexpr int batteryIconSize = 20;

private:
    void showKind();
    void showBattery();

    Device device;
    QLabel* kindIcon;
    QLabel* nameLabel;
    QLabel* ipLabel;
    QLabel* batteryIcon;
    QLabel* batteryLabel;
};
