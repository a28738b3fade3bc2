#include "app/Config.h"

#include "support/Sandbox.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { box.use(); }
    QString iniText() const {
        QFile f(box.home() + "/.Corvane/config.ini");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    Sandbox box;
};
} // namespace

TEST_F(ConfigTest, FirstLoadWritesOnlyTheIdentifierAndCreatesFolders) {
    config.init();
    EXPECT_EQ(config.configDir, box.home() + "/.Corvane");
    EXPECT_EQ(config.filePath, box.home() + "/Corvane/");
    EXPECT_EQ(config.userName, "home");
    EXPECT_TRUE(QDir(box.home() + "/Corvane/.cache").exists());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(config.uniqueUUid).hasMatch());
    const QStringList lines = iniText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << iniText().toStdString();
    EXPECT_EQ(lines[0], "[General]");
    EXPECT_EQ(lines[1], "uniqueUUid=" + config.uniqueUUid);
    EXPECT_EQ(config.tcpPort, 5856);
    EXPECT_EQ(config.udpPort, 4573);
    EXPECT_TRUE(config.accept_recv_files);
    EXPECT_FALSE(config.enc_data);
}

TEST_F(ConfigTest, IdentifierSurvivesReload) {
    config.init();
    const QString first = config.uniqueUUid;
    config.init();
    EXPECT_EQ(config.uniqueUUid, first);
}

TEST_F(ConfigTest, StoredValuesOverrideDefaultsAndBadTypesReadAsZero) {
    QDir().mkpath(box.home() + "/.Corvane");
    QFile f(box.home() + "/.Corvane/config.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\ntcpPort=abc\nudpPort=4000\nenc_data=true\nfilePath=" +
            box.path("recv/").toUtf8() + "\nuserName=PC-1\n");
    f.close();
    config.init();
    EXPECT_EQ(config.tcpPort, 0);
    EXPECT_EQ(config.udpPort, 4000);
    EXPECT_TRUE(config.enc_data);
    EXPECT_EQ(config.userName, "PC-1");
    EXPECT_TRUE(QDir(box.path("recv/.cache")).exists());
}

// Fresh installations must share one chat key, or they could not read each other's texts.
TEST_F(ConfigTest, DefaultChatKeyIsTheBuiltInOneAndNotStoredUntilChanged) {
    config.init();
    const QString fromDefault = config.messageKey;
    EXPECT_GE(fromDefault.toUtf8().size(), 32);
    EXPECT_LT(fromDefault.toUtf8().size(), 48);
    EXPECT_FALSE(iniText().contains("messageKey"));
}

TEST_F(ConfigTest, MessageKeyIsStoredEncryptedAndReadsBack) {
    config.init();
    const QString key = QString::fromUtf8("群组密钥-ключ-0123456789abcdef-long-enough");
    config.saveMessageKey(key);
    config.settings->sync();
    const QRegularExpression line("^messageKey=([0-9a-f]+)$", QRegularExpression::MultilineOption);
    const auto m = line.match(iniText());
    ASSERT_TRUE(m.hasMatch()) << iniText().toStdString();
    EXPECT_EQ(m.captured(1).size() % 32, 0);
    EXPECT_FALSE(iniText().contains(key));
    config.init();
    EXPECT_EQ(config.messageKey, key);
}

TEST_F(ConfigTest, UnknownThemeChangesNothing) {
    config.init();
    const QString before = config.styleSheet;
    config.setTheme("no-such-theme");
    EXPECT_EQ(config.styleSheet, before);
}
