// The one budget of the offers being read: bytes taken and given back, the places of each
// address, and what a claim gives back when it goes.
#include "transfer/stream/OfferBudget.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

TEST(OfferBudget, TakesWhatIsLeftAndRefusesMoreWithoutTakingAnything) {
    OfferBudget budget(1000, 4);
    std::optional<OfferBudget::Claim> a = budget.open("10.0.0.1");
    std::optional<OfferBudget::Claim> b = budget.open("10.0.0.2");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->take(600));
    EXPECT_FALSE(b->take(401)); // the budget is shared by every address
    EXPECT_EQ(b->held(), 0);
    EXPECT_TRUE(b->take(400));
    EXPECT_FALSE(a->take(1));
    EXPECT_FALSE(a->take(-5));
    EXPECT_EQ(budget.inUse(), 1000);
    a->giveBack(250);
    EXPECT_EQ(a->held(), 350);
    a->giveBack(10'000); // never more than it holds
    EXPECT_EQ(a->held(), 0);
    EXPECT_EQ(budget.inUse(), 400);
    EXPECT_TRUE(a->take(600));
}

TEST(OfferBudget, AClaimGivesEverythingBackWhenItGoesAndOnlyOnceWhenMoved) {
    OfferBudget budget(1000, 1);
    {
        std::optional<OfferBudget::Claim> a = budget.open("10.0.0.1");
        ASSERT_TRUE(a && a->take(700));
        OfferBudget::Claim moved = std::move(*a);
        a.reset();
        EXPECT_EQ(budget.inUse(), 700);
        EXPECT_EQ(moved.held(), 700);
        EXPECT_EQ(budget.beingRead("10.0.0.1"), 1);
        OfferBudget::Claim other;
        other = std::move(moved);
        EXPECT_EQ(budget.inUse(), 700);
    }
    EXPECT_EQ(budget.inUse(), 0);
    EXPECT_EQ(budget.beingRead("10.0.0.1"), 0);
    EXPECT_FALSE(OfferBudget::Claim().take(1)); // a claim of no budget takes nothing
}

TEST(OfferBudget, AnAddressHasOnlySoManyOffersBeingReadAtOnce) {
    OfferBudget budget(1000, 2);
    std::optional<OfferBudget::Claim> first = budget.open("10.0.0.1");
    std::optional<OfferBudget::Claim> second = budget.open("10.0.0.1");
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(budget.open("10.0.0.1"));
    EXPECT_TRUE(budget.open("10.0.0.2")); // another address has places of its own
    // A read offer keeps its bytes but leaves its place to the next one.
    ASSERT_TRUE(first->take(100));
    first->endReading();
    first->endReading(); // only once
    EXPECT_EQ(budget.beingRead("10.0.0.1"), 1);
    std::optional<OfferBudget::Claim> third = budget.open("10.0.0.1");
    EXPECT_TRUE(third);
    EXPECT_FALSE(budget.open("10.0.0.1"));
    EXPECT_EQ(budget.inUse(), 100);
    second.reset();
    EXPECT_TRUE(budget.open("10.0.0.1"));
}

TEST(OfferBudget, ATextCountsTheRoomItHolds) {
    EXPECT_EQ(OfferBudget::textBytes(QString()), 0);
    const QString name(1000, QChar('n'));
    EXPECT_GE(OfferBudget::textBytes(name), 2 * 1000 + 16);
    EXPECT_LE(OfferBudget::textBytes(name), 2 * 1000 + 64);
    QString roomy;
    roomy.reserve(5000);
    EXPECT_GE(OfferBudget::textBytes(roomy), 2 * 5000);
}
