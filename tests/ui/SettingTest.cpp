// The settings window offscreen: what it shows, what closing stores (and in which form), what it
// refuses, and what the main window does once settings were stored; the free-copy window.
#include "ui/Setting.h"

#include "base/Config.h"
#include "support/Files.h"
#include "support/NextModal.h"
#include "support/Sandbox.h"
#include "support/WindowParts.h"
#include "ui/CopyableTextDialog.h"
#include "ui/CorvaneWindow.h"
#include "ui/SettingsInput.h"
#include "widgets/Theme.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <optional>

namespace {

// The program's one home: the desktop tests of this program open the window there too.
const Sandbox& home() {
    // Every path the tests build starts from this one sandbox, so a file that one test leaves
    // there is still present for the next.
    return programHome();
}

// Fixture around the process-wide config. Each test starts with no config file and freshly
// initialised settings, then works on two views of the same data: the live fields of config and,
// through stored(), the file on disk. Tests that change a setting check both where it matters,
// since either could be updated without the other.
class SettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        home();
        // The file has to go before init() runs, or values stored by an earlier test would be
        // there to be loaded as this test's starting point.
        QFile::remove(iniPath());
        config.init();
        config.update_server = QString();
    }
    // Delivers what this test left in the event queue, so that it does not run in the middle of
    // the next one.
    void TearDown() override { QCoreApplication::sendPostedEvents(); }

    static QString iniPath() { return home().home() + "/.Corvane/config.ini"; }
    // The file as another reader sees it now.
    static QVariant stored(const char* key) {
        // A missing key comes back as an invalid QVariant, which is how tests tell "not written"
        // from "written as false". The keys are the file's own spelling, such as enc_data, and not
        // the object names of the check boxes.
        return QSettings(iniPath(), QSettings::IniFormat).value(key);
    }
    // Looks a widget up by object name and type among all descendants. A miss is recorded with
    // EXPECT because ASSERT cannot be used in a function that returns a value; callers use the
    // pointer at once, so the name must exist in the form.
    template <class W> static W* child(QWidget& in, const char* name) {
        W* w = in.findChild<W*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    static void type(QWidget& in, const char* box, const QString& text) {
        // Replaces the whole content in one step and sends no key events, so the box's handling of
        // keys plays no part here.
        child<QTextEdit>(in, box)->setPlainText(text);
    }
    // Closes the window; a message box it raises is answered with the button `answer` and
    // its text returned.
    static std::optional<QString> closeAnswering(Setting& setting, const QString& answer) {
        // Stays empty when no message box appears, so callers read a false result as "closed
        // without complaint".
        std::optional<QString> text;
        // The watch has to be in place before close(), because a message box raised there holds up
        // the call until someone answers it. It is declared after the text it writes to, so it is
        // destroyed first.
        const auto watch = onNextMessageBox([&](QMessageBox* box) {
            text = box->text();
            // The button is found by its visible label. If none matches, nothing is clicked, so
            // the answer must be spelled exactly as on the box.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer)
                    b->click();
        });
        setting.close();
        return text;
    }
};

// Runs the check on plain texts without a window. The result is a variant: the cleaned settings
// when all fields pass, otherwise the message for the user.
TEST(SettingsCheck, AcceptsFitValuesAndSaysWhatToFix) {
    const Sandbox& box = home();
    // A regular file cannot have children, so a folder below it cannot be created whatever rights
    // the test runs with. The "folder under a file" case relies on this.
    ASSERT_TRUE(writeFile(box.tmp() + "/plain-file", "x"));
    const QString good = box.tmp() + "/received";
    struct Case {
        const char* name;
        // The texts stand in the order name, key, folder, TCP port, UDP port, as the cases below
        // fill them.
        SettingsInput input;
        const char* problem; // a word of the message, or null when the values pass
    };
    // Each refused row has one unfit field, so the expected word shows that this very field was
    // blamed. Limits are tried just outside the range: a name of 65 characters against 64, and
    // ports 0 and 65536 against 1 to 65535. An empty key is accepted, as "blanks around" shows.
    const Case cases[] = {
        {"fit", {"PC-1", "key", good, "5856", "4573"}, nullptr},
        {"blanks around", {"  PC-1 \n", "", good + "/ ", " 6000 ", "4573"}, nullptr},
        {"empty name", {"", "k", good, "5856", "4573"}, "设备名"},
        {"blank name", {" \n\t ", "k", good, "5856", "4573"}, "设备名"},
        {"long name", {QString(65, 'n'), "k", good, "5856", "4573"}, "64"},
        {"empty folder", {"PC", "k", "  ", "5856", "4573"}, "文件储存路径"},
        {"relative folder", {"PC", "k", "Downloads", "5856", "4573"}, "完整路径"},
        {"folder under a file",
         {"PC", "k", box.tmp() + "/plain-file/sub", "5856", "4573"},
         "无法写入"},
        {"port not a number", {"PC", "k", good, "abc", "4573"}, "1 到 65535"},
        {"port zero", {"PC", "k", good, "0", "4573"}, "1 到 65535"},
        {"port too large", {"PC", "k", good, "65536", "4573"}, "1 到 65535"},
        {"negative udp port", {"PC", "k", good, "5856", "-1"}, "UDP端口"},
        {"udp port with text", {"PC", "k", good, "5856", "45x"}, "UDP端口"},
    };
    for (const Case& c : cases) {
        const auto result = SettingsCheck::check(c.input);
        if (!c.problem) {
            ASSERT_TRUE(std::holds_alternative<CheckedSettings>(result)) << c.name;
            continue;
        }
        // Must stop the test here: std::get on the other alternative would throw.
        ASSERT_TRUE(std::holds_alternative<QString>(result)) << c.name;
        EXPECT_TRUE(std::get<QString>(result).contains(QString::fromUtf8(c.problem)))
            << c.name << ": " << std::get<QString>(result).toStdString();
    }
    // Traces the cleaning of each field. The name loses its outer blanks and its line break
    // becomes a space, giving "PC 1". In the folder the double slash shrinks to one, "." drops
    // out, "b/.." cancels itself and the last slash goes, leaving "/a" below the good folder. The
    // ports lose their blanks and become numbers.
    const auto cleaned = std::get<CheckedSettings>(
        SettingsCheck::check({"  PC\n1 ", " k ", good + "//a/./b/../", " 6000", "4001 "}));
    EXPECT_EQ(cleaned.userName, "PC 1");
    EXPECT_EQ(cleaned.messageKey, " k "); // a key is taken as typed
    EXPECT_EQ(cleaned.filePath, good + "/a");
    EXPECT_TRUE(QFileInfo(good + "/a").isDir()) << "a new folder is made";
    EXPECT_EQ(cleaned.tcpPort, 6000);
    EXPECT_EQ(cleaned.udpPort, 4001);
}

TEST_F(SettingTest, ShowsEverySettingAndItsTheme) {
    config.userName = "PC-Seven";
    config.messageKey = "my chat key";
    config.filePath = home().tmp() + "/inbox";
    config.tcpPort = 6123;
    config.udpPort = 4123;
    // Pairs each check box's object name with the config field it shows. The names must match the
    // form letter for letter, "receivceMute" included, or the lookup finds nothing.
    const std::pair<const char*, ConfigValue<bool> Config::*> switches[] = {
        {"acceptRecvFiles", &Config::accept_recv_files},
        {"receivceMute", &Config::receive_mute},
        {"encdata", &Config::enc_data},
        {"contextMenu", &Config::contextMenu},
        {"webService", &Config::web_service},
        {"openWebService", &Config::open_web_service},
        {"allowBackgroundRunning", &Config::allow_background_running},
    };
    // Both states are tried, so a box that ignores its field fails in one of the two passes.
    for (bool on : {true, false}) {
        for (const auto& [name, field] : switches)
            config.*field = on;
        // Built after the fields are set and without being shown: the widgets take their values
        // during construction.
        Setting setting;
        EXPECT_EQ(setting.windowTitle(), QString::fromUtf8("设置"));
        EXPECT_EQ(setting.size(), QSize(452, 351));
        EXPECT_EQ(setting.windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(child<QTextEdit>(setting, "userName")->toPlainText(), "PC-Seven");
        EXPECT_EQ(child<QTextEdit>(setting, "messageKey")->toPlainText(), "my chat key");
        EXPECT_EQ(child<QTextEdit>(setting, "filePath")->toPlainText(), home().tmp() + "/inbox");
        EXPECT_EQ(child<QTextEdit>(setting, "tcpPort")->toPlainText(), "6123");
        EXPECT_EQ(child<QTextEdit>(setting, "udpPort")->toPlainText(), "4123");
        for (const auto& [name, field] : switches)
            EXPECT_EQ(child<QCheckBox>(setting, name)->isChecked(), on) << name;
        // The boxes hold one line: Return moves on instead of breaking it.
        QTest::keyClick(child<QTextEdit>(setting, "userName"), Qt::Key_Return);
        EXPECT_EQ(child<QTextEdit>(setting, "userName")->toPlainText(), "PC-Seven");
    }
    // A theme name the form does not know, such as "sepia", must leave all three buttons unchecked
    // instead of falling back to one of them.
    const struct {
        const char* theme;
        const char* checked; // null: none
    } themes[] = {{"", "radioButton_auto"},
                  {"dark", "radioButton_dark"},
                  {"light", "radioButton_light"},
                  {"sepia", nullptr}};
    for (const auto& t : themes) {
        config.theme = QString::fromLatin1(t.theme);
        Setting setting;
        for (const char* name : {"radioButton_auto", "radioButton_dark", "radioButton_light"})
            EXPECT_EQ(child<QRadioButton>(setting, name)->isChecked(),
                      t.checked && QLatin1String(name) == QLatin1String(t.checked))
                << t.theme << " " << name;
    }
}

TEST_F(SettingTest, ClosingStoresEveryFieldAndTheKeyOnlyEncrypted) {
    Setting setting;
    // A spy records only signals emitted after it was created, so it is set up before anything can
    // store.
    QSignalSpy updated(&setting, &Setting::sigUpdateSetting);
    const QString folder = home().tmp() + "/new-inbox";
    type(setting, "userName", "Laptop");
    // The length matters to the size check further down: 33 bytes fill up to 48, and two hex
    // digits a byte make 96. Another text here may need another number there.
    type(setting, "messageKey", "a fresh chat key of 33 characters");
    type(setting, "filePath", folder + "/./");
    type(setting, "tcpPort", "6200");
    type(setting, "udpPort", "4200");
    // Flipped relative to the current value, so a stored default cannot pass for the user's
    // choice.
    child<QCheckBox>(setting, "encdata")->setChecked(!config.enc_data);
    child<QCheckBox>(setting, "openWebService")->setChecked(!config.open_web_service);
    // Read before closing, while config still holds the old values, so the negation equals what
    // the boxes now show. Were a box to write through at once, this would give the wrong
    // expectation and the test would fail.
    const bool enc = !config.enc_data, open = !config.open_web_service;
    setting.show();
    EXPECT_FALSE(closeAnswering(setting, "继续修改")) << "no message for fit values";
    EXPECT_FALSE(setting.isVisible());
    EXPECT_EQ(updated.count(), 1);

    EXPECT_EQ(config.userName.get(), "Laptop");
    EXPECT_EQ(config.filePath.get(), folder);
    EXPECT_EQ(config.tcpPort.get(), 6200);
    EXPECT_EQ(config.enc_data.get(), enc);
    EXPECT_EQ(stored("userName").toString(), "Laptop");
    EXPECT_EQ(stored("filePath").toString(), folder);
    EXPECT_EQ(stored("tcpPort").toInt(), 6200);
    EXPECT_EQ(stored("udpPort").toInt(), 4200);
    EXPECT_EQ(stored("enc_data").toBool(), enc);
    EXPECT_EQ(stored("open_web_service").toBool(), open);
    for (const char* key : {"receive_mute", "contextMenu", "web_service", "accept_recv_files",
                            "allow_background_running"})
        EXPECT_TRUE(stored(key).isValid()) << key;
    // 33 bytes of key make three blocks: 96 hex digits, and never the key itself.
    const QString inFile = stored("messageKey").toString();
    EXPECT_EQ(inFile.size(), 96);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]+$").match(inFile).hasMatch()) << inFile.toStdString();
    EXPECT_EQ(Config::decodeStoredKey(inFile), "a fresh chat key of 33 characters");
    // Searches the raw bytes of the whole file, so the plain key would be found under any other
    // entry too.
    EXPECT_FALSE(readFile(iniPath()).contains("fresh chat key"));
}

// Nothing is edited here, yet closing must still announce the settings once and write them. SetUp
// removed the file, so no key can be left over from an earlier test.
TEST_F(SettingTest, ClosingWithoutChangesRewritesEveryKeyOnce) {
    Setting setting;
    QSignalSpy updated(&setting, &Setting::sigUpdateSetting);
    setting.show();
    EXPECT_FALSE(closeAnswering(setting, "继续修改"));
    EXPECT_EQ(updated.count(), 1);
    for (const char* key : {"userName", "filePath", "tcpPort", "udpPort", "receive_mute",
                            "enc_data", "contextMenu", "web_service", "open_web_service",
                            "accept_recv_files", "allow_background_running", "messageKey"})
        EXPECT_TRUE(stored(key).isValid()) << key;
    EXPECT_EQ(stored("tcpPort").toInt(), config.tcpPort.get());
    // Compared after decoding, since the file holds the key in its encrypted form.
    EXPECT_EQ(Config::decodeStoredKey(stored("messageKey").toString()), config.messageKey.get());
}

TEST_F(SettingTest, BadValuesKeepTheWindowOpenAndStoreNothing) {
    // Comparing the whole file catches any write, even to a key this test does not name.
    const QByteArray before = readFile(iniPath());
    const int port = config.tcpPort;
    Setting setting;
    QSignalSpy updated(&setting, &Setting::sigUpdateSetting);
    setting.show();
    // The name is fit and only the port is not: one refused field must hold back the others as
    // well, which the check on userName confirms.
    type(setting, "userName", "Renamed");
    type(setting, "tcpPort", "abc");
    const auto message = closeAnswering(setting, "继续修改");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->contains("65535"));
    EXPECT_TRUE(setting.isVisible()) << "the user goes on editing";
    EXPECT_EQ(config.tcpPort.get(), port);
    EXPECT_NE(config.userName.get(), "Renamed");
    EXPECT_EQ(readFile(iniPath()), before);

    // Now the port is fit and the empty name is the reason for refusal, this time answered by
    // giving the changes up.
    type(setting, "tcpPort", "6001");
    type(setting, "userName", "");
    ASSERT_TRUE(closeAnswering(setting, "放弃修改"));
    EXPECT_FALSE(setting.isVisible()) << "given up: the window goes";
    // Covers both attempts to close: neither the refused one nor the abandoned one may announce
    // new settings.
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(readFile(iniPath()), before);
}

TEST_F(SettingTest, AChosenThemeIsStoredAtOnce) {
    config.theme = "light";
    // Brings the applied look in line with the config value, so that the switch to dark is a real
    // change in both.
    Theme::apply("light");
    Setting setting;
    setting.show();
    // click() acts like the user and emits clicked, which setChecked() would not. The checks
    // follow while the window is still open, so nothing here depends on closing it.
    child<QRadioButton>(setting, "radioButton_dark")->click();
    EXPECT_EQ(config.theme.get(), "dark");
    EXPECT_EQ(stored("theme").toString(), "dark");
    // The colour shows that the theme was applied to the running program as well as stored.
    EXPECT_EQ(Theme::bubbleColour(true), QColor("#4a4a4a"));
    child<QRadioButton>(setting, "radioButton_auto")->click();
    EXPECT_EQ(stored("theme").toString(), "");
    // Leaving by an unfit value and giving up keeps the theme: it was stored on its own.
    type(setting, "udpPort", "0");
    closeAnswering(setting, "放弃修改");
    EXPECT_EQ(stored("theme").toString(), "");
}

// The window's menu opens the settings; once they are stored the window applies the web
// switch, the tray and the file-manager entry.
TEST_F(SettingTest, TheWindowAppliesStoredSettings) {
    // Each start value is the opposite of what the test chooses below, so every effect on the
    // window has to come from the stored change.
    config.web_service = true;
    config.allow_background_running = false;
    config.contextMenu = false;
    // Declared before the window that is built on its services, so it is destroyed after it.
    WindowParts parts;
    CorvaneWindow window(parts.services());
    window.show();
    child<QAction>(window, "setting")->trigger();
    // The settings window is a child of the main window. The pointer is good until the closed
    // window is freed, and is looked up again for the second visit.
    auto* setting = window.findChild<Setting*>();
    ASSERT_TRUE(setting);
    EXPECT_TRUE(setting->isVisible());
    child<QCheckBox>(*setting, "webService")->setChecked(false);
    child<QCheckBox>(*setting, "allowBackgroundRunning")->setChecked(true);
    child<QCheckBox>(*setting, "contextMenu")->setChecked(true);
    EXPECT_FALSE(closeAnswering(*setting, "继续修改"));
    EXPECT_FALSE(child<QCheckBox>(window, "webService")->isChecked());
    // A tray icon is expected exactly where the desktop offers a tray, so the test holds on
    // machines with and without one.
    EXPECT_EQ(window.findChild<QSystemTrayIcon*>() != nullptr,
              QSystemTrayIcon::isSystemTrayAvailable());
    const QString entry = home().home() + "/.local/share/applications/corvane-send.desktop";
    EXPECT_TRUE(QFileInfo::exists(entry));
    // Freeing happens later, from the event loop. Waiting for it also makes sure that the next
    // lookup finds the new settings window and not the closed one.
    EXPECT_TRUE(waitUntil([&] { return window.findChild<Setting*>() == nullptr; }, 2000))
        << "a closed settings window is freed";

    child<QAction>(window, "setting")->trigger();
    setting = window.findChild<Setting*>();
    ASSERT_TRUE(setting);
    child<QCheckBox>(*setting, "contextMenu")->setChecked(false);
    EXPECT_FALSE(closeAnswering(*setting, "继续修改"));
    // The entry follows the switch both ways: created by the first visit, removed by the second.
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST(FreeCopyWindow, CopiesTheWholeTextAndCloses) {
    home();
    // The tags would vanish from toPlainText() if the box read the text as HTML, and the line
    // break shows that more than the first line is copied.
    const QString text = QString::fromUtf8("第一行\n<b>not bold</b> second line");
    CopyableTextDialog dialog(text);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("自由复制文本"));
    EXPECT_EQ(dialog.minimumSize(), QSize(200, 200));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    auto* box = dialog.findChild<QTextEdit*>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->toPlainText(), text) << "shown as text, never as markup";
    // Emptied first, so the text found at the end must have been put there by the button.
    QApplication::clipboard()->clear();
    dialog.show();
    std::optional<std::pair<QString, QString>> notice;
    // Set up before the click, because the notice is raised and answered while click() is still
    // running; pressing Ok lets it return.
    const auto watch = onNextMessageBox([&](QMessageBox* b) {
        notice.emplace(b->windowTitle(), b->text());
        b->button(QMessageBox::Ok)->click();
    });
    auto* copyAll = dialog.findChild<QPushButton*>("copyAll");
    ASSERT_TRUE(copyAll);
    EXPECT_EQ(copyAll->text(), QString::fromUtf8("复制全部文本"));
    copyAll->click();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->first, QString::fromUtf8("提示"));
    EXPECT_EQ(notice->second, QString::fromUtf8("文本已复制到剪切板"));
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    // Nothing in the test closes the dialog: it goes by itself once the notice is answered.
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
