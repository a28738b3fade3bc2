/*
 * Checks the mapping from power source to charge status with fixed inputs, then queries the
 * machine running the test, where just the ranges of the results can be asserted.
 */
#include "base/BatteryUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(BatteryUtils, ChargeStatusPerPowerSource) {
    const struct {
        platform::PowerSource source;
        signed char status;
    } cases[] = {
        {platform::PowerSource::Mains, 1},
        {platform::PowerSource::Battery, 0},
        {platform::PowerSource::Unknown, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BatteryUtils::chargeStatusOf(c.source), c.status);
}

TEST(BatteryUtils, RealStateIsInRange) {
    const int percent = BatteryUtils::getBatteryPercentage();
    EXPECT_GE(percent, -1);
    EXPECT_LE(percent, 100);
    const signed char status = BatteryUtils::getBatteryStatus();
    // The cast makes a failure print a number, since a signed char streams as a character.
    EXPECT_TRUE(status == -1 || status == 0 || status == 1) << int(status);
}

} // namespace
