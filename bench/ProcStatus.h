#pragma once

#include <QByteArray>

// What /proc tells about a running process.
namespace ProcStatus {

// The number on one line of /proc/PID/status ("Threads:  12" gives 12, "VmRSS:  1234 kB"
// gives 1234); -1 when the process or the line is missing.
qint64 value(qint64 pid, const QByteArray& key);
// A "kB" line of /proc/PID/status in bytes; -1 when missing.
qint64 bytes(qint64 pid, const QByteArray& key);
// User plus system CPU time of a process, all threads, in seconds; -1 when unreadable.
double cpuSeconds(qint64 pid);

} // namespace ProcStatus
