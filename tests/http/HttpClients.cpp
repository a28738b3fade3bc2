/*
 * Runs the driver as a child process, watches its memory through /proc, and gives the tests curl,
 * Python scripts and raw sockets to use against it. The fixture makes the folders and starts the
 * driver; the port the driver prints then goes into url() for curl and into connectRaw() for
 * sockets. Helpers report failure by value (false, -1, a null pointer, an error text), and the
 * fixture or the test turns that into a failed assertion. The fixture declares the driver after
 * the temporary folder, so the process is stopped before its files are removed.
 */
#include "HttpClients.h"

#include "support/RandomBytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <chrono>

DriverProcess::~DriverProcess() {
    if (process.state() == QProcess::NotRunning)
        return;
    // Ask first, kill after 5 s. The second wait lets QProcess collect the ended child before it
    // is destroyed.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool DriverProcess::start(const QString& root, const QString& uploads) {
    process.setProgram(QStringLiteral(CORVANE_HTTP_DRIVER));
    process.setArguments({"--root", root, "--upload", uploads, "--port", "0"});
    process.setReadChannel(QProcess::StandardOutput);
    process.start();
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    // waitForReadyRead() also returns false when 500 ms pass in silence, so only a process that is
    // no longer running ends the wait early. After 10 s without a full line, the check of the
    // words below fails.
    while (!process.canReadLine() && clock.elapsed() < 10000) {
        if (!process.waitForReadyRead(500) && process.state() == QProcess::NotRunning)
            return false;
    }
    const QList<QByteArray> words = process.readLine().trimmed().split(' ');
    if (words.size() != 2 || words[0] != "port")
        return false;
    // Text that is no number becomes 0, which the return reports as a failed start.
    listening = words[1].toInt();
    return listening > 0;
}

QString DriverProcess::url(const QString& path) const {
    // The path goes in last: a percent escape in it, such as %2e, would be taken for a place
    // marker by a later arg().
    return QStringLiteral("http://127.0.0.1:%1%2").arg(listening).arg(path);
}

bool DriverProcess::endsWithin(int ms) {
    // The state is asked first because waitForFinished() returns false for a process that has
    // already ended.
    return process.state() == QProcess::NotRunning || process.waitForFinished(ms);
}

QString DriverProcess::diagnostics() {
    QString out = QStringLiteral("driver state %1, exit status %2, exit code %3")
                      .arg(int(process.state()))
                      .arg(int(process.exitStatus()))
                      .arg(process.exitCode());
    // Reading empties the buffer, so a second call shows only what the driver wrote since the
    // first.
    return out + QLatin1String("; stderr: ") + QString::fromUtf8(process.readAllStandardError());
}

long long statusKiB(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon keeps a name from matching a longer one. From "VmRSS:    5120 kB" the value is
        // 5120.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

namespace {
// Sets the kernel's peak resident size of a process back to its current size, which it returns.
long long restartPeak(qint64 pid) {
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKiB(pid, "VmRSS");
}
} // namespace

// The thread starts inside the initializer list and reads the other members at once, so the
// sampler must stay the last member declared.
MemoryWatch::MemoryWatch(qint64 pid)
    : pid(pid), baseline(restartPeak(pid)), highest(baseline), sampler([this] {
          // Bounded by the test that owns the watch; one sample every 10 ms.
          while (!stop.load()) {
              const long long now = statusKiB(this->pid, "VmRSS");
              // Only this thread writes the peak after construction, so a separate load and store
              // lose no update.
              if (now > highest.load())
                  highest = now;
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
      }) {}

MemoryWatch::~MemoryWatch() {
    // Must come before join(), which would otherwise wait forever.
    stop = true;
    sampler.join();
}

long long MemoryWatch::growthKiB() const {
    // With a baseline of 20000, a sampled peak of 21000 and a kernel peak of 24000, the growth is
    // 4000. Once the process is gone the kernel's value reads -1 and the sampled peak counts.
    return std::max(highest.load(), statusKiB(pid, "VmHWM")) - baseline;
}

QString CurlAnswer::header(const char* name) const {
    const auto it = headers.find(QString::fromLatin1(name));
    return it == headers.end() ? QString() : it->second;
}

namespace {
// One header block at the start of `raw` into `out`; the bytes it took, or -1.
qsizetype parseHeaderBlock(const QByteArray& raw, qsizetype from, CurlAnswer& out) {
    const qsizetype end = raw.indexOf("\r\n\r\n", from);
    if (end < 0)
        return -1;
    const QList<QByteArray> lines = raw.mid(from, end - from).split('\n');
    out.status = lines.value(0).split(' ').value(1).toInt();
    // Drops the fields of an interim answer, so that only those of the last block remain.
    out.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a name before the colon. A repeated field keeps its last value.
        if (colon > 0)
            out.headers[QString::fromLatin1(line.left(colon)).toLower()] =
                QString::fromLatin1(line.mid(colon + 1).trimmed());
    }
    return end + 4 - from;
}
} // namespace

CurlAnswer parseCurlOutput(const QByteArray& raw) {
    CurlAnswer out;
    qsizetype at = 0;
    for (;;) {
        // "HTTP/1.1 100 Continue" and its blank line take 25 bytes, so the next block is read from
        // 25. Stopping at a status of 200 or more keeps a blank line inside the body from being
        // read as another header.
        const qsizetype used = parseHeaderBlock(raw, at, out);
        if (used < 0)
            break;
        at += used;
        if (out.status >= 200)
            break;
    }
    out.body = raw.mid(at);
    return out;
}

CurlAnswer curl(const QStringList& args, const QString& url, int timeoutMs) {
    QProcess p;
    // -q first: no configuration file is read; no proxy either, whatever the environment says.
    p.start(kCurl, QStringList{"-q", "-sS", "-i", "--noproxy", "*", "--max-time",
                               QString::number(timeoutMs / 1000)} +
                       args + QStringList{url});
    CurlAnswer out;
    // Waits 5 s beyond curl's own limit, so that curl normally ends by itself and its exit code
    // and message survive.
    if (!p.waitForFinished(timeoutMs + 5000)) {
        p.kill();
        p.waitForFinished(5000);
        out.errors = QStringLiteral("curl did not finish");
        return out;
    }
    out = parseCurlOutput(p.readAllStandardOutput());
    out.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    out.errors = QString::fromUtf8(p.readAllStandardError());
    return out;
}

ScriptRun runPython(const QString& script, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.start(kPython, QStringList{script} + args);
    ScriptRun out;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        out.errors = QStringLiteral("the script did not finish");
        return out;
    }
    out.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // A script that prints nothing yields one empty line, not an empty list.
    out.lines = p.readAllStandardOutput().trimmed().split('\n');
    out.errors = QString::fromUtf8(p.readAllStandardError());
    return out;
}

bool writeSparseRandom(const QString& path, long long size, unsigned seed) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        return false;
    constexpr long long block = 64 * 1024;
    constexpr long long every = 64 * 1024 * 1024;
    unsigned n = 0;
    // For 1 GiB this writes 16 blocks, seeded seed to seed + 15; the tail takes seed + 16. In a
    // file under 128 KiB the tail overwrites part or all of the first block.
    for (long long at = 0; at < size; at += every) {
        const QByteArray bytes = randomBytes(std::min(block, size - at), seed + n++);
        if (!f.seek(at) || f.write(bytes) != bytes.size())
            return false;
    }
    const long long tail = std::min(block, size);
    const QByteArray last = randomBytes(tail, seed + n);
    return f.seek(size - tail) && f.write(last) == tail;
}

bool writeRandomFile(const QString& path, long long size, unsigned seed) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    constexpr long long piece = 1024 * 1024;
    for (long long at = 0; at < size; at += piece) {
        const QByteArray bytes =
            randomBytes(std::min(piece, size - at), seed + unsigned(at / piece));
        if (f.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

std::unique_ptr<TCPClient> connectRaw(int port, int seconds) {
    auto client = std::make_unique<TCPClient>(QStringLiteral("127.0.0.1"), port);
    if (!client->connect() || !client->setReceiveTimeout(seconds * 1000) ||
        !client->setSendTimeout(seconds * 1000))
        return nullptr;
    return client;
}

bool sendAll(TCPClient& client, const QByteArray& bytes) {
    const char* at = bytes.constData();
    for (qsizetype left = bytes.size(); left > 0;) {
        // One call offers at most 1 MiB, which fits the int, and may take less; the loop goes on
        // from what was sent. After a failure part of the bytes may already be out.
        const int sent = client.send(at, int(std::min<qsizetype>(left, 1 << 20)), 0);
        if (sent <= 0)
            return false;
        at += sent;
        left -= sent;
    }
    return true;
}

Ending waitForEnd(TCPClient& client, int maxMs) {
    constexpr qsizetype kept = 64 * 1024;
    Ending out;
    QElapsedTimer clock;
    clock.start();
    char piece[16 * 1024];
    while (clock.elapsed() < maxMs) {
        if (!client.waitReadable(int(maxMs - clock.elapsed())))
            continue;
        const int got = client.recv(piece, sizeof piece, 0);
        if (got <= 0) {
            out.closed = true; // the end of the stream, or a reset
            break;
        }
        // Reading goes on past 64 KiB, because a server blocked on a full socket would never reach
        // its close. With 60 KiB kept, a piece of 16 KiB adds 4 KiB and later ones nothing.
        out.received.append(piece, std::min<qsizetype>(got, kept - out.received.size()));
    }
    out.afterMs = clock.elapsed();
    return out;
}

void DriverTest::SetUp() {
    ASSERT_TRUE(QFileInfo(kCurl).isExecutable())
        << "curl is missing: scripts/install-deps.sh installs it";
    ASSERT_TRUE(base.isValid());
    root = base.filePath("served");
    uploads = base.filePath("a/b/uploads");
    ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(uploads));
    ASSERT_TRUE(driver.start(root, uploads)) << driver.diagnostics().toStdString();
}

void DriverTest::TearDown() {
    // Catches a driver that died after the last request the test checked.
    EXPECT_FALSE(driver.endsWithin(0)) << "the driver died: " << driver.diagnostics().toStdString();
}

void DriverTest::expectServing(const char* when) {
    const CurlAnswer tiny = curl({}, driver.url("/tiny"), 20000);
    EXPECT_EQ(tiny.status, 200) << when << ": " << tiny.errors.toStdString();
    EXPECT_EQ(tiny.body, "ok") << when;
}
