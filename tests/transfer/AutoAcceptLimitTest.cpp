// The bound on what one address has accepted unasked per minute, on a clock of the test's own.
#include "transfer/stream/AutoAcceptLimit.h"

#include "transfer/stream/LFile.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
using Clock = AutoAcceptLimit::Clock;
using std::chrono::seconds;
constexpr long long kBound = AutoAcceptLimit::entriesPerMinute;
const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
} // namespace

// Offers from one address are taken until the minute's bound, then wait for the user; as the
// minute passes, room comes back. Other addresses have bounds of their own.
TEST(AutoAcceptLimit, OneAddressTakesAtMostTheBoundAMinute) {
    const struct {
        const char* what;
        const char* peer;
        long long entries;
        seconds at;
        bool taken;
    } steps[] = {
        {"a first offer", "10.0.0.2", kBound - 100, seconds(0), true},
        {"up to the bound", "10.0.0.2", 100, seconds(10), true},
        {"one more", "10.0.0.2", 1, seconds(20), false},
        {"another address", "10.0.0.3", kBound, seconds(20), true},
        {"still within the minute", "10.0.0.2", 1, seconds(59), false},
        {"the first offer's minute is over", "10.0.0.2", kBound - 100, seconds(62), true},
        {"the second's is not", "10.0.0.2", 1, seconds(63), false},
        {"a whole minute quiet", "10.0.0.2", kBound, seconds(200), true},
        {"more than the bound at once", "10.0.0.4", kBound + 1, seconds(200), false},
        {"a negative count", "10.0.0.4", -1, seconds(200), false},
        {"nothing refused is counted", "10.0.0.4", kBound, seconds(201), true},
    };
    AutoAcceptLimit limit;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(limit.admit(s.peer, s.entries, t0 + s.at), s.taken);
    }
}

// Many addresses cannot grow the table: when it is full of addresses that sent within the
// minute, a new one is asked; once they are quiet, it is taken.
TEST(AutoAcceptLimit, TheTableOfAddressesIsBounded) {
    AutoAcceptLimit limit;
    for (size_t i = 0; i < AutoAcceptLimit::maxPeers; ++i)
        ASSERT_TRUE(limit.admit(QString("10.1.%1.%2").arg(i / 256).arg(i % 256), 1, t0));
    EXPECT_FALSE(limit.admit("10.9.9.9", 1, t0 + seconds(30)));
    EXPECT_TRUE(limit.admit("10.1.0.0", 1, t0 + seconds(30))) << "a known address goes on";
    EXPECT_TRUE(limit.admit("10.9.9.9", 1, t0 + seconds(61)));
}

// A folder counts as itself and every file it announces, in either protocol's form.
TEST(AutoAcceptLimit, AFolderCountsItsFiles) {
    LFile file, streamFolder, legacyFolder;
    streamFolder.setFileList(std::vector<LFile>(7));
    legacyFolder.setSubFileCount(30000);
    EXPECT_EQ(entryCount({&file, &file}), 2);
    EXPECT_EQ(entryCount({&streamFolder}), 8);
    EXPECT_EQ(entryCount({&legacyFolder, &file}), 30002);
}
