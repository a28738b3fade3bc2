// Throughput of the file transfers between copies of the program on a throw-away LAN of network
// namespaces, each set against plain socket pipes over the same link, in rounds that run the
// pipes and the program back to back. Needs root (the namespaces); every wait is bounded.
// `make bench` runs it.
#include "bench/BaselinePipes.h"
#include "bench/BenchFiles.h"
#include "bench/ProcStatus.h"
#include "bench/Report.h"
#include "bench/Require.h"
#include "bench/Rounds.h"
#include "bench/Workspace.h"
#include "tests/system/Copies.h"
#include "tests/system/LegacyPeer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <future>
#include <stdexcept>

namespace {

constexpr qint64 kBigSize = 2LL << 30;
constexpr int kSmallCount = 10000;
constexpr int kSmallSize = 4096;
// Source, one received copy at a time, the folders, and room for write-back to lag behind.
constexpr qint64 kDiskNeeded = 8LL << 30;
constexpr int kDefaultRounds = 7;
constexpr int kMaxRounds = 50;
constexpr int kTransferMs = 10 * 60 * 1000;
constexpr int kStartMs = 10000;
constexpr quint16 kPipePort = 7300;
constexpr quint16 kCopyPort = 5856;

constexpr double kStreamTarget = 0.9, kScrambledTarget = 0.8, kLegacyTarget = 0.7,
                 kSmallFilesTarget = 0.7;
constexpr qint64 kMemoryTarget = 16LL << 20;

double secondsSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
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
        : pids{senderPid, receiverPid}, start{ProcStatus::cpuSeconds(senderPid),
                                              ProcStatus::cpuSeconds(receiverPid)} {}
    QString over(double seconds) const {
        const auto share = [&](int i) {
            return QString::number((ProcStatus::cpuSeconds(pids[i]) - start[i]) / seconds * 100,
                                   'f', 0) +
                   "%";
        };
        return "CPU sender " + share(0) + ", receiver " + share(1);
    }

private:
    qint64 pids[2];
    double start[2];
};

QString sizeText(qint64 bytes) {
    return bytes % (1LL << 30) == 0 ? QString("%1 GiB").arg(bytes >> 30)
                                    : QString("%1 MiB").arg(bytes >> 20);
}

struct Options {
    QString only; // one figure to measure alone ("small"); empty measures them all
    int rounds = kDefaultRounds;
};

class TransferBench {
public:
    TransferBench(Workspace& space, Report& report, int rounds)
        : space(space), report(report), rounds(rounds),
          toReceiver(lab, sender, receiver, kPipePort),
          toLegacy(lab, sender, legacyHost, kPipePort), bigFile(space.path("random.bin")),
          smallFolder(space.path("small")) {}

    void run(const QString& only) {
        introduce();
        if (only == "small") {
            prepareSmall();
            smallFiles();
            report.summary();
            return;
        }
        prepareBig();
        prepareSmall();
        stream(false);
        stream(true);
        legacy();
        smallFiles();
        micro();
        report.summary();
    }

private:
    void introduce() {
        report.note(QString("Corvane transfer benchmark: %1 rounds, %2 build, MB = 10^6 bytes, "
                            "between network namespaces on one bridge")
                        .arg(rounds)
                        .arg(CORVANE_BUILD_TYPE));
        report.note("Each round runs the baselines and the program back to back, in alternating "
                    "order, after one transfer that warms the copies up; a ratio is baseline time "
                    "over program time within one round, and a target is judged on the median "
                    "ratio of the rounds.");
    }

    void prepareBig() {
        bigSha = BenchFiles::writeRandom(bigFile, kBigSize, 1);
        require(!bigSha.isEmpty(), "cannot write " + bigFile);
    }

    void prepareSmall() {
        require(BenchFiles::writeSmallFiles(smallFolder, kSmallCount, kSmallSize, 2),
                "cannot write the small files under " + smallFolder);
        smallTree = BenchFiles::tree(smallFolder);
    }

    // One baseline's move of the big file, checked after the clock stopped.
    using PipeRun = std::optional<double> (BaselinePipes::*)(const QString&, const QString&, int);
    Step bigBaseline(BaselinePipes& pipes, PipeRun move, const QString& name) {
        return [this, &pipes, move, name] {
            const QString target = space.path("pipe.bin");
            const std::optional<double> seconds = (pipes.*move)(bigFile, target, kTransferMs);
            require(seconds.has_value(), "the " + name + " pipe failed");
            require(BenchFiles::sha256(target) == bigSha,
                    "the " + name + " pipe changed the bytes");
            QFile::remove(target);
            return *seconds;
        };
    }

    // Rounds of both big-file baselines and the program; each round's ratio is taken against
    // the faster of the two baselines in that round. name leads the judged line, title the
    // figures.
    void bigFileRounds(const QString& name, const QString& title, BaselinePipes& pipes,
                       const Step& program, double target) {
        report.note(title);
        warmUp(program, kBigSize);
        const std::vector<Samples> seconds =
            interleaved(rounds, {bigBaseline(pipes, &BaselinePipes::socatFile, "socat"),
                                 bigBaseline(pipes, &BaselinePipes::plainFile, "plain"), program});
        const Samples &socat = seconds[0], &plain = seconds[1], &copy = seconds[2];
        report.figure("  baseline socat -b131072", Report::throughput(kBigSize, socat));
        report.figure("  baseline plain_pipe (sendfile/recv)", Report::throughput(kBigSize, plain));
        report.figure("  program", Report::throughput(kBigSize, copy));
        report.figure("  ratio to socat", Report::ratios(socat.over(copy)));
        report.figure("  ratio to plain_pipe", Report::ratios(plain.over(copy)));
        judgeRatios(name + ": ratio to the faster baseline", socat.smaller(plain).over(copy),
                    target);
    }

    // A first transfer has been seen running at a fraction of the speed of the ones after it;
    // among the rounds it would hold down the first one alone, so it runs before them and is
    // shown apart.
    void warmUp(const Step& program, qint64 bytes) {
        report.figure("  program, first transfer (not judged)",
                      Report::throughput(bytes, Samples({program()})));
    }

    void judgeRatios(const QString& label, const Samples& ratios, double target) {
        report.judged(label, Report::ratios(ratios), ratios.median() >= target,
                      ">= " + Report::ratio(target) + " on the median");
        report.note("    per round: " + Report::eachRound(ratios));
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
        const qint64 peakBefore = ProcStatus::bytes(to.pid(), "VmHWM");
        QString cpu;
        const Step program = [&] {
            return timedStream(
                from, to, bigFile,
                [&](const QString& path) {
                    const bool same = BenchFiles::sha256(path) == bigSha;
                    QFile::remove(path);
                    return same;
                },
                &cpu);
        };
        const QString what = scrambled ? "scrambled" : "stream";
        bigFileRounds(what, what + ": " + sizeText(kBigSize) + " file, version 4", toReceiver,
                      program, scrambled ? kScrambledTarget : kStreamTarget);
        const qint64 growth = ProcStatus::bytes(to.pid(), "VmHWM") - peakBefore;
        report.judged(what + ": receiver peak RSS growth", Report::mebibytes(growth),
                      growth >= 0 && growth <= kMemoryTarget,
                      "<= " + Report::mebibytes(kMemoryTarget));
        report.note("    (last round: " + cpu + ")");
    }

    void legacy() {
        Copy from(lab, sender, {"enc_data=false"});
        const QString folder = space.path("legacy-in");
        QDir().mkpath(folder);
        LegacyPeer peer(legacyHost, folder, kCopyPort);
        require(peer.listen(), "the first-generation peer cannot listen");
        const Step program = [&] {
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
        };
        bigFileRounds("legacy", "legacy: " + sizeText(kBigSize) + " file, version 3", toLegacy,
                      program, kLegacyTarget);
    }

    void smallFiles() {
        Copy from(lab, sender, {"enc_data=false"});
        Copy to(lab, receiver, {});
        require(from.sees(receiver), "the sending copy does not see the receiving one");
        const Step tar = [&] {
            const QString target = space.path("small-pipe");
            QDir().mkpath(target);
            const std::optional<double> seconds =
                toReceiver.tarFolder(smallFolder, target, kTransferMs);
            require(seconds.has_value(), "the tar pipe failed");
            require(BenchFiles::tree(target) == smallTree, "the tar pipe changed the files");
            QDir(target).removeRecursively();
            return *seconds;
        };
        const Step program = [&] {
            return timedStream(from, to, smallFolder, [&](const QString& path) {
                const bool same = BenchFiles::tree(path) == smallTree;
                QDir(path).removeRecursively();
                return same;
            });
        };
        const qint64 bytes = qint64(kSmallCount) * kSmallSize;
        report.note(QString("stream: %1 x %2 KiB folder, version 4")
                        .arg(kSmallCount)
                        .arg(kSmallSize / 1024));
        warmUp(program, bytes);
        const std::vector<Samples> seconds = interleaved(rounds, {tar, program});
        report.figure("  baseline tar | socat | tar -xm", Report::throughput(bytes, seconds[0]));
        report.figure("  program", Report::throughput(bytes, seconds[1]));
        judgeRatios("small files: ratio to tar", seconds[0].over(seconds[1]), kSmallFilesTarget);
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
    const int rounds;
    Netns::Lab lab;
    const Netns::Host sender = lab.addHost();
    const Netns::Host receiver = lab.addHost();
    const Netns::Host legacyHost = lab.addHost(); // its own namespace, on the same bridge
    BaselinePipes toReceiver;
    BaselinePipes toLegacy;
    const QString bigFile;
    const QString smallFolder;
    QByteArray bigSha;
    std::map<QString, QByteArray> smallTree;
};

// Exits the process with a usage message when the command line makes no sense.
Options parseOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Transfer throughput between copies of the program, "
                                     "against plain socket pipes (needs root).");
    parser.addHelpOption();
    parser.addPositionalArgument("figure", "\"small\": measure the folder of small files alone.",
                                 "[small]");
    const QCommandLineOption roundsOption(
        {"r", "rounds"}, QString("Rounds per figure (default %1).").arg(kDefaultRounds), "count",
        QString::number(kDefaultRounds));
    parser.addOption(roundsOption);
    parser.process(app);
    Options options;
    const QStringList figures = parser.positionalArguments();
    bool numeric = false;
    options.rounds = parser.value(roundsOption).toInt(&numeric);
    if (figures.size() > 1 || (figures.size() == 1 && figures[0] != "small") || !numeric ||
        options.rounds < 1 || options.rounds > kMaxRounds) {
        std::fprintf(stderr, "transfer_bench: expected [small] [--rounds 1..%d]\n", kMaxRounds);
        std::exit(2);
    }
    options.only = figures.value(0);
    return options;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app);
    const QString unavailable = Netns::unavailableReason();
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "transfer_bench: %s (run it as root: make bench)\n",
                     qPrintable(unavailable));
        return 2;
    }
    try {
        Workspace space(kDiskNeeded);
        Report report;
        TransferBench(space, report, options.rounds).run(options.only);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
