/*
 * Tells whether the computer runs on mains or battery, and how full its batteries are together,
 * from the files below sys/class/power_supply. readPowerState walks the supplies once, collecting
 * mains and discharge flags and a reading per usable battery, and then combines them.
 */
#include "platform/PowerSupply.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace platform {
namespace {

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

struct BatteryReading {
    int percent = 0;
    double fullCapacity = 0; // 0 when the battery does not tell it
};

// Without a readable capacity there is no reading, though the battery's discharging status still
// counts in readPowerState.
std::optional<BatteryReading> readBattery(const QString& dir) {
    bool ok = false;
    const int capacity = readText(dir + "/capacity").toInt(&ok);
    if (!ok)
        return std::nullopt;
    BatteryReading reading;
    reading.percent = std::clamp(capacity, 0, 100);
    // The first positive value is taken, so charge_full matters only when energy_full is missing
    // or unusable.
    for (const char* file : {"/energy_full", "/charge_full"}) {
        const double full = readText(dir + QLatin1String(file)).toDouble(&ok);
        if (ok && full > 0) {
            reading.fullCapacity = full;
            break;
        }
    }
    return reading;
}

// Weighs each percentage by capacity: 80% of 30 and 20% of 10 give (2400 + 200) / 40 = 65. If one
// battery lacks its capacity, all weigh the same, here giving 50. No batteries give -1, which also
// avoids dividing by zero.
int combinedPercent(const std::vector<BatteryReading>& batteries) {
    if (batteries.empty())
        return -1;
    const bool weighted = std::all_of(batteries.begin(), batteries.end(),
                                      [](const BatteryReading& b) { return b.fullCapacity > 0; });
    double sum = 0;
    double weights = 0;
    for (const BatteryReading& battery : batteries) {
        const double weight = weighted ? battery.fullCapacity : 1.0;
        sum += battery.percent * weight;
        weights += weight;
    }
    return static_cast<int>(std::lround(sum / weights));
}

} // namespace

PowerState readPowerState(const QString& root) {
    const QDir folder(root + "/sys/class/power_supply");
    if (!folder.exists())
        return {};
    bool mainsPresent = false;
    bool mainsOnline = false;
    bool discharging = false;
    std::vector<BatteryReading> batteries;
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dir = folder.filePath(name);
        const QString type = readText(dir + "/type");
        if (type == QLatin1String("Mains")) {
            mainsPresent = true;
            mainsOnline = mainsOnline || readText(dir + "/online") == QLatin1String("1");
        } else if (type == QLatin1String("Battery") &&
                   readText(dir + "/scope") != QLatin1String("Device")) {
            // Scope "Device" marks the battery of a peripheral, such as a wireless mouse, which
            // says nothing about the computer's own power.
            discharging = discharging || readText(dir + "/status") == QLatin1String("Discharging");
            if (std::optional<BatteryReading> battery = readBattery(dir))
                batteries.push_back(*battery);
        }
    }
    PowerState state;
    state.batteryPercent = combinedPercent(batteries);
    // One online mains supply decides it, even while a battery discharges. With none online, a
    // known mains supply or a discharging battery means battery power; a desktop that lists
    // neither counts as on mains.
    if (mainsOnline)
        state.source = PowerSource::Mains;
    else
        state.source = mainsPresent || discharging ? PowerSource::Battery : PowerSource::Mains;
    return state;
}

PowerState currentPowerState() {
    return readPowerState(QStringLiteral("/"));
}

} // namespace platform
