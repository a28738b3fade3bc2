#pragma once

#include "device/Device.h"

#include <QString>

#include <variant>

// What the settings window's text boxes hold when it closes.
struct SettingsInput {
    QString userName;
    QString messageKey;
    QString filePath;
    QString tcpPort;
    QString udpPort;
};

// The same values once they are fit to be stored.
struct CheckedSettings {
    QString userName;   // no line breaks, no surrounding blanks
    QString messageKey; // as typed
    QString filePath;   // cleaned ("/" separators, no "." or ".." steps), an existing folder
    int tcpPort = 0;
    int udpPort = 0;
};

namespace SettingsCheck {
inline constexpr int maxNameLength = Device::maxNameLength;

// The values to store, or the message that says what to fix. The receive folder is created
// when it does not exist yet, and must take a new file.
std::variant<CheckedSettings, QString> check(const SettingsInput& input);
} // namespace SettingsCheck
