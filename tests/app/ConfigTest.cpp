/*
 * Checks how the process-wide `config` is read from and written to config.ini, what it makes of
 * values and receive folders that do not fit, how the disk reserve follows from it, and how its
 * state is put back between tests. The loading tests share one path: a Sandbox supplies the home
 * folder, writeText() lays an ini file there, init() reads it into the fields, and the fields are
 * compared. All tests work on the same `config` object, so ConfigGuard and ConfigRestorer undo
 * what a test changed. QSettings delays its writing, so tests sync the store after a save before
 * they read the file.
 */
#include "base/Config.h"

#include "BuildSettings.h"
#include "base/DiskReserve.h"
#include "crypto/mUtils.h"
#include "support/ConfigGuard.h"
#include "support/Sandbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <set>

namespace {
// GoogleTest builds a new fixture object for each test, so every test starts with its own sandbox
// and its own guard. The guard is constructed before SetUp() runs, and so records `config` before
// init() has touched it.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { box.use(); }
    QString iniText() const { return readText(box.home() + "/.Corvane/config.ini"); }
    // A file that cannot be opened gives the same empty text as an empty file, so a check that
    // something is absent from the text holds for both.
    static QString readText(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Creates the parent folders first and replaces what the file held. ASSERT_TRUE needs a
    // function that returns void, and when it fails it leaves only this helper: the calling test
    // is marked failed but runs on.
    static void writeText(const QString& path, const QString& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    Sandbox box;
    ConfigGuard saved; // ends before the sandbox, so the store it closes can still be written
};

// One key as a person would write it in config.ini, none of them at its default.
struct HandWritten {
    const char* key;
    // What stands after "=" in the file. It differs from `field` where the file has its own
    // notation, as with messageKey, which is encrypted there and clear in `config`.
    QString text;
    QVariant field;
    // Returns a QVariant so that one loop can compare bool, int and string fields; the lambdas in
    // the table capture nothing, which lets them convert to this plain function pointer.
    QVariant (*of)(const Config&);
};

// Needs one row for each entry of Config::keys(); HandWrittenCasesCoverEveryPersistedKey fails
// when a persisted key is added or renamed without a change here.
std::vector<HandWritten> everyKey(const QString& receiveFolder) {
    const QString chatKey = QString::fromUtf8("手写的密钥-hand-written-chat-key-0123");
    // The save test compares the line save() writes with this one, so it relies on the same key
    // and text encrypting to the same characters each time.
    const QString storedChatKey = QString::fromLatin1(
        mUtils::encMessage(chatKey, QString::fromUtf8(BuildSettings::storageKey)));
    return {
        {"filePath", receiveFolder, receiveFolder,
         [](const Config& c) -> QVariant { return c.filePath.get(); }},
        {"userName", "PC-7", "PC-7", [](const Config& c) -> QVariant { return c.userName.get(); }},
        {"uniqueUUid", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef",
         [](const Config& c) -> QVariant { return c.uniqueUUid.get(); }},
        {"messageKey", storedChatKey, chatKey,
         [](const Config& c) -> QVariant { return c.messageKey.get(); }},
        {"tcpPort", "6001", 6001, [](const Config& c) -> QVariant { return c.tcpPort.get(); }},
        {"udpPort", "4001", 4001, [](const Config& c) -> QVariant { return c.udpPort.get(); }},
        {"receive_mute", "true", true,
         [](const Config& c) -> QVariant { return c.receive_mute.get(); }},
        {"enc_data", "true", true, [](const Config& c) -> QVariant { return c.enc_data.get(); }},
        {"contextMenu", "false", false,
         [](const Config& c) -> QVariant { return c.contextMenu.get(); }},
        {"web_service", "false", false,
         [](const Config& c) -> QVariant { return c.web_service.get(); }},
        {"open_web_service", "true", true,
         [](const Config& c) -> QVariant { return c.open_web_service.get(); }},
        {"accept_recv_files", "false", false,
         [](const Config& c) -> QVariant { return c.accept_recv_files.get(); }},
        {"allow_background_running", "true", true,
         [](const Config& c) -> QVariant { return c.allow_background_running.get(); }},
        {"theme", "dark", "dark", [](const Config& c) -> QVariant { return c.theme.get(); }},
        {"update_server", "http://updates.example:8080", "http://updates.example:8080",
         [](const Config& c) -> QVariant { return c.update_server.get(); }},
        {"disk_reserve_mb", "2048", 2048,
         [](const Config& c) -> QVariant { return c.diskReserveMb.get(); }},
    };
}

// QSettings keeps keys that belong to no group under [General], so a hand-written file needs that
// header. A row with key tcpPort and text 6001 becomes the line "tcpPort=6001".
QString iniOf(const std::vector<HandWritten>& keys) {
    QString text = "[General]\n";
    for (const HandWritten& k : keys)
        text += QString::fromLatin1(k.key) + "=" + k.text + "\n";
    return text;
}

// Makes two ini files comparable whatever the order of their keys and however many blank lines
// they hold. Repeated lines are kept, so a key written twice still shows as a difference.
QStringList sortedLines(const QString& text) {
    QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// A value of every persisted field's type that differs from the one it holds.
QVariant changed(const QVariant& v) {
    // true becomes false, 5856 becomes 5857 and "home" becomes "home-changed". Every other type is
    // treated as text, so a persisted field that cannot take text needs a case of its own.
    switch (v.typeId()) {
    case QMetaType::Bool:
        return !v.toBool();
    case QMetaType::Int:
        return v.toInt() + 1;
    default:
        return v.toString() + "-changed";
    }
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
    // Stops here on a mismatch, because the lines below index the list. Two lines mean the section
    // header and one key: defaults such as the ports stay out of the file.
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
    // The second load has to find the identifier the first one stored; if it had not been written,
    // another one would be made here.
    config.init();
    EXPECT_EQ(config.uniqueUUid, first);
}

TEST_F(ConfigTest, StoredValuesOverrideDefaults) {
    writeText(box.home() + "/.Corvane/config.ini",
              "[General]\ntcpPort=6001\nudpPort=4000\nenc_data=true\nfilePath=" +
                  box.path("recv/") + "\nuserName=PC-1\n");
    config.init();
    EXPECT_EQ(config.tcpPort, 6001);
    EXPECT_EQ(config.udpPort, 4000);
    EXPECT_TRUE(config.enc_data);
    EXPECT_EQ(config.userName, "PC-1");
    EXPECT_TRUE(QDir(box.path("recv/.cache")).exists());
    EXPECT_TRUE(config.unreadable.empty());
    EXPECT_EQ(config.receiveFolderState, Config::FolderState::Usable);
}

// A value that is not of its key's type takes the key's default and is named, the file left
// as it was; a fit value beside it is read as ever.
TEST_F(ConfigTest, UnreadableValuesFallBackToTheirDefaultsAndAreNamed) {
    struct Case {
        const char* line;
        // The key, the text found in the file and the default used instead, also as text.
        Config::Unreadable named;
        QVariant (*of)(const Config&);
        QVariant expected;
    };
    const auto tcp = [](const Config& c) -> QVariant { return c.tcpPort.get(); };
    const auto udp = [](const Config& c) -> QVariant { return c.udpPort.get(); };
    const auto enc = [](const Config& c) -> QVariant { return c.enc_data.get(); };
    const auto menu = [](const Config& c) -> QVariant { return c.contextMenu.get(); };
    const auto accept = [](const Config& c) -> QVariant { return c.accept_recv_files.get(); };
    const auto reserve = [](const Config& c) -> QVariant { return c.diskReserveMb.get(); };
    // The rows probe the edges of each type: 70000 lies above the highest port, 65535, and 0 is
    // refused too; "80x" must not pass as 80; a reserve is a whole number not below -1. QSettings
    // reads an unquoted comma as a list, so "true, false" arrives as two values and has to be
    // named as the one text it was.
    const Case cases[] = {
        {"tcpPort=abc", {"tcpPort", "abc", "5856"}, tcp, 5856},
        {"tcpPort=70000", {"tcpPort", "70000", "5856"}, tcp, 5856},
        {"tcpPort=0", {"tcpPort", "0", "5856"}, tcp, 5856},
        {"tcpPort=", {"tcpPort", "", "5856"}, tcp, 5856},
        {"tcpPort=80x", {"tcpPort", "80x", "5856"}, tcp, 5856},
        {"udpPort=-4573", {"udpPort", "-4573", "4573"}, udp, 4573},
        {"enc_data=maybe", {"enc_data", "maybe", "false"}, enc, false},
        {"contextMenu=no", {"contextMenu", "no", "true"}, menu, true},
        {"accept_recv_files=2", {"accept_recv_files", "2", "true"}, accept, true},
        {"accept_recv_files=true, false",
         {"accept_recv_files", "true, false", "true"},
         accept,
         true},
        {"disk_reserve_mb=-2", {"disk_reserve_mb", "-2", "-1"}, reserve, -1},
        {"disk_reserve_mb=lots", {"disk_reserve_mb", "lots", "-1"}, reserve, -1},
        {"disk_reserve_mb=1.5", {"disk_reserve_mb", "1.5", "-1"}, reserve, -1},
    };
    const QString file = box.home() + "/.Corvane/config.ini";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        // The two lines in front are valid and show that one bad value does not spoil its
        // neighbours; TRUE also checks that case does not matter.
        const QString text =
            "[General]\nudpPort=4001\nreceive_mute=TRUE\n" + QString::fromUtf8(k.line) + "\n";
        writeText(file, text);
        config.init();
        EXPECT_EQ(k.of(config), k.expected);
        EXPECT_EQ(config.unreadable, std::vector<Config::Unreadable>{k.named});
        // In the udpPort case the file holds that key twice, 4001 and then -4573. The later line
        // is the one that counts, so the field ends at the default 4573 and not at 4001.
        if (k.named.key != "udpPort") {
            EXPECT_EQ(config.udpPort, 4001);
        }
        EXPECT_TRUE(config.receive_mute);
        config.settings.reset(); // written out, should it have anything to write
        // The line breaks on both sides make this a match of the whole line, so neither the
        // default nor a shortened value may have replaced it.
        EXPECT_TRUE(readText(file).contains("\n" + QString::fromUtf8(k.line) + "\n"))
            << "the file keeps what it had";
    }
    // Fit values again: nothing is named any more.
    writeText(file, "[General]\ntcpPort=65535\nenc_data=1\ncontextMenu=False\n");
    config.init();
    // init() starts the list afresh: the entry named by the last case above is gone.
    EXPECT_TRUE(config.unreadable.empty());
    EXPECT_EQ(config.tcpPort, 65535);
    EXPECT_TRUE(config.enc_data);
    EXPECT_FALSE(config.contextMenu);
}

// The free space writes leave: automatic unless the file says otherwise, none, or MiB.
TEST_F(ConfigTest, TheDiskReserveIsAutomaticNoneOrMebibytes) {
    constexpr qint64 GiB = qint64(1) << 30;
    // 5 % of 10 GiB is 0.5 GiB, so the minimum of 1 GiB applies; 5 % of 2000 GiB is 100 GiB, which
    // is not capped. A fixed reserve is shifted by 20 bits from MiB to bytes, in 64 bits because
    // the largest int would overflow otherwise. It is not limited to the volume either, as the
    // last row shows with a volume of 1 GiB.
    const struct {
        const char* line; // nullptr: the key is not in the file
        int field;
        qint64 volume;
        qint64 reserve;
    } cases[] = {
        {nullptr, -1, 10 * GiB, GiB},      // automatic: at least 1 GiB
        {nullptr, -1, 100 * GiB, 5 * GiB}, // automatic: 5 % of a larger volume
        {"disk_reserve_mb=-1", -1, 2000 * GiB, 100 * GiB},
        {"disk_reserve_mb=0", 0, 100 * GiB, 0}, // no reserve at all
        {"disk_reserve_mb=512", 512, 100 * GiB, qint64(512) << 20},
        {"disk_reserve_mb= 64 ", 64, 100 * GiB, qint64(64) << 20},
        {"disk_reserve_mb=2147483647", 2147483647, GiB, qint64(2147483647) << 20},
    };
    const QString file = box.home() + "/.Corvane/config.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "absent");
        // Without a line the key is missing altogether, which is not the same as a key with an
        // empty value: "tcpPort=" counts as unreadable in the test above.
        writeText(file, "[General]\n" + QString::fromUtf8(c.line ? c.line : "") + "\n");
        config.init();
        EXPECT_TRUE(config.unreadable.empty());
        EXPECT_EQ(config.diskReserveMb, c.field);
        EXPECT_EQ(DiskReserve::reserveBytes(config.diskReserveMb, c.volume), c.reserve);
    }
}

// Measured on the folder's real volume: a write fits while it leaves the reserve free.
TEST_F(ConfigTest, MayWriteLeavesTheReserveFree) {
    const QString folder = box.path("recv");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Set directly, without init(): mayWrite() is given no reserve and takes it from `config`.
    config.diskReserveMb = 0;
    EXPECT_TRUE(DiskReserve::mayWrite(folder, 1));
    EXPECT_TRUE(DiskReserve::mayWrite(folder + "/not/made/yet", 1)) << "its parent's volume";
    // 2^62 bytes are 4 EiB, beyond what a volume has free yet still well within qint64.
    const DiskReserve::Room tooMuch = DiskReserve::mayWrite(folder, qint64(1) << 62);
    EXPECT_FALSE(tooMuch);
    EXPECT_TRUE(tooMuch.why.contains(folder)) << tooMuch.why.toStdString();
    EXPECT_FALSE(DiskReserve::mayWrite(folder, -1));
    config.diskReserveMb = 2147483647; // 2 PiB: more than any test machine has free
    // Even a write of no bytes is refused while the free space is already below the reserve.
    EXPECT_FALSE(DiskReserve::mayWrite(folder, 0));
}

// Every incoming file goes to the receive folder: one that cannot take files is found out
// at start-up.
TEST_F(ConfigTest, ReceiveFolderThatCannotTakeFilesIsFound) {
    ASSERT_TRUE(QDir().mkpath(box.path("taken")));
    writeText(box.path("taken/file.txt"), "a file, not a folder");
    struct Case {
        const char* what;
        QString filePath;
        Config::FolderState expected;
    };
    // With "file.txt/" the path leads to the file itself, whereas "file.txt/sub/" asks for a
    // folder that cannot be created under a file, hence the two different states. "fresh/recv/"
    // does not exist yet either, but init() can create it.
    const Case cases[] = {
        {"empty", "", Config::FolderState::Unset},
        {"blank", "  ", Config::FolderState::Unset},
        {"naming a file", box.path("taken/file.txt/"), Config::FolderState::NotAFolder},
        {"below a file", box.path("taken/file.txt/sub/"), Config::FolderState::NotWritable},
        {"a new folder", box.path("fresh/recv/"), Config::FolderState::Usable},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        writeText(box.home() + "/.Corvane/config.ini", "[General]\nfilePath=" + k.filePath + "\n");
        config.init();
        EXPECT_EQ(config.receiveFolderState, k.expected);
        EXPECT_EQ(config.filePath.get().trimmed(), k.filePath.trimmed()); // the store trims
        if (!k.filePath.trimmed().isEmpty()) { // no folder at all: nothing to look into
            EXPECT_EQ(QFileInfo::exists(k.filePath + "/.cache"),
                      k.expected == Config::FolderState::Usable);
        }
    }
    // The failed attempts to use the file as a folder must not have altered it.
    EXPECT_EQ(readText(box.path("taken/file.txt")), "a file, not a folder");
}

// Fresh installations must share one chat key, or they could not read each other's texts.
TEST_F(ConfigTest, DefaultChatKeyIsTheBuiltInOneAndNotStoredUntilChanged) {
    config.init();
    const QString fromDefault = config.messageKey;
    // Counted in UTF-8 bytes, not characters; the two differ as soon as a key has letters outside
    // ASCII.
    EXPECT_GE(fromDefault.toUtf8().size(), 32);
    EXPECT_LT(fromDefault.toUtf8().size(), 48);
    EXPECT_FALSE(iniText().contains("messageKey"));
}

TEST_F(ConfigTest, MessageKeyIsStoredEncryptedAndReadsBack) {
    config.init();
    const QString key = QString::fromUtf8("群组密钥-ключ-0123456789abcdef-long-enough");
    config.saveMessageKey(key);
    // iniText() reads the file itself, past QSettings, so the pending change has to be on disk
    // first.
    config.settings->sync();
    // The multiline option lets ^ and $ match at each line of the file instead of only at the ends
    // of the whole text.
    const QRegularExpression line("^messageKey=([0-9a-f]+)$", QRegularExpression::MultilineOption);
    const auto m = line.match(iniText());
    ASSERT_TRUE(m.hasMatch()) << iniText().toStdString();
    // 32 hex digits are 16 bytes, so the stored value is a whole number of 16-byte blocks.
    EXPECT_EQ(m.captured(1).size() % 32, 0);
    EXPECT_FALSE(iniText().contains(key));
    config.init();
    EXPECT_EQ(config.messageKey, key);
}

TEST_F(ConfigTest, HandWrittenCasesCoverEveryPersistedKey) {
    // Comparing the sets catches both a persisted key without a row and a row whose key is no
    // longer persisted.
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

    // Saving goes to a second, empty home, so a key that save() leaves out is missing there
    // instead of being covered by the hand-written line.
    Sandbox other;
    const QString otherFile = other.home() + "/.Corvane/config.ini";
    // Only the store is exchanged; the fields keep what init() read from the first file, and that
    // is what save() writes.
    config.settings = std::make_unique<QSettings>(otherFile, QSettings::IniFormat);
    config.save();
    config.settings->sync();
    // The whole file is compared, so a key too many fails as well as one missing or written
    // differently.
    EXPECT_EQ(sortedLines(readText(otherFile)), sortedLines(iniOf(keys)));

    // init() finds its file through the sandbox in use, so this makes it read the file just saved.
    other.use();
    config.init();
    for (const HandWritten& k : keys)
        EXPECT_EQ(k.of(config), k.field) << k.key;
    box.use();
}

TEST_F(ConfigTest, SavingOneFieldWritesOnlyItsKey) {
    config.init();
    // Assigning a field does not write it; the save() call below does.
    config.web_service = false;
    config.save(&Config::web_service);
    config.save(&Config::configDir); // not persisted
    config.settings->sync();
    // The identifier is there because init() stored it. "[" sorts before the lower-case letters,
    // so the header comes first.
    EXPECT_EQ(sortedLines(iniText()),
              QStringList({"[General]", "uniqueUUid=" + config.uniqueUUid, "web_service=false"}));
}

TEST_F(ConfigTest, GuardPutsBackEveryFieldAndTheStore) {
    config.init();
    const QString storeFile = config.settings->fileName();
    std::vector<QVariant> before;
    for (const Config::Key& k : Config::keys())
        before.push_back(k.get(config));
    const QString dir = config.configDir;
    {
        ConfigGuard guard;
        for (const Config::Key& k : Config::keys())
            k.set(config, changed(k.get(config)));
        // configDir is not among Config::keys(), so the loops do not cover it and it is changed
        // and checked separately.
        config.configDir = config.configDir.get() + "-changed";
        // With the store closed as well, the guard has to open it again and not merely leave it
        // alone.
        config.settings.reset();
        // Makes sure each field really differs now; a setter without effect would otherwise let
        // the checks after the guard pass for nothing.
        for (size_t i = 0; i < Config::keys().size(); ++i)
            ASSERT_NE(Config::keys()[i].get(config), before[i]) << Config::keys()[i].name;
    }
    for (size_t i = 0; i < Config::keys().size(); ++i)
        EXPECT_EQ(Config::keys()[i].get(config), before[i]) << Config::keys()[i].name;
    EXPECT_EQ(config.configDir, dir);
    // The pointer is used on the next line, so a missing store has to end the test here.
    ASSERT_TRUE(config.settings);
    EXPECT_EQ(config.settings->fileName(), storeFile);
}

TEST_F(ConfigTest, GuardClosesAStoreOpenedAfterIt) {
    ASSERT_FALSE(config.settings) << "no test before this one may leave a store open";
    {
        // The reverse of the test above: no store is open when this guard begins, so the one
        // init() opens has to be closed when it ends.
        ConfigGuard guard;
        config.init();
    }
    EXPECT_FALSE(config.settings);
}

// What a suite's set-up changes lasts for its tests; what a test changes lasts for it alone.
TEST(ConfigRestorer, UndoesATestsChangesAtItsEndAndTheSuitesAtTheSuitesEnd) {
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    const ::testing::TestSuite& suite = *::testing::UnitTest::GetInstance()->current_test_suite();
    const int port = config.tcpPort;
    const QString name = config.userName;
    // The listener calls are made by hand here, in the order GoogleTest makes them. With a port of
    // 5856 the suite's set-up makes it 5857 and the test 5858; the end of the test brings back
    // 5857 and the end of the suite 5856.
    ConfigRestorer restorer;
    restorer.OnTestSuiteStart(suite);
    config.tcpPort = port + 1;
    restorer.OnTestStart(test);
    config.userName = name + "-changed";
    config.tcpPort = port + 2;
    restorer.OnTestEnd(test);
    EXPECT_EQ(config.userName, name);
    EXPECT_EQ(config.tcpPort, port + 1);
    restorer.OnTestSuiteEnd(suite);
    EXPECT_EQ(config.tcpPort, port);
}

// The two cases below only run inside the child of the test after them, in this order, however
// the suite itself is ordered: the first leaves a change without a guard of its own, the second
// finds it undone by the restorer that TestMain installs.
TEST(ConfigLeftOver, DISABLED_FirstChangesAFieldWithoutAGuard) {
    config.userName = "left over by an earlier test";
    EXPECT_EQ(config.userName, "left over by an earlier test");
}

TEST(ConfigLeftOver, DISABLED_SecondFindsItUndone) {
    // This also holds when the test runs alone, so it proves something only after the one above
    // has run in the same process.
    EXPECT_NE(config.userName, "left over by an earlier test");
}

TEST(ConfigLeftOver, AChangeNoTestUndidIsUndoneBeforeTheNextTest) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A shuffled child could run the second case before the first, when there is no change to undo
    // yet.
    env.remove("GTEST_SHUFFLE");
    env.remove("GTEST_FILTER");
    child.setProcessEnvironment(env);
    // Starts this same test program again. Disabled tests run only with the first option, and the
    // filter leaves this test out, so the child does not start a child of its own.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests",
                 "--gtest_filter=ConfigLeftOver.DISABLED_First*:ConfigLeftOver.DISABLED_Second*"});
    // False when the child could not be started or is still running after 60 seconds.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // An exit code of 0 can also come from a run in which no test matched the filter, so the count
    // shows that both cases really ran.
    EXPECT_TRUE(out.contains("[  PASSED  ] 2 tests.")) << out.toStdString();
}
