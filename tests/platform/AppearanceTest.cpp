/*
 * Checks the dark preference taken from toolkit settings files, by writing one settings.ini per
 * case under a temporary home and comparing the answer. An explicit preference decides before the
 * theme name does, and a home without settings counts as light.
 */
#include "platform/Appearance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Appearance, DarkPreferenceFromToolkitSettings) {
    struct Case {
        const char* what;
        const char* folder; // empty: no settings file at all
        const char* text;
        bool dark;
    } cases[] = {
        {"no settings", "", "", false},
        {"explicit dark", "gtk-3.0", "[Settings]\ngtk-application-prefer-dark-theme=1\n", true},
        {"explicit light wins over a dark name", "gtk-3.0",
         "[Settings]\ngtk-application-prefer-dark-theme=false\ngtk-theme-name=Adwaita-dark\n",
         false},
        {"dark theme variant", "gtk-3.0", "[Settings]\ngtk-theme-name=Adwaita-dark\n", true},
        {"light theme", "gtk-3.0", "[Settings]\ngtk-theme-name=Adwaita\n", false},
        {"newer toolkit", "gtk-4.0", "[Settings]\ngtk-application-prefer-dark-theme=true\n", true},
    };
    for (const Case& c : cases) {
        // A fresh home for each case keeps an earlier case's file from deciding a later one. The
        // file object's scope ends before the check, which closes it and flushes the text.
        QTemporaryDir home;
        if (*c.folder) {
            QDir(home.path()).mkpath(c.folder);
            QFile f(home.path() + "/" + c.folder + "/settings.ini");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.text);
        }
        EXPECT_EQ(platform::toolkitPrefersDark(home.path()), c.dark) << c.what;
    }
}
