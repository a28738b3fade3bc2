// Throughput of the file transfers between copies of the program on a throw-away LAN of network
// namespaces, each set against a plain socket pipe over the same kind of link, measured in the
// same run. Needs root (the namespaces); every wait is bounded. `make bench` runs it.
#include "bench/BenchFiles.h"
#include "bench/Report.h"
#include "bench/SocatPipe.h"
#include "bench/Workspace.h"
#include "tests/system/Copies.h"
#include "tests/system/LegacyPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <future>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr qint64 kBigSize = 2LL << 30;
constexpr int kSmallCount = 10000;
constexpr int kSmallSize = 4096;
// Source, one received copy at a time, the folders, and room for write-back to lag behind.
constexpr qint64 kDiskNeeded = 8LL << 30;
constexpr int kRuns = 3; // each figure is the best of these, which filters out a noisy neighbour
constexpr int kTransferMs = 10 * 60 * 1000;
constexpr int kStartMs = 10000;
constexpr quint16 kPipePort = 7300;
constexpr quint16 kCopyPort = 5856;

constexpr double kStreamTarget = 0.9, kScrambledTarget = 0.8, kLegacyTarget = 0.7,
                 kSmallFilesTarget = 0.7;
constexpr qint64 kMemoryTarget = 16LL << 20;

void require(bool ok, const QString& what) {
    if (!ok)
        throw std::runtime_error(what.toStdString());
}

double secondsSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

// One line of /proc/PID/status in bytes ("VmHWM:  1234 kB"); -1 when missing.
qint64 procStatusBytes(qint64 pid, const QByteArray& key) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key + ":"))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// User plus system CPU time of a process, all threads, in seconds; -1 when unreadable.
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

QString mebibytes(qint64 bytes) {
    return QString::number(double(bytes) / double(1 << 20), 'f', 1) + " MiB";
}

QString ratioText(double ratio) {
    return QString::number(ratio, 'f', 2) + "x";
}

QByteArray sendFileCommand(const QString& ip, int version, const QString& path) {
    return "sendfile " + ip.toUtf8() + " " + QByteArray::number(kCopyPort) + " " +
           QByteArray::number(version) + " " + path.toUtf8().toHex();
}

// The path in an end report ("done UUID OK HEXPATH"), or nothing when the entry failed.
std::optional<QString> successPath(const QByteArray& line) {
    const QList<QByteArray> words = line.split(' ');
    if (words.value(2) != "1")
        return std::nullopt;
    return QString::fromUtf8(QByteArray::fromHex(words.value(3)));
}

bool isEnd(const QByteArray& line) {
    return line.startsWith("done ");
}

// The next end report of this copy, read after the timed part.
std::optional<QString> nextSuccess(Watched& w, int ms) {
    QByteArray line;
    if (!w.waitLine([&](const QByteArray& l) { return isEnd(l) && (line = l, true); }, ms))
        return std::nullopt;
    return successPath(line);
}

// An observer writes its report from the thread that signals, which for a sender is the
// sending thread: once the report pipe is full the transfer stalls. A folder reports once per
// file, far more than the pipe holds, so the sender's pipe is emptied while another wait runs.
void drain(Watched& w) {
    w.process()->waitForReadyRead(0); // moves what is there into the process's own buffer
}

// The receiver's next end report, noticed as soon as it is written, while the sender is drained.
std::optional<QString> nextSuccessDraining(Watched& receiver, Watched& sender, int ms) {
    QElapsedTimer clock;
    clock.start();
    QByteArray line;
    const auto end = [&](const QByteArray& l) { return isEnd(l) && (line = l, true); };
    while (!receiver.waitLine(end, 0)) { // returns at the receiver's next output, 50 ms at most
        drain(sender);
        if (clock.elapsed() > ms)
            return std::nullopt;
    }
    return successPath(line);
}

// An observer copy with a home of its own, ended when it goes.
struct Copy {
    Copy(Netns::Lab& lab, const Netns::Host& host, const QStringList& settings)
        : host(host), home(settings), watched(lab, host, home) {
        require(watched.process() != nullptr, "an observer copy did not start");
        // Its first peer report says that the core and its servers are up.
        require(
            watched.waitLine([](const QByteArray& l) { return l.startsWith("peers"); }, kStartMs),
            "an observer copy did not come up");
    }
    ~Copy() { Netns::Lab::stop(watched.process()); }
    qint64 pid() const { return watched.process()->processId(); }
    bool sees(const Netns::Host& other) {
        const QByteArray key = other.ip().toUtf8() + ":" + QByteArray::number(kCopyPort);
        return watched.waitPeers([&](const QList<QByteArray>& k) { return k.contains(key); },
                                 kStartMs);
    }

    const Netns::Host& host;
    CopyHome home;
    Watched watched;
};

// CPU seconds two processes spent over one stretch of time, as shares of that time.
class CpuShare {
public:
    CpuShare(qint64 senderPid, qint64 receiverPid)
        : pids{senderPid, receiverPid}, start{cpuSeconds(senderPid), cpuSeconds(receiverPid)} {}
    QString over(double seconds) const {
        const auto share = [&](int i) {
            return QString::number((cpuSeconds(pids[i]) - start[i]) / seconds * 100, 'f', 0) + "%";
        };
        return "CPU sender " + share(0) + ", receiver " + share(1);
    }

private:
    qint64 pids[2];
    double start[2];
};

// Runs `run` kRuns times and keeps the shortest time; `run` throws when a run goes wrong.
template <class Run> double best(Run run) {
    double shortest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kRuns; ++i)
        shortest = std::min(shortest, run());
    return shortest;
}

class TransferBench {
public:
    TransferBench(Workspace& space, Report& report)
        : space(space), report(report), pipe(lab, sender, receiver, kPipePort),
          bigFile(space.path("random.bin")), smallFolder(space.path("small")) {}

    // `only` names one figure to measure alone ("small"); empty runs them all.
    void run(const QString& only) {
        if (only == "small") {
            prepareSmall();
            smallFiles();
            report.summary();
            return;
        }
        prepare();
        baseline();
        stream(false);
        stream(true);
        legacy();
        smallFiles();
        micro();
        report.summary();
    }

private:
    void prepare() {
        report.note(QString("Corvane transfer benchmark: best of %1 runs, MB = 10^6 bytes, "
                            "between network namespaces on one bridge")
                        .arg(kRuns));
        bigSha = BenchFiles::writeRandom(bigFile, kBigSize, 1);
        require(!bigSha.isEmpty(), "cannot write " + bigFile);
        prepareSmall();
    }

    void prepareSmall() {
        require(BenchFiles::writeSmallFiles(smallFolder, kSmallCount, kSmallSize, 2),
                "cannot write the small files under " + smallFolder);
        smallTree = BenchFiles::tree(smallFolder);
    }

    void baseline() {
        const QString target = space.path("pipe.bin");
        bigPipeSeconds = best([&] {
            const auto seconds = pipe.fileToFile(bigFile, target, kTransferMs);
            require(seconds.has_value(), "the socat pipe failed");
            require(BenchFiles::sha256(target) == bigSha, "the socat pipe changed the bytes");
            QFile::remove(target);
            return *seconds;
        });
        report.figure("baseline: 2 GiB file, socat -b131072",
                      Report::megabytesPerSecond(kBigSize, bigPipeSeconds));
    }

    // Sender's command to the receiver's end report; the bytes are checked after the clock
    // stops.
    double timedStream(Copy& from, Copy& to, const QString& source,
                       const std::function<bool(const QString&)>& arrivedWhole,
                       QString* cpu = nullptr) {
        const CpuShare share(from.pid(), to.pid());
        QElapsedTimer clock;
        clock.start();
        from.watched.command(sendFileCommand(to.host.ip(), 4, source));
        const std::optional<QString> arrived =
            nextSuccessDraining(to.watched, from.watched, kTransferMs);
        const double seconds = secondsSince(clock);
        if (cpu)
            *cpu = share.over(seconds);
        require(arrived.has_value(), "the receiving copy did not finish " + source);
        require(nextSuccess(from.watched, kTransferMs).has_value(),
                "the sending copy did not finish " + source);
        require(arrivedWhole(*arrived), "the stream transfer changed the bytes of " + source);
        return seconds;
    }

    void stream(bool scrambled) {
        Copy from(lab, sender, {scrambled ? "enc_data=true" : "enc_data=false"});
        Copy to(lab, receiver, {});
        require(from.sees(receiver), "the sending copy does not see the receiving one");
        const qint64 peakBefore = procStatusBytes(to.pid(), "VmHWM");
        QString cpu;
        const double seconds = best([&] {
            return timedStream(
                from, to, bigFile,
                [&](const QString& path) {
                    const bool same = BenchFiles::sha256(path) == bigSha;
                    QFile::remove(path);
                    return same;
                },
                &cpu);
        });
        const qint64 growth = procStatusBytes(to.pid(), "VmHWM") - peakBefore;
        const double ratio = bigPipeSeconds / seconds;
        const double target = scrambled ? kScrambledTarget : kStreamTarget;
        const QString what = scrambled ? "scrambled" : "stream";
        report.judged(what + ": 2 GiB file, version 4",
                      Report::megabytesPerSecond(kBigSize, seconds) + ", " + ratioText(ratio),
                      ratio >= target, ">= " + ratioText(target));
        report.judged(what + ": receiver peak RSS growth", mebibytes(growth),
                      growth >= 0 && growth <= kMemoryTarget, "<= " + mebibytes(kMemoryTarget));
        report.note("    (last run: " + cpu + ")");
    }

    void legacy() {
        Copy from(lab, sender, {"enc_data=false"});
        const QString folder = space.path("legacy-in");
        QDir().mkpath(folder);
        LegacyPeer peer(legacyHost, folder, kCopyPort);
        require(peer.listen(), "the first-generation peer cannot listen");
        const double seconds = best([&] {
            QElapsedTimer clock;
            clock.start();
            // The peer's own thread stops the clock, so draining the sender costs no precision.
            auto served = std::async(std::launch::async, [&] {
                auto received = peer.serveOne(true, kTransferMs);
                return std::make_pair(received, secondsSince(clock));
            });
            from.watched.command(sendFileCommand(legacyHost.ip(), 3, bigFile));
            while (served.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                drain(from.watched); // serveOne ends by itself within kTransferMs
            const auto [received, elapsed] = served.get();
            require(received && received->size() == 1 && received->front().ok,
                    "the first-generation transfer failed: " + peer.lastError());
            require(nextSuccess(from.watched, kTransferMs).has_value(),
                    "the sending copy did not finish the first-generation transfer");
            const QString path = received->front().path;
            require(BenchFiles::sha256(path) == bigSha,
                    "the first-generation transfer changed the bytes");
            QFile::remove(path);
            return elapsed;
        });
        const double ratio = bigPipeSeconds / seconds;
        report.judged("legacy: 2 GiB file, version 3",
                      Report::megabytesPerSecond(kBigSize, seconds) + ", " + ratioText(ratio),
                      ratio >= kLegacyTarget, ">= " + ratioText(kLegacyTarget));
    }

    void smallFiles() {
        const qint64 bytes = qint64(kSmallCount) * kSmallSize;
        const QString target = space.path("small-pipe");
        const double tarSeconds = best([&] {
            QDir().mkpath(target);
            const auto seconds = pipe.tarToTar(smallFolder, target, kTransferMs);
            require(seconds.has_value(), "the tar pipe failed");
            require(BenchFiles::tree(target) == smallTree, "the tar pipe changed the files");
            QDir(target).removeRecursively();
            return *seconds;
        });
        report.figure("baseline: 10000 x 4 KiB, tar | socat",
                      Report::megabytesPerSecond(bytes, tarSeconds));

        Copy from(lab, sender, {"enc_data=false"});
        Copy to(lab, receiver, {});
        require(from.sees(receiver), "the sending copy does not see the receiving one");
        const double seconds = best([&] {
            return timedStream(from, to, smallFolder, [&](const QString& path) {
                const bool same = BenchFiles::tree(path) == smallTree;
                QDir(path).removeRecursively();
                return same;
            });
        });
        const double ratio = tarSeconds / seconds;
        report.judged("stream: 10000 x 4 KiB folder",
                      Report::megabytesPerSecond(bytes, seconds) + ", " + ratioText(ratio),
                      ratio >= kSmallFilesTarget, ">= " + ratioText(kSmallFilesTarget));
    }

    void micro() {
        report.note("micro: scrambling a 1 MiB chunk in place next to memcpy");
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(CORVANE_SCRAMBLE_BENCH, {});
        require(p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
                    p.exitCode() == 0,
                "the scrambling micro-benchmark failed");
    }

    Workspace& space;
    Report& report;
    Netns::Lab lab;
    const Netns::Host sender = lab.addHost();
    const Netns::Host receiver = lab.addHost();
    const Netns::Host legacyHost = lab.addHost(); // its own namespace, on the same bridge
    SocatPipe pipe;
    const QString bigFile;
    const QString smallFolder;
    QByteArray bigSha;
    std::map<QString, QByteArray> smallTree;
    double bigPipeSeconds = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString unavailable = Netns::unavailableReason();
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "transfer_bench: %s (run it as root: make bench)\n",
                     qPrintable(unavailable));
        return 2;
    }
    try {
        Workspace space(kDiskNeeded);
        Report report;
        TransferBench(space, report).run(argc > 1 ? QString(argv[1]) : QString());
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
