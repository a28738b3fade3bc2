#include "net/ConnectionCaps.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One connection arriving (from a source) or the place of an earlier one ending.
struct Step {
    enum { Open, End } what;
    QString source;
    int index = -1; // End: which earlier Open, by its place in the table
    ConnectionCaps::Refusal expected = ConnectionCaps::Refusal::None;
};

TEST(ConnectionCaps, BoundInAllAndPerSourceUntilAPlaceIsGivenUp) {
    using R = ConnectionCaps::Refusal;
    const QString a = "10.0.0.1", b = "10.0.0.2", c = "10.0.0.3";
    const Step steps[] = {
        {Step::Open, a},
        {Step::Open, a},
        {Step::Open, a, -1, R::SourceTaken}, // two per source
        {Step::Open, b},
        {Step::Open, c, -1, R::AllTaken}, // three in all
        {Step::Open, b, -1, R::AllTaken}, // the bound in all comes first
        {Step::End, {}, 0},               // one of a's ends
        {Step::Open, b},                  // now b gets a second place
        {Step::Open, a, -1, R::AllTaken},
        {Step::End, {}, 3},
        {Step::Open, c},
    };
    ConnectionCaps caps(3, 2);
    std::vector<std::optional<ConnectionCaps::Place>> held;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        if (s.what == Step::End) {
            ASSERT_TRUE(held.at(std::size_t(s.index)).has_value());
            held[std::size_t(s.index)].reset();
            held.emplace_back();
            continue;
        }
        R why = R::None;
        held.push_back(caps.admit(s.source, &why));
        EXPECT_EQ(held.back().has_value(), s.expected == R::None);
        EXPECT_EQ(why, s.expected);
    }
    EXPECT_EQ(caps.held(), 3);
    EXPECT_EQ(caps.heldFrom(a), 1);
    EXPECT_EQ(caps.heldFrom(b), 1);
    EXPECT_EQ(caps.heldFrom(c), 1);
    held.clear();
    EXPECT_EQ(caps.held(), 0);
    EXPECT_EQ(caps.heldFrom(b), 0);
}

TEST(ConnectionCaps, AMovedPlaceIsGivenUpOnce) {
    ConnectionCaps caps(1, 1);
    std::optional<ConnectionCaps::Place> first = caps.admit("h");
    ASSERT_TRUE(first);
    {
        ConnectionCaps::Place moved = std::move(*first);
        first.reset(); // the moved-from place holds nothing
        EXPECT_EQ(caps.held(), 1);
        EXPECT_FALSE(caps.admit("h"));
    }
    EXPECT_EQ(caps.held(), 0);
    std::optional<ConnectionCaps::Place> again = caps.admit("h");
    EXPECT_TRUE(again);
    std::optional<ConnectionCaps::Place> other = caps.admit("h");
    EXPECT_FALSE(other);
}

TEST(WarningPacer, OneLinePerSourceAndIntervalTellingWhatWasLeftOut) {
    const struct {
        int atMs;
        QString source;
        std::optional<int> expected; // nothing: left out
    } steps[] = {
        {0, "a", 0},
        {10, "a", std::nullopt},
        {20, "a", std::nullopt},
        {30, "b", 0},
        {500, "b", std::nullopt},
        {999, "a", std::nullopt},
        {1000, "a", 3},
        {1001, "a", std::nullopt},
        {5000, "b", 1},
        {5000, "a", 1},
        {5001, "c", 0},
    };
    WarningPacer pacer(1000ms, 16);
    const WarningPacer::Clock::time_point start{};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.atMs);
        EXPECT_EQ(pacer.take(s.source, start + std::chrono::milliseconds(s.atMs)), s.expected);
    }
}

TEST(WarningPacer, SourcesBeyondTheBoundShareOneEntry) {
    WarningPacer pacer(1000ms, 2);
    const WarningPacer::Clock::time_point t{};
    EXPECT_EQ(pacer.take("a", t), 0);
    EXPECT_EQ(pacer.take("b", t), 0);
    // A flood from ever new addresses: one line for all of them within the interval.
    EXPECT_EQ(pacer.take("c", t), 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(pacer.take(QString("x%1").arg(i), t + 1ms), std::nullopt);
    // Once the first ones are quiet for an interval, new sources get their own entries again.
    EXPECT_EQ(pacer.take("d", t + 1000ms), 0);
    EXPECT_EQ(pacer.take("d", t + 1001ms), std::nullopt);
}

} // namespace
