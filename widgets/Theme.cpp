/*
 * Keeps one active theme for the whole process and answers queries about it from memory. Applying
 * a theme reads its style sheet from the resources, extracts the two bubble colours with a regular
 * expression and hands the sheet to the application. Until a theme has been applied, both colours
 * are white.
 */
#include "widgets/Theme.h"

#include "base/Config.h"
#include "platform/Appearance.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>

namespace {
struct ActiveTheme {
    QString name, styleSheet;
    QColor left{Qt::white}, right{Qt::white};
};

ActiveTheme& active() {
    static ActiveTheme theme;
    return theme;
}

// The leading space in the property keeps longer names that end the same way, such as
// "selection-background-color", from matching.
QColor backgroundOf(const QString& styleSheet, const QString& selector) {
    return Theme::colourFromStyleSheet(styleSheet, selector, QStringLiteral(" background-color"));
}
} // namespace

void Theme::apply(const QString& name) {
    QString chosen = name;
    if (chosen.isEmpty())
        chosen = platform::prefersDarkTheme() ? QStringLiteral("dark") : QStringLiteral("light");
    QFile file(QStringLiteral(":/style/style/style_") + chosen + QStringLiteral(".qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    ActiveTheme& theme = active();
    // The stored theme is replaced before the application gets the sheet, so widgets that react to
    // the style change already read the new colours.
    theme.name = chosen;
    theme.styleSheet = QString::fromUtf8(file.readAll());
    theme.left = backgroundOf(theme.styleSheet, QStringLiteral("ChatBubbleLeft"));
    theme.right = backgroundOf(theme.styleSheet, QStringLiteral("ChatBubbleRight"));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(theme.styleSheet);
}

void Theme::follow(const Config& settings, platform::AppearanceWatcher& watcher) {
    apply(settings.theme);
    QObject::connect(&watcher, &platform::AppearanceWatcher::preferenceChanged, &watcher,
                     [&settings] {
                         // Tested at each change, so naming a theme in the settings later stops
                         // the following without a disconnect.
                         if (settings.theme.get().isEmpty())
                             apply(QString());
                     });
}

QString Theme::name() {
    return active().name;
}

QString Theme::styleSheet() {
    return active().styleSheet;
}

QColor Theme::bubbleColour(bool left) {
    return left ? active().left : active().right;
}

// "[^}]*" keeps the search inside one rule's braces, and being greedy it takes the last matching
// declaration there. The value must end with a semicolon.
QColor Theme::colourFromStyleSheet(const QString& styleSheet, const QString& selector,
                                   const QString& property) {
    // Selector and property are inserted verbatim, so they are regular expression text.
    const QRegularExpression rule(
        QStringLiteral("%1\\s*\\{[^}]*%2\\s*:\\s*([^;]+);").arg(selector, property));
    const QRegularExpressionMatch match = rule.match(styleSheet);
    if (!match.hasMatch())
        return QColor(Qt::white);
    // A value that is not a colour gives an invalid QColor here, not white.
    return QColor::fromString(match.captured(1).trimmed());
}
