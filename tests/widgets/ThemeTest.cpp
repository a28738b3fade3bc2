#include "widgets/Theme.h"
#include "ChatView.h"
#include "base/Config.h"
#include "platform/Appearance.h"
#include "widgets/CustomTextBrowser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// The toolkit's stored choice, as a GTK desktop writes it; nothing: no choice stored.
void storeToolkitChoice(const char* settings) {
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/gtk-3.0";
    QDir().mkpath(dir);
    QFile::remove(dir + "/settings.ini");
    if (!settings)
        return;
    QFile f(dir + "/settings.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(settings);
}

const char* const preferDark = "[Settings]\ngtk-application-prefer-dark-theme=1\n";
const char* const preferLight = "[Settings]\ngtk-application-prefer-dark-theme=0\n";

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
        EXPECT_EQ(Theme::colourFromStyleSheet(sheet, "ChatBubbleLeft", " background-color").name(),
                  c.left);
        EXPECT_EQ(Theme::colourFromStyleSheet(sheet, "ChatBubbleRight", " background-color").name(),
                  c.right);
        Theme::apply(c.theme);
        EXPECT_EQ(Theme::name(), c.theme);
        EXPECT_EQ(Theme::styleSheet(), sheet);
        EXPECT_EQ(Theme::bubbleColour(true).name(), c.left);
        EXPECT_EQ(Theme::bubbleColour(false).name(), c.right);
        EXPECT_EQ(qApp->styleSheet(), sheet);
    }
}

// Text bubbles take the new colours as soon as the theme changes; cards at their next paint.
TEST(Themes, SwitchRecoloursExistingBubbles) {
    Theme::apply("light");
    ChatView view;
    Message* left = view.text("from the phone", "Phone", 1, true);
    Message* right = view.text("from here", "PC", 2, false);
    view.central.show();
    EXPECT_EQ(bubbleColourShown(left), "#ffffff");
    EXPECT_EQ(bubbleColourShown(right), "#cceaff");
    Theme::apply("dark");
    EXPECT_EQ(bubbleColourShown(left), "#4a4a4a");
    EXPECT_EQ(bubbleColourShown(right), "#4a4a4a");
    Theme::apply("light");
    EXPECT_EQ(bubbleColourShown(left), "#ffffff");
    EXPECT_EQ(bubbleColourShown(right), "#cceaff");
}

TEST(Themes, UnknownThemeChangesNothing) {
    Theme::apply("dark");
    Theme::apply("no-such-theme");
    EXPECT_EQ(Theme::name(), "dark");
    EXPECT_EQ(Theme::styleSheet(), themeText("dark"));
    EXPECT_EQ(Theme::bubbleColour(true).name(), "#4a4a4a");
    EXPECT_EQ(qApp->styleSheet(), themeText("dark"));
}

// With no theme chosen, the toolkit's stored preference decides (no desktop settings service
// answers inside the test's own session).
TEST(Themes, EmptyThemeFollowsTheDesktop) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
    struct Case {
        const char* settings;
        const char* left;
    } cases[] = {{preferDark, "#4a4a4a"}, {preferLight, "#ffffff"}, {nullptr, "#ffffff"}};
    for (const Case& c : cases) {
        storeToolkitChoice(c.settings);
        Theme::apply("");
        EXPECT_EQ(Theme::bubbleColour(true).name(), c.left) << (c.settings ? c.settings : "none");
    }
    storeToolkitChoice(nullptr);
}

// The settings' theme is applied at once; while they name none, each change the desktop
// reports switches the look, and a theme they name stays whatever the desktop says. (The
// toolkit's file is read through a cache that goes by its time and size: each step changes
// its size.)
TEST(Themes, FollowsTheDesktopWhileTheSettingsNameNoTheme) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
    platform::AppearanceWatcher watcher(nullptr, "unix:path=/nonexistent/corvane-test-bus");
    Theme::apply("light");
    config.theme = QString();
    storeToolkitChoice(preferDark);
    Theme::follow(config, watcher);
    EXPECT_EQ(Theme::name(), "dark");
    EXPECT_EQ(Theme::bubbleColour(true).name(), "#4a4a4a");
    storeToolkitChoice(nullptr);
    emit watcher.preferenceChanged(false);
    EXPECT_EQ(Theme::name(), "light");
    EXPECT_EQ(qApp->styleSheet(), themeText("light"));

    config.theme = "dark";
    Theme::apply(config.theme);
    emit watcher.preferenceChanged(false);
    EXPECT_EQ(Theme::name(), "dark");
    EXPECT_EQ(qApp->styleSheet(), themeText("dark"));
}

// The colours a theme takes from its style sheet.

struct ColorCase {
    const char* selector;
    const char* property;
    const char* expected; // #AARRGGBB
};

TEST(StyleSheetColor, FindsTheFirstMatchingRule) {
    const QString sheet =
        QStringLiteral("QWidget { background: #2e2e2e; }\n"
                       "ChatBubbleLeft {\n"
                       "    background-color: #4a4a4a;\n"
                       "}\n"
                       "ChatBubbleRight{ color: black; background-color :  #cceaff ; }\n"
                       "NamedBubble { background-color: dodgerblue; }\n"
                       "NoColour { color: red; }\n"
                       "Unrelated { background-color: #123456; }\n"
                       "ChatBubbleLeft { background-color: #000000; }\n");
    const ColorCase cases[] = {
        {"ChatBubbleLeft", " background-color", "#ff4a4a4a"},
        {"ChatBubbleRight", " background-color", "#ffcceaff"},
        {"NamedBubble", " background-color", "#ff1e90ff"},
        {"ChatBubbleRight", " color", "#ff000000"},
        {"Missing", " background-color", "#ffffffff"},
        {"NoColour", " background-color", "#ffffffff"}, // must not run into the next rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.selector) + c.property);
        const QColor color = Theme::colourFromStyleSheet(sheet, QString::fromLatin1(c.selector),
                                                         QString::fromLatin1(c.property));
        EXPECT_TRUE(color.isValid());
        EXPECT_EQ(color.name(QColor::HexArgb).toStdString(), c.expected);
    }
}

TEST(StyleSheetColor, EmptySheetGivesWhite) {
    EXPECT_EQ(Theme::colourFromStyleSheet(QString(), "ChatBubbleLeft", " background-color"),
              QColor(Qt::white));
}
