#include "app/Config.h"

#include "BuildSettings.h"
#include "crypto/mUtils.h"
#include "support/Sandbox.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <set>

namespace {
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { box.use(); }
    QString iniText() const { return readText(box.home() + "/.Corvane/config.ini"); }
    static QString readText(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static void writeText(const QString& path, const QString& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    Sandbox box;
};

// One key as a person would write it in config.ini, none of them at its default.
struct HandWritten {
    const char* key;
    QString text;
    QVariant field;
    QVariant (*of)(const Config&);
};

std::vector<HandWritten> everyKey(const QString& receiveFolder) {
    const QString chatKey = QString::fromUtf8("手写的密钥-hand-written-chat-key-0123");
    const QString storedChatKey = QString::fromLatin1(
        mUtils::encMessage(chatKey, QString::fromUtf8(BuildSettings::storageKey)));
    return {
        {"filePath", receiveFolder, receiveFolder,
         [](const Config& c) -> QVariant { return c.filePath; }},
        {"userName", "PC-7", "PC-7", [](const Config& c) -> QVariant { return c.userName; }},
        {"uniqueUUid", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef",
         [](const Config& c) -> QVariant { return c.uniqueUUid; }},
        {"messageKey", storedChatKey, chatKey,
         [](const Config& c) -> QVariant { return c.messageKey; }},
        {"tcpPort", "6001", 6001, [](const Config& c) -> QVariant { return c.tcpPort; }},
        {"udpPort", "4001", 4001, [](const Config& c) -> QVariant { return c.udpPort; }},
        {"receive_mute", "true", true, [](const Config& c) -> QVariant { return c.receive_mute; }},
        {"enc_data", "true", true, [](const Config& c) -> QVariant { return c.enc_data; }},
        {"contextMenu", "false", false, [](const Config& c) -> QVariant { return c.contextMenu; }},
        {"web_service", "false", false, [](const Config& c) -> QVariant { return c.web_service; }},
        {"open_web_service", "true", true,
         [](const Config& c) -> QVariant { return c.open_web_service; }},
        {"accept_recv_files", "false", false,
         [](const Config& c) -> QVariant { return c.accept_recv_files; }},
        {"allow_background_running", "true", true,
         [](const Config& c) -> QVariant { return c.allow_background_running; }},
        {"theme", "dark", "dark", [](const Config& c) -> QVariant { return c.theme; }},
    };
}

QString iniOf(const std::vector<HandWritten>& keys) {
    QString text = "[General]\n";
    for (const HandWritten& k : keys)
        text += QString::fromLatin1(k.key) + "=" + k.text + "\n";
    return text;
}

QStringList sortedLines(const QString& text) {
    QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}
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

TEST_F(ConfigTest, HandWrittenCasesCoverEveryPersistedKey) {
    std::set<std::string> table, cases;
    for (const Config::Key& k : Config::keys())
        table.insert(k.name);
    for (const HandWritten& k : everyKey(box.path("recv/")))
        cases.insert(k.key);
    EXPECT_EQ(cases, table);
}

TEST_F(ConfigTest, ReadsEveryKeyOfAHandWrittenFile) {
    const auto keys = everyKey(box.path("recv/"));
    writeText(box.home() + "/.Corvane/config.ini", iniOf(keys));
    config.init();
    for (const HandWritten& k : keys)
        EXPECT_EQ(k.of(config), k.field) << k.key;
    EXPECT_TRUE(QDir(box.path("recv/.cache")).exists());
}

// save() must write what a person (or an older build) would have written, key for key.
TEST_F(ConfigTest, SaveWritesEveryKeyInTheFileNotationAndInitReadsItBack) {
    const auto keys = everyKey(box.path("recv/"));
    writeText(box.home() + "/.Corvane/config.ini", iniOf(keys));
    config.init();

    Sandbox other;
    const QString otherFile = other.home() + "/.Corvane/config.ini";
    config.settings = std::make_unique<QSettings>(otherFile, QSettings::IniFormat);
    config.save();
    config.settings->sync();
    EXPECT_EQ(sortedLines(readText(otherFile)), sortedLines(iniOf(keys)));

    other.use();
    config.init();
    for (const HandWritten& k : keys)
        EXPECT_EQ(k.of(config), k.field) << k.key;
    box.use();
}

TEST_F(ConfigTest, SavingOneFieldWritesOnlyItsKey) {
    config.init();
    config.web_service = false;
    config.save(&Config::web_service);
    config.save(&Config::configDir); // not persisted
    config.settings->sync();
    EXPECT_EQ(sortedLines(iniText()),
              QStringList({"[General]", "uniqueUUid=" + config.uniqueUUid, "web_service=false"}));
}
