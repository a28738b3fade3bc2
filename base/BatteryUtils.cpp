/*
 * Reduces the platform's power state to the small numbers device records use, asking the platform
 * layer on each call.
 */
#include "base/BatteryUtils.h"

int BatteryUtils::getBatteryPercentage() {
    return platform::currentPowerState().batteryPercent;
}

signed char BatteryUtils::getBatteryStatus() {
    return chargeStatusOf(platform::currentPowerState().source);
}

signed char BatteryUtils::chargeStatusOf(platform::PowerSource source) {
    switch (source) {
    case platform::PowerSource::Mains:
        return 1;
    case platform::PowerSource::Battery:
        return 0;
    // Shares the -1 below with values outside the enum.
    case platform::PowerSource::Unknown:
        break;
    }
    return -1;
}
