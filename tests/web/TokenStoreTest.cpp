// The browsers' token file: one that SQLite cannot read is moved aside as it was, a new one
// made, and the move handed over once.
#include "web/TokenDBUtil.h"

#include "base/Config.h"
#include "base/Utils.h"
#include "support/ConfigGuard.h"
#include "support/Files.h"
#include "support/RandomBytes.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

namespace {

class TokenStore : public ::testing::Test {
protected:
    void SetUp() override {
        box.use();
        config.init();
    }
    static QString tokenFile() { return config.configDir + "/token_list_new.db"; }

    Sandbox box;
    ConfigGuard saved;
    TokenDBUtil tokens;
};

TEST_F(TokenStore, UnreadableFileIsMovedAsideIntactAndSaidOnce) {
    const QByteArray garbage = randomBytes(6000, 21);
    ASSERT_TRUE(writeFile(tokenFile(), garbage));
    // A web request on a thread of its own comes first: the move it makes is still handed over.
    const QString token = Utils::getUUID();
    std::thread([this, &token] { EXPECT_TRUE(tokens.addToken(token, false, "")); }).join();
    EXPECT_EQ(tokens.queryToken(token, ""), token);

    const auto found = tokens.takeBrokenFile();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, tokenFile());
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(tokenFile()) +
                                   "\\.broken-\\d{8}-\\d{6}$")
                    .match(found->movedTo)
                    .hasMatch())
        << found->movedTo.toStdString();
    EXPECT_EQ(readFile(found->movedTo), garbage);
    EXPECT_FALSE(tokens.takeBrokenFile());
}

TEST_F(TokenStore, SoundFileIsKeptWithItsTokens) {
    const QString token = Utils::getUUID();
    ASSERT_TRUE(tokens.addToken(token, false, "10.0.0.7"));
    EXPECT_FALSE(tokens.takeBrokenFile());
    // Another thread opens the same file afresh and finds it sound.
    std::thread([this, &token] {
        EXPECT_EQ(tokens.queryToken(token, "10.0.0.7"), token);
        EXPECT_FALSE(tokens.takeBrokenFile());
    }).join();
    EXPECT_TRUE(QDir(config.configDir).entryList({"*.broken-*"}).isEmpty());
}

} // namespace
