/*
 * Checks how battery level and power source are worked out from a folder of supplies. Each case
 * writes its supplies into a temporary folder, reads the power state back from that root and
 * compares both results, so the machine's own battery plays no part.
 */
#include "platform/PowerSupply.h"

#include "support/PowerSupplies.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::PowerSource;

// Both use the name AC, so a case takes one or the other.
const Supply kMainsOnline{"AC", {{"type", "Mains"}, {"online", "1"}}};
const Supply kMainsOffline{"AC", {{"type", "Mains"}, {"online", "0"}}};

TEST(PowerSupply, ReadsLevelAndSourceFromFixtureTrees) {
    const struct {
        const char* what;
        std::vector<Supply> supplies;
        // -1 stands for no known level, while a reading above 100 is capped at 100.
        int percent;
        // An offline mains supply beside a battery gives Battery even without a status. The mouse
        // battery is discharging too, but its Device scope keeps it out of both results.
        PowerSource source;
    } cases[] = {
        {"desktop without supplies", {}, -1, PowerSource::Mains},
        {"desktop on mains", {kMainsOnline}, -1, PowerSource::Mains},
        {"laptop on battery",
         {kMainsOffline,
          {"BAT0", {{"type", "Battery"}, {"capacity", "57"}, {"status", "Discharging"}}}},
         57,
         PowerSource::Battery},
        {"laptop charging",
         {kMainsOnline,
          {"BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}}}},
         80,
         PowerSource::Mains},
        {"battery discharging, no mains supply",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "30"}, {"status", "Discharging"}}}},
         30,
         PowerSource::Battery},
        {"capacity missing",
         {kMainsOnline, {"BAT0", {{"type", "Battery"}, {"status", "Full"}}}},
         -1,
         PowerSource::Mains},
        {"capacity not a number",
         {kMainsOffline, {"BAT0", {{"type", "Battery"}, {"capacity", "n/a"}}}},
         -1,
         PowerSource::Battery},
        {"capacity above 100",
         {kMainsOnline, {"BAT0", {{"type", "Battery"}, {"capacity", "104"}}}},
         100,
         PowerSource::Mains},
        {"peripheral battery is not the system's",
         {{"hid-mouse-battery",
           {{"type", "Battery"},
            {"scope", "Device"},
            {"capacity", "20"},
            {"status", "Discharging"}}}},
         -1,
         PowerSource::Mains},
        {"two batteries weighted by full capacity",
         {kMainsOnline,
          {"BAT0", {{"type", "Battery"}, {"capacity", "100"}, {"energy_full", "1000000"}}},
          {"BAT1", {{"type", "Battery"}, {"capacity", "40"}, {"charge_full", "3000000"}}}},
         55,
         PowerSource::Mains},
        {"two batteries averaged when a full capacity is missing",
         {kMainsOnline,
          {"BAT0", {{"type", "Battery"}, {"capacity", "100"}, {"energy_full", "1000000"}}},
          {"BAT1", {{"type", "Battery"}, {"capacity", "40"}}}},
         70,
         PowerSource::Mains},
    };
    // With two batteries, the level is weighted by full capacity: (100 * 1000000 + 40 * 3000000) /
    // 4000000 = 55. Without BAT1's full capacity it is the plain average, (100 + 40) / 2 = 70.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so no supply of an earlier case is read again.
        QTemporaryDir root;
        writeSupplies(root.path(), c.supplies);
        const platform::PowerState state = platform::readPowerState(root.path());
        EXPECT_EQ(state.batteryPercent, c.percent);
        EXPECT_EQ(state.source, c.source);
    }
}

// Nothing is written here, unlike the desktop case above with its empty list, which must read as
// Mains. The reader has to tell a missing folder from one without supplies.
TEST(PowerSupply, MissingFolderIsUnknown) {
    QTemporaryDir root;
    const platform::PowerState state = platform::readPowerState(root.path());
    EXPECT_EQ(state.batteryPercent, -1);
    EXPECT_EQ(state.source, PowerSource::Unknown);
}

} // namespace
