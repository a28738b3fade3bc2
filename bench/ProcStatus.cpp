#include "bench/ProcStatus.h"

#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

namespace ProcStatus {

qint64 value(qint64 pid, const QByteArray& key) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key + ":"))
            return line.mid(key.size() + 1).simplified().split(' ').value(0).toLongLong();
    return -1;
}

qint64 bytes(qint64 pid, const QByteArray& key) {
    const qint64 kib = value(pid, key);
    return kib < 0 ? -1 : kib * 1024;
}

double cpuSeconds(qint64 pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the command name, which may itself hold spaces: state is field 3,
    // utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

} // namespace ProcStatus
