#include "core/SourceRate.h"

#include <gtest/gtest.h>

namespace {
using V = SourceRate::Verdict;

// How many of `count` datagrams from `source`, sent at equal steps over `spanMs`, pass.
int passed(SourceRate& rate, std::uint32_t source, int count, long long startMs, long long spanMs) {
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += rate.admit(source, startMs + spanMs * i / count) == V::Pass;
    return n;
}
} // namespace

TEST(SourceRate, ASourceGetsItsBurstThenItsRateAndOthersKeepTheirs) {
    SourceRate rate(50, 20, 16);
    EXPECT_EQ(passed(rate, 1, 100, 0, 0), 20) << "the burst, all in one millisecond";
    // 2000 a second for 10 s: the rate and nothing more (one burst's worth of slack).
    const int flood = passed(rate, 1, 20000, 1, 10000);
    EXPECT_GE(flood, 490);
    EXPECT_LE(flood, 520);
    // Another source is not charged for the flood.
    EXPECT_EQ(passed(rate, 2, 10, 10001, 9000), 10);
    // After a second of silence the flooder has its burst back, and no more.
    EXPECT_EQ(passed(rate, 1, 100, 11001, 0), 20);
}

TEST(SourceRate, DropsAreToldOncePerIntervalAndAClockThatStepsBackRefillsNothing) {
    SourceRate rate(50, 1, 4);
    EXPECT_EQ(rate.admit(7, 1000), V::Pass);
    EXPECT_EQ(rate.admit(7, 1000), V::DropAndTell);
    EXPECT_EQ(rate.admit(7, 1000), V::Drop);
    EXPECT_EQ(rate.admit(7, 0), V::Drop) << "the clock went back";
    EXPECT_EQ(rate.admit(7, 1020), V::Pass);
    EXPECT_EQ(rate.admit(7, 1020), V::Drop) << "told less than an interval ago";
    EXPECT_EQ(rate.admit(7, 1000 + SourceRate::tellIntervalMs), V::Pass);
    EXPECT_EQ(rate.admit(7, 1000 + SourceRate::tellIntervalMs), V::DropAndTell);
}

TEST(SourceRate, SpoofedSourcesNeverGrowTheTableAndTheOldestIsForgotten) {
    SourceRate rate(50, 1, 100);
    EXPECT_EQ(rate.admit(1, 0), V::Pass);
    EXPECT_EQ(rate.admit(1, 0), V::DropAndTell);
    EXPECT_EQ(rate.admit(2, 0), V::Pass);
    for (std::uint32_t s = 1000; s < 1098; ++s)
        rate.admit(s, 0);
    EXPECT_EQ(rate.sources(), 100u);
    EXPECT_EQ(rate.admit(1, 0), V::Drop) << "heard last but one hundred: still remembered";
    for (std::uint32_t s = 100000; s < 200000; ++s)
        rate.admit(s, 1);
    EXPECT_EQ(rate.sources(), 100u);
    EXPECT_EQ(rate.admit(1, 1), V::Pass) << "forgotten, so a fresh bucket";
}
