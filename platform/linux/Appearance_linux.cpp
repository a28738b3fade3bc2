#include "platform/Appearance.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

// GTK keeps the user's choice in settings.ini: an explicit dark preference, or a theme whose
// name carries the "-dark" variant. Newer toolkits are read first. No file means light.
bool prefersDarkTheme(const QString& configHome) {
    const QString base =
        configHome.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            : configHome;
    for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
        const QString file = base + "/" + QLatin1String(version) + "/settings.ini";
        if (!QFile::exists(file))
            continue;
        QSettings ini(file, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Settings"));
        const QVariant prefer = ini.value(QStringLiteral("gtk-application-prefer-dark-theme"));
        if (prefer.isValid())
            return prefer.toBool();
        const QString theme = ini.value(QStringLiteral("gtk-theme-name")).toString();
        if (!theme.isEmpty())
            return theme.endsWith(QLatin1String("-dark"), Qt::CaseInsensitive) ||
                   theme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive);
    }
    return false;
}

} // namespace platform
