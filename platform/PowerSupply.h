#pragma once

#include <QString>

// Power state of this computer. readPowerState() parses a folder tree so that tests can hand
// it a fixture; currentPowerState() reads the running system.
namespace platform {

enum class PowerSource { Unknown, Mains, Battery };

struct PowerState {
    int batteryPercent = -1; // 0..100, -1 without a readable system battery
    PowerSource source = PowerSource::Unknown;
};

// Reads root + "/sys/class/power_supply".
// - Battery: the supplies of type "Battery", except those of scope "Device" (the batteries of
//   mice, keyboards and headsets), with a readable "capacity". Several batteries combine into
//   one level weighted by their full capacity ("energy_full", else "charge_full"), as one
//   composite battery would report it; when a battery does not tell its full capacity the
//   levels are averaged instead.
// - Source: Mains when a supply of type "Mains" is online; Battery when Mains supplies exist
//   but none is online, or when a battery reports "Discharging"; otherwise Mains, since a
//   machine without any such supply is a desktop on mains power. Unknown only when the folder
//   itself is missing.
PowerState readPowerState(const QString& root);

// readPowerState("/").
PowerState currentPowerState();

} // namespace platform
