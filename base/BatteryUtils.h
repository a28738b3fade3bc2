#pragma once

#include "platform/PowerSupply.h"

// This computer's power state in the form the device records carry.
class BatteryUtils {
public:
    // 0..100, or -1 without a battery or when the state cannot be read.
    static int getBatteryPercentage();
    // 1 on mains power, 0 on battery, -1 when the state cannot be read.
    static signed char getBatteryStatus();
    // The charge status that getBatteryStatus() reports for a power source.
    static signed char chargeStatusOf(platform::PowerSource source);
};
