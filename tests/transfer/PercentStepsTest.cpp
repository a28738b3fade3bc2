/*
 * Feeds byte counts to a PercentSteps and checks which of them report a new percent, and which
 * percent that is.
 */
#include "transfer/stream/PercentSteps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct Case {
    const char* what;
    long long start, total;
    std::vector<long long> adds;
    std::vector<int> reported; // the percent after each add that reports, in order
};

// Each add either reports a risen whole percent or stays silent.
std::vector<int> run(const Case& c) {
    PercentSteps steps(c.start, c.total);
    std::vector<int> out;
    for (long long n : c.adds)
        if (steps.add(n))
            out.push_back(steps.percent());
    return out;
}
} // namespace

TEST(PercentSteps, ReportsOnlyRisingWholePercents) {
    // Percents round down: of 1000 bytes, 9 are still 0 percent and the tenth makes 1. After the
    // capped 100, further bytes stay silent.
    const std::vector<Case> cases = {
        {"one step per percent", 0, 100, {1, 1, 98}, {1, 2, 100}},
        {"below one percent stays silent", 0, 1000, {9, 1, 5}, {1}},
        {"a folder part starts where the folder got to", 50, 100, {0, 1, 49}, {51, 100}},
        {"a large file in small chunks", 0, 1LL << 33, {1LL << 32, 1LL << 32}, {50, 100}},
        {"an empty total never reports", 0, 0, {0, 5}, {}},
        {"overshoot is capped at 100", 0, 10, {20, 5}, {100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c), c.reported) << c.what;
}

TEST(PercentSteps, AtMostOneHundredReportsForAnyChunking) {
    // The total is no multiple of 100, so percents fall between bytes: the first report comes at
    // byte 1235, as 1234 bytes are just under one percent.
    PercentSteps steps(0, 123457);
    int reports = 0;
    for (int i = 0; i < 123457; ++i)
        reports += steps.add(1);
    EXPECT_EQ(reports, 100);
    EXPECT_EQ(steps.percent(), 100);
}
