#include "ui/SettingsInput.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <optional>

namespace SettingsCheck {
namespace {

std::optional<int> port(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// Whether a file can be made in `folder`, found by making one: permission bits say nothing
// about a read-only mount or an ACL.
bool takesFiles(const QString& folder) {
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(folder + QStringLiteral("/.corvane-write-test-XXXXXX"));
    return probe.open();
}

} // namespace

std::variant<CheckedSettings, QString> check(const SettingsInput& input) {
    CheckedSettings out;
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\t]+"));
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
    if (!QDir::isAbsolutePath(out.filePath))
        return QStringLiteral("文件储存路径须是完整路径，例如 %1。").arg(QDir::homePath());
    if (!takesFiles(out.filePath))
        return QStringLiteral("文件储存路径无法写入：%1").arg(out.filePath);
    const auto tcp = port(input.tcpPort), udp = port(input.udpPort);
    if (!tcp)
        return QStringLiteral("文件接收/网页服务端口须是 1 到 65535 之间的数字。");
    if (!udp)
        return QStringLiteral("UDP端口须是 1 到 65535 之间的数字。");
    out.tcpPort = *tcp;
    out.udpPort = *udp;
    return out;
}

} // namespace SettingsCheck
