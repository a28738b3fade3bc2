#pragma once

#include <QColor>
#include <QString>

class Config;
namespace platform {
class AppearanceWatcher;
}

// The program's look: the active theme's style sheet, applied to the whole application, and the
// bubble colours read from it. The settings only name the theme (Config::theme); the look
// belongs to the GUI thread.
class Theme {
public:
    Theme() = delete;

    // Loads the theme `name` ("light" or "dark"; empty: the one the desktop prefers) and applies
    // it to the application. A name without a style sheet leaves the look as it was.
    static void apply(const QString& name);
    // Applies the theme the settings name and, while they name none, the desktop's choice again
    // at each change `watcher` reports, for as long as the watcher lives (which `settings`
    // outlives).
    static void follow(const Config& settings, platform::AppearanceWatcher& watcher);

    // The active theme: its name ("light" or "dark", empty before the first apply()), its
    // style sheet and the background of the bubbles on the left (peers) and on the right.
    static QString name();
    static QString styleSheet();
    static QColor bubbleColour(bool left);

    // The value of `property` in the first rule for `selector` (both used as regular expression
    // text), as a colour; white when there is no such rule or property.
    static QColor colourFromStyleSheet(const QString& styleSheet, const QString& selector,
                                       const QString& property);
};
