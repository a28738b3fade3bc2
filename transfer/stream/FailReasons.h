#pragma once

#include <QString>

// Why a file entry failed, in the words its card shows. Short: the card's status line holds
// about twelve characters beside the word for the failure.
namespace FailReasons {

inline QString nameRefused() {
    return QStringLiteral("文件名无效");
}
inline QString folderUnavailable() {
    return QStringLiteral("接收文件夹不可用");
}
inline QString cannotCreate() {
    return QStringLiteral("无法创建文件");
}
inline QString diskFull() {
    return QStringLiteral("磁盘空间不足");
}
inline QString writeFailed() {
    return QStringLiteral("写入失败");
}
inline QString movedAway() {
    return QStringLiteral("文件在接收时被移走");
}
inline QString senderStopped() {
    return QStringLiteral("对方已停止发送");
}
// The receiver cancelled the entry or could not store it: its cancel says no more.
inline QString receiverStopped() {
    return QStringLiteral("对方已停止接收");
}
inline QString connectionLost() {
    return QStringLiteral("连接已断开");
}
inline QString unreadable() {
    return QStringLiteral("无法读取文件");
}
// Nothing can leave for the peer: no adapter of this computer is on its network, or it does
// not take the connection; or there is no peer to send to at all.
inline QString noRoute() {
    return QStringLiteral("本机没有连到该设备所在的网络");
}
inline QString unreachable() {
    return QStringLiteral("无法连接到该设备");
}
inline QString noPeer() {
    return QStringLiteral("没有在线的设备");
}

// Why no file could be made for the received `name` just now, errno telling what the system
// said: a name that may not be written, a full disk, or anything else.
QString notCreated(const QString& name);
// Why a write of received bytes failed, errno telling what the system said.
QString notWritten();

} // namespace FailReasons
