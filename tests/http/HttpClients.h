#pragma once

// The HTTP driver in a process of its own, and the clients the tests point at it: curl, a
// WebSocket library in Python, and raw sockets that misbehave. Everything goes to 127.0.0.1.
#include "net/TCPClient.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

// The tools CI installs (scripts/install-deps.sh); Debian's own python, not one that a version
// manager may have put first on PATH.
inline const QString kCurl = QStringLiteral("/usr/bin/curl");
inline const QString kPython = QStringLiteral("/usr/bin/python3");

class DriverProcess {
public:
    DriverProcess() = default;
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // Starts the driver on a free port; false when it does not tell its port in time.
    bool start(const QString& root, const QString& uploads);
    int port() const { return listening; }
    qint64 pid() const { return process.processId(); }
    QString url(const QString& path) const;
    // Whether the process ended within `ms` (then it died: it only ends when it is told to).
    bool endsWithin(int ms);
    QString diagnostics();

private:
    QProcess process;
    int listening = -1;
};

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1.
long long statusKiB(qint64 pid, const char* field);

// The largest resident size a process reaches over a stretch of a test, above what it had at
// the start. The kernel's own peak is reset at the start and read at the end, so a spike
// between two samples counts as well.
class MemoryWatch {
public:
    explicit MemoryWatch(qint64 pid);
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;
    long long baselineKiB() const { return baseline; }
    long long growthKiB() const;

private:
    qint64 pid;
    long long baseline;
    std::atomic<long long> highest;
    std::atomic<bool> stop{false};
    std::thread sampler;
};

// What curl received for one request.
struct CurlAnswer {
    int exitCode = -1;
    int status = 0;
    std::map<QString, QString> headers; // names in lower case
    QByteArray body;
    QString errors;
    QString header(const char* name) const;
    bool has(const char* name) const { return headers.count(QString::fromLatin1(name)) > 0; }
};
// What curl printed with `-i` (or wrote with `-D`), split into status, fields and body; the
// last status line counts, after any interim 1xx.
CurlAnswer parseCurlOutput(const QByteArray& raw);
// Runs curl with `args` against `url`.
CurlAnswer curl(const QStringList& args, const QString& url, int timeoutMs = 60000);

// What a Python script printed and how it ended.
struct ScriptRun {
    int exitCode = -1;
    QList<QByteArray> lines;
    QString errors;
};
ScriptRun runPython(const QString& script, const QStringList& args, int timeoutMs);

// Files the tests serve and compare.
// `size` bytes, mostly a hole, with random blocks spread over it and at both ends, so that a
// byte in the wrong place changes the hash while the file costs little disk.
bool writeSparseRandom(const QString& path, long long size, unsigned seed);
bool writeRandomFile(const QString& path, long long size, unsigned seed);

// A raw connection to the driver whose sends and receives give up after `seconds`.
std::unique_ptr<TCPClient> connectRaw(int port, int seconds = 10);
bool sendAll(TCPClient& client, const QByteArray& bytes);

// How a connection ended while the test waited and read what came.
struct Ending {
    bool closed = false; // the server closed or reset it
    long long afterMs = 0;
    QByteArray received; // the first bytes of what came before that
};
Ending waitForEnd(TCPClient& client, int maxMs);

// Every test gets its own driver, its served folder and an upload folder two levels down, so
// that a name climbing out of it would still land inside the test's folder where it shows.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString served(const QString& name) const { return root + QLatin1Char('/') + name; }
    // GET /tiny through curl: the driver still answers other clients.
    void expectServing(const char* when);

    QTemporaryDir base;
    QString root;
    QString uploads;
    DriverProcess driver;
};
