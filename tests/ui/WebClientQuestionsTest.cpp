// The line of browser questions on its own, with a clock the test moves.
#include "ui/WebClientQuestions.h"

#include <gtest/gtest.h>

namespace {

using Offer = WebClientQuestions::Offer;
using namespace std::chrono_literals;
const WebClientQuestions::Clock::time_point t0{};

TEST(WebClientQuestions, OneOpenTheLineBehindItThenRefusals) {
    WebClientQuestions q;
    EXPECT_EQ(q.offer("10.0.0.1", "a", t0), Offer::AskNow);
    EXPECT_EQ(q.offer("10.0.0.1", "a2", t0), Offer::Pending);
    for (std::size_t i = 0; i < WebClientQuestions::maxWaiting; ++i)
        EXPECT_EQ(q.offer(QString("10.0.1.%1").arg(i), "w", t0), Offer::Waiting) << i;
    EXPECT_EQ(q.offer("10.0.2.1", "late", t0), Offer::Refused);
    EXPECT_EQ(q.offer("10.0.1.3", "w3", t0), Offer::Pending); // waiting ones keep their place

    const WebClientQuestions::Question first = q.answer(true, t0);
    EXPECT_EQ(first.ip, "10.0.0.1");
    EXPECT_EQ(first.token, "a"); // the token the question was raised for, never a later one
    ASSERT_TRUE(q.current());
    EXPECT_EQ(q.current()->ip, "10.0.1.0");
    EXPECT_EQ(q.offer("10.0.2.1", "room", t0), Offer::Waiting); // a place came free
    for (std::size_t i = 0; i < WebClientQuestions::maxWaiting; ++i)
        q.answer(true, t0);
    EXPECT_EQ(q.current()->ip, "10.0.2.1");
    EXPECT_EQ(q.answer(true, t0).token, "room");
    EXPECT_FALSE(q.current());
    EXPECT_EQ(q.offer("10.0.1.3", "again", t0), Offer::AskNow); // answered: asked afresh
}

TEST(WebClientQuestions, ARefusedAddressRestsForAMinute) {
    WebClientQuestions q;
    ASSERT_EQ(q.offer("10.0.0.9", "a", t0), Offer::AskNow);
    q.answer(false, t0);
    EXPECT_EQ(q.offer("10.0.0.9", "b", t0 + 59s), Offer::Refused);
    EXPECT_EQ(q.offer("10.0.0.8", "c", t0 + 59s), Offer::AskNow); // others are asked
    q.answer(true, t0 + 59s);
    EXPECT_EQ(q.offer("10.0.0.9", "d", t0 + 60s), Offer::AskNow);
}

// A host that takes a new address for every question is refused too, once the user has said no
// a few times in a row; everyone may ask again after the quiet.
TEST(WebClientQuestions, RefusalsInARowQuietEveryQuestion) {
    WebClientQuestions q;
    int n = 0;
    const auto ask = [&](WebClientQuestions::Clock::time_point when) {
        return q.offer(QString("10.0.3.%1").arg(++n), "t", when);
    };
    for (int i = 0; i < WebClientQuestions::refusalsBeforeQuiet; ++i) {
        ASSERT_EQ(ask(t0 + std::chrono::seconds(i)), Offer::AskNow) << i;
        q.answer(false, t0 + std::chrono::seconds(i));
    }
    EXPECT_EQ(ask(t0 + 10s), Offer::Refused);
    EXPECT_EQ(ask(t0 + 2s + WebClientQuestions::quietFor - 1s), Offer::Refused);
    EXPECT_EQ(ask(t0 + 2s + WebClientQuestions::quietFor), Offer::AskNow);
}

// Refusals far apart never quiet anything.
TEST(WebClientQuestions, RefusalsFarApartAskOnAsEver) {
    WebClientQuestions q;
    for (int i = 0; i < 10; ++i) {
        const auto when = t0 + std::chrono::seconds(61 * i);
        ASSERT_EQ(q.offer(QString("10.0.4.%1").arg(i), "t", when), Offer::AskNow) << i;
        q.answer(false, when);
    }
}

} // namespace
