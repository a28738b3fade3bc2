/*
 * Turns the problems met at start-up into the lines of one user notice. gather() first copies what
 * the settings, the service and the two stores report into a plain StartupFindings, and
 * startupNotice() then words it without asking them again. Each helper appends to the same list
 * and adds nothing when its part is in order, so an empty result means there is nothing to show.
 */
#include "app/StartupNotice.h"

#include "core/Corvane.h"
#include "store/MessageDB.h"
#include "web/TokenDBUtil.h"

namespace {

void sayUnreadable(QStringList& lines, const std::vector<Config::Unreadable>& unreadable) {
    // The three texts go into one arg() call, which fills all places in a single pass: a setting
    // whose text itself contains "%3" is shown as it is. Example: tcpPort with the text "abc"
    // names the key, "abc" and the default 5856.
    for (const Config::Unreadable& setting : unreadable)
        lines << QStringLiteral("设置 %1 的值“%2”无法识别，已改用默认值 %3。")
                     .arg(setting.key, setting.text, setting.fallback);
    if (!unreadable.empty())
        lines << QStringLiteral("在“设置”中保存一次，配置文件里的这些值就会改正。");
}

void sayPorts(QStringList& lines, const StartupFindings& found) {
    if (found.tcpPortTaken)
        lines << QStringLiteral(
                     "TCP端口 %1 已被占用或不允许使用：现在无法接收文件，网页功能也无法使用。")
                     .arg(*found.tcpPortTaken);
    if (found.udpPortTaken)
        lines << QStringLiteral(
                     "UDP端口 %1 已被占用或不允许使用：现在找不到其他设备，也收不到短消息。")
                     .arg(*found.udpPortTaken);
    // Advice shared by both ports, so it appears once even when both are taken.
    if (found.tcpPortTaken || found.udpPortTaken)
        lines << QStringLiteral("请在“设置”中换一个端口。");
}

void sayReceiveFolder(QStringList& lines, Config::FolderState state, const QString& path) {
    // Only Usable leaves the function here; the other states add their own line and break, to
    // reach the shared advice after the switch.
    switch (state) {
    case Config::FolderState::Usable:
        return;
    case Config::FolderState::Unset:
        lines << QStringLiteral("没有设置文件接收目录：收到的文件都无处存放。");
        break;
    case Config::FolderState::NotAFolder:
        lines << QStringLiteral("文件接收目录 %1 是一个文件，不是目录：收到的文件都无处存放。")
                     .arg(path);
        break;
    case Config::FolderState::NotWritable:
        lines << QStringLiteral("文件接收目录 %1 无法创建或无法写入：收到的文件都无处存放。")
                     .arg(path);
        break;
    }
    lines << QStringLiteral("请在“设置”中换一个文件储存路径。");
}

// How a store's broken file is told.
struct StoreWords {
    QString what; // the store's name
    QString anew; // what an empty store means, or empty
    QString lost; // what a store that stays closed stops for this run
};

void sayBroken(QStringList& lines, const std::optional<SqliteFile::Broken>& broken,
               const StoreWords& words) {
    if (!broken)
        return;
    // An empty movedTo means the broken file could not be renamed, so the line names the file
    // where it lies and says what stops for this run. Otherwise it gives the new name and what
    // starting empty means.
    if (broken->movedTo.isEmpty())
        lines << QStringLiteral("%1文件 %2 已损坏，也无法改名：%3")
                     .arg(words.what, broken->file, words.lost);
    else
        lines << QStringLiteral("%1文件已损坏，原文件改名保留为 %2，并新建了一个空的%1。%3")
                     .arg(words.what, broken->movedTo, words.anew);
}

} // namespace

StartupFindings StartupFindings::gather(const Config& settings, const Corvane& core,
                                        const MessageDB& history, TokenDBUtil& tokens) {
    StartupFindings found;
    found.unreadable = settings.unreadable;
    // The service tells only whether it serves; the number shown comes from the settings. An empty
    // optional means the port is fine.
    if (!core.servesTcp())
        found.tcpPortTaken = settings.tcpPort;
    if (!core.servesUdp())
        found.udpPortTaken = settings.udpPort;
    found.receiveFolder = settings.receiveFolderState;
    found.receivePath = settings.filePath;
    found.history = history.brokenFile();
    found.tokens = tokens.takeBrokenFile();
    return found;
}

QStringList startupNotice(const StartupFindings& found) {
    QStringList lines;
    sayUnreadable(lines, found.unreadable);
    sayPorts(lines, found);
    sayReceiveFolder(lines, found.receiveFolder, found.receivePath);
    // The chat history has no consequence to tell for a fresh store, so its second text is empty
    // and the line's last place vanishes.
    sayBroken(lines, found.history,
              {QStringLiteral("聊天记录"), QString(), QStringLiteral("本次运行不保存聊天记录。")});
    sayBroken(lines, found.tokens,
              {QStringLiteral("网页授权记录"), QStringLiteral("之前授权过的浏览器需要重新授权。"),
               QStringLiteral("本次运行无法授权新的浏览器。")});
    return lines;
}
