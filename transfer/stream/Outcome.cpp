/*
 * Turns outcome kinds into card texts and log names through one table, and errno values into
 * kinds. notCreated() and notWritten() share the errno mapping but pass different fallbacks, and
 * keep the system's message as the detail.
 */
#include "transfer/stream/Outcome.h"

#include "base/ReceiveFolder.h"

#include <cstring>

namespace {
using Kind = Outcome::Kind;

struct Row {
    Kind kind;
    const char* name;
    const char* text;
};

// One row per kind, in the enum's order.
constexpr Row rows[] = {
    {Kind::None, "none", ""},
    {Kind::Refused, "refused", "已拒绝"},
    {Kind::RefusedByPeer, "refused-by-peer", "对方已拒绝"},
    {Kind::CancelledHere, "cancelled-here", "已取消"},
    {Kind::SenderStopped, "sender-stopped", "对方已停止发送"},
    {Kind::ReceiverStopped, "receiver-stopped", "对方已停止接收"},
    {Kind::ConnectionLost, "connection-lost", "连接已断开"},
    {Kind::Unreachable, "unreachable", "无法连接到该设备"},
    {Kind::NoRoute, "no-route", "本机没有连到该设备所在的网络"},
    {Kind::NoPeer, "no-peer", "没有在线的设备"},
    {Kind::FolderUnavailable, "folder-unavailable", "接收文件夹不可用"},
    {Kind::CannotCreate, "cannot-create", "无法创建文件"},
    {Kind::NoPermission, "no-permission", "没有写入权限"},
    {Kind::DiskFull, "disk-full", "磁盘空间不足"},
    {Kind::WriteFailed, "write-failed", "写入失败"},
    {Kind::NameRefused, "name-refused", "文件名无效"},
    {Kind::NameNotFree, "name-not-free", "没有可用的文件名"},
    {Kind::MovedAway, "moved-away", "文件在接收时被移走"},
    {Kind::Unreadable, "unreadable", "无法读取文件"},
    {Kind::BoundExceeded, "bound-exceeded", "超出对方的接收上限"},
};

// Looks up by position, not by the row's own kind: DiskFull is 13 in the enum and must be
// rows[13]. A kind added in the middle of the enum needs its row at the same place. A value past
// the table reads as None.
const Row& rowOf(Kind kind) {
    const auto i = size_t(kind);
    return i < std::size(rows) ? rows[i] : rows[0];
}

QString systemSaid(int error) {
    // Zero means no error was reported, so the detail stays empty instead of holding strerror's
    // text for success.
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}
} // namespace

QString Outcome::text() const {
    return QString::fromUtf8(rowOf(kind).text);
}

const char* Outcome::name() const {
    return rowOf(kind).name;
}

Outcome::Kind Outcome::kindOfErrno(int error, Kind otherwise) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Kind::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return Kind::NoPermission;
    default:
        return otherwise;
    }
}

Outcome Outcome::notCreated(const QString& name, int error) {
    // The name is judged first, so a refused one is reported as such whatever errno says. `error`
    // was copied at the call, so a later change of errno does not matter.
    if (!ReceiveFolder::parts(name))
        return of(Kind::NameRefused);
    // The free-name search gives up on a name whose every variant is taken.
    const Kind kind = error == EEXIST ? Kind::NameNotFree : kindOfErrno(error, Kind::CannotCreate);
    return of(kind, systemSaid(error));
}

Outcome Outcome::notWritten(int error) {
    // EEXIST has no special meaning here and becomes WriteFailed, unlike in notCreated().
    return of(kindOfErrno(error, Kind::WriteFailed), systemSaid(error));
}
