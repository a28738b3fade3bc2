/*
 * Turns the text of the settings window into values fit to be stored, or into the message for the
 * first field that fails, tested in the order name, folder, TCP port, UDP port. `out` is returned
 * only when all of them passed, so the caller gets no half-checked values.
 */
#include "ui/SettingsInput.h"

#include "base/Config.h"

#include <QDir>
#include <QRegularExpression>

namespace SettingsCheck {

std::variant<CheckedSettings, QString> check(const SettingsInput& input) {
    CheckedSettings out;
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\t]+"));
    // A run of breaks becomes one blank, so "My\r\nPC" is kept as "My PC"; the length below is
    // measured on that result.
    out.userName = QString(input.userName).replace(lineBreaks, QStringLiteral(" ")).trimmed();
    if (out.userName.isEmpty())
        return QStringLiteral("设备名不能为空。");
    if (out.userName.size() > maxNameLength)
        return QStringLiteral("设备名不能超过%1个字符。").arg(maxNameLength);
    out.messageKey = input.messageKey;
    const QString folder = input.filePath.trimmed();
    if (folder.isEmpty())
        return QStringLiteral("文件储存路径不能为空。");
    out.filePath = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    // Tested before takesFiles(), since a relative path would depend on the working directory.
    if (!QDir::isAbsolutePath(out.filePath))
        return QStringLiteral("文件储存路径须是完整路径，例如 %1。").arg(QDir::homePath());
    if (!Config::takesFiles(out.filePath))
        return QStringLiteral("文件储存路径无法写入：%1").arg(out.filePath);
    const auto tcp = Config::portFromText(input.tcpPort);
    const auto udp = Config::portFromText(input.udpPort);
    if (!tcp)
        return QStringLiteral("文件接收/网页服务端口须是 1 到 65535 之间的数字。");
    if (!udp)
        return QStringLiteral("UDP端口须是 1 到 65535 之间的数字。");
    out.tcpPort = *tcp;
    out.udpPort = *udp;
    return out;
}

} // namespace SettingsCheck
