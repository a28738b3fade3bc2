#include "ChatView.h"
#include "base/Config.h"
#include "crypto/mUtils.h"
#include "widgets/CustomTextBrowser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

QString themeText(const QString& name) {
    QFile f(":/style/style/style_" + name + ".qss");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The colour inside a bubble's padding, where no text is drawn.
QString bubbleColourShown(Message* bubble) {
    QApplication::processEvents();
    auto* text = bubble->findChild<CustomTextBrowser*>(QStringLiteral("bubbleText"));
    const QImage image = text->grab().toImage();
    return image.pixelColor(image.width() / 2, 4).name();
}

} // namespace

TEST(Themes, BubbleColoursOfBothThemes) {
    struct Case {
        const char* theme;
        const char* left;
        const char* right;
    } cases[] = {{"light", "#ffffff", "#cceaff"}, {"dark", "#4a4a4a", "#4a4a4a"}};
    for (const Case& c : cases) {
        const QString sheet = themeText(c.theme);
        ASSERT_FALSE(sheet.isEmpty()) << c.theme;
        EXPECT_EQ(
            mUtils::parseColorFromStyleSheet(sheet, "ChatBubbleLeft", " background-color").name(),
            c.left);
        EXPECT_EQ(
            mUtils::parseColorFromStyleSheet(sheet, "ChatBubbleRight", " background-color").name(),
            c.right);
        config.setTheme(c.theme);
        EXPECT_EQ(config.styleSheet, sheet);
        EXPECT_EQ(config.leftBubbleBrush.color().name(), c.left);
        EXPECT_EQ(config.rightBubbleBrush.color().name(), c.right);
        EXPECT_EQ(qApp->styleSheet(), sheet);
    }
}

// Text bubbles take the new colours as soon as the theme changes; cards at their next paint.
TEST(Themes, SwitchRecoloursExistingBubbles) {
    config.setTheme("light");
    ChatView view;
    Message* left = view.text("from the phone", "Phone", 1, true);
    Message* right = view.text("from here", "PC", 2, false);
    view.central.show();
    EXPECT_EQ(bubbleColourShown(left), "#ffffff");
    EXPECT_EQ(bubbleColourShown(right), "#cceaff");
    config.setTheme("dark");
    EXPECT_EQ(bubbleColourShown(left), "#4a4a4a");
    EXPECT_EQ(bubbleColourShown(right), "#4a4a4a");
    config.setTheme("light");
    EXPECT_EQ(bubbleColourShown(left), "#ffffff");
    EXPECT_EQ(bubbleColourShown(right), "#cceaff");
}

// With no theme chosen, the toolkit's stored preference decides (no desktop settings service
// answers inside the test's own session).
TEST(Themes, EmptyThemeFollowsTheDesktop) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/gtk-3.0";
    QDir().mkpath(dir);
    struct Case {
        const char* settings;
        const char* left;
    } cases[] = {
        {"[Settings]\ngtk-application-prefer-dark-theme=1\n", "#4a4a4a"},
        {"[Settings]\ngtk-application-prefer-dark-theme=0\n", "#ffffff"},
        {nullptr, "#ffffff"},
    };
    for (const Case& c : cases) {
        QFile::remove(dir + "/settings.ini");
        if (c.settings) {
            QFile f(dir + "/settings.ini");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.settings);
        }
        config.setTheme("");
        EXPECT_EQ(config.leftBubbleBrush.color().name(), c.left)
            << (c.settings ? c.settings : "none");
    }
    QFile::remove(dir + "/settings.ini");
}
