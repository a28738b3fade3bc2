// The HTTP framework under load, through its test driver, set against nginx doing the same work:
// one big download, many short requests each on a connection of its own, and the memory of
// open WebSocket channels. Both servers run in one namespace of a throw-away LAN and the
// clients (curl, wrk, raw sockets) in another, on the same kind of link the transfer
// benchmark uses for its baselines. Needs root (the namespaces); every wait is bounded.
// `make bench` runs it.
#include "bench/BaselinePipes.h"
#include "bench/BenchFiles.h"
#include "bench/ProcStatus.h"
#include "bench/Report.h"
#include "bench/Require.h"
#include "bench/Rounds.h"
#include "bench/WebSocketChannel.h"
#include "bench/Workspace.h"
#include "tests/system/Netns.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <vector>

namespace {

constexpr qint64 kBigSize = 2LL << 30;
// The file, one checked copy of it, and room for write-back to lag behind.
constexpr qint64 kDiskNeeded = 5LL << 30;
constexpr int kDefaultRounds = 7;
constexpr int kMaxRounds = 50;
constexpr int kDownloadMs = 5 * 60 * 1000;
constexpr int kStartMs = 10000;
// Nothing else listens in the server's namespace, which this run made.
constexpr quint16 kNginxPort = 8080;

constexpr int kConnections = 64;
constexpr int kLoadSeconds = 3;
// Requests that failed (errors, timeouts, answers other than 2xx) may be at most this share.
constexpr double kMaxFailedShare = 0.001;

constexpr int kChannels = 200;
constexpr int kChannelMs = 5000;

constexpr double kDownloadTarget = 0.8, kRequestTarget = 0.5;

const QString kNginx = "/usr/sbin/nginx";
const QString kFileName = "big.bin";

// The cores this run may use, split in two: a quarter for the servers, the rest for the
// clients. Both servers get the same cores; the clients get enough that neither server waits
// for them. Unpinned, wrk and the server under test took cores from each other, and the
// figures of both servers moved with what wrk happened to get (4 wrk threads held nginx to
// about 40 000 requests a second, 8 let it reach 70 000, 12 took cores it needed).
struct Cores {
    QStringList servers, clients;

    static Cores split() {
        cpu_set_t set;
        CPU_ZERO(&set);
        require(::sched_getaffinity(0, sizeof set, &set) == 0, "cannot read the usable cores");
        QStringList all;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                all << QString::number(cpu);
        require(all.size() >= 2, "the benchmark needs at least two cores");
        const qsizetype servers = std::max<qsizetype>(1, all.size() / 4);
        return {all.mid(0, servers), all.mid(servers)};
    }
    // program and its arguments, held to `cores`.
    static QStringList pinned(const QStringList& cores, const QString& program,
                              const QStringList& args) {
        return QStringList{"-c", cores.join(','), program} + args;
    }
};

// The driver in the server's namespace, on the port it chose and reported.
class Driver {
public:
    Driver(Netns::Lab& lab, const Netns::Host& host, const QStringList& cores, const QString& root,
           const QString& uploads)
        : process(lab.start(host, "taskset",
                            Cores::pinned(cores, CORVANE_HTTP_DRIVER,
                                          {"--root", root, "--upload", uploads, "--port", "0"}))) {
        require(process != nullptr, "the driver did not start");
        port = readPort();
    }
    ~Driver() { Netns::Lab::stop(process); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    qint64 pid() const { return process->processId(); }
    quint16 port = 0;

private:
    // "port N", its first line.
    quint16 readPort() {
        QElapsedTimer clock;
        clock.start();
        while (!process->canReadLine() && process->state() == QProcess::Running &&
               clock.elapsed() < kStartMs)
            process->waitForReadyRead(100);
        const QByteArray line = process->readLine().trimmed();
        bool ok = false;
        const int n = line.mid(5).toInt(&ok);
        require(line.startsWith("port ") && ok && n > 0 && n < 65536,
                "the driver did not report its port");
        return quint16(n);
    }

    QProcess* process;
};

// nginx in the server's namespace with a configuration of its own, in a folder of its own.
class Nginx {
public:
    Nginx(Netns::Lab& lab, const Netns::Host& host, const QStringList& cores, const QString& folder,
          const QString& root)
        : folder(folder) {
        require(QDir().mkpath(folder), "cannot create " + folder);
        writeConfig(host.ip(), root, int(cores.size()));
        process = lab.start(
            host, "taskset",
            Cores::pinned(cores, kNginx,
                          {"-p", folder, "-c", folder + "/nginx.conf", "-e", errorLog()}));
        require(process && BaselinePipes::waitListening(host, kNginxPort, kStartMs),
                "nginx did not come up: " + errorText());
    }
    ~Nginx() { Netns::Lab::stop(process); }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

private:
    QString errorLog() const { return folder + "/error.log"; }
    QString errorText() const {
        QFile f(errorLog());
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).trimmed()
                                           : QString("no error log");
    }

    // One worker per core it is given: the driver serves each connection on a thread of its
    // own on any of those cores, and a single worker would hold nginx to one of them. "auto"
    // would count every core of the machine, not the ones nginx may use. More than one
    // worker needs master_process on; daemon off keeps the master a child of this run.
    // The workspace is readable by root alone, so the workers stay root; every path nginx
    // would otherwise take from its build (temporary folders, pid file, logs) is in the folder.
    void writeConfig(const QString& ip, const QString& root, int workers) const {
        QString text = QString("daemon off;\n"
                               "master_process on;\n"
                               "worker_processes %1;\n"
                               "user root;\n"
                               "pid \"%2/nginx.pid\";\n"
                               "error_log \"%2/error.log\" warn;\n"
                               "events { worker_connections 1024; }\n"
                               "http {\n"
                               "    access_log off;\n"
                               "    sendfile on;\n"
                               "    keepalive_timeout 0;\n"
                               "    default_type application/octet-stream;\n")
                           .arg(workers)
                           .arg(folder);
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            text += QString("    %1_temp_path \"%2/%1\";\n").arg(kind, folder);
        text += QString("    server {\n"
                        "        listen %1:%2;\n"
                        "        location = /tiny { default_type text/plain; return 200 \"ok\"; }\n"
                        "        location /file/ { alias \"%3/\"; }\n"
                        "    }\n"
                        "}\n")
                    .arg(ip)
                    .arg(kNginxPort)
                    .arg(root);
        QFile f(folder + "/nginx.conf");
        require(f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size(),
                "cannot write the nginx configuration");
    }

    const QString folder;
    QProcess* process = nullptr;
};

// What wrk reports about one run.
struct Load {
    double perSecond = 0;
    qint64 requests = 0;
    qint64 failed = 0; // socket errors, timeouts, and answers other than 2xx or 3xx
};

qint64 captured(const QByteArray& text, const QString& pattern, int group = 1) {
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(group).toLongLong() : 0;
}

Load parseWrk(const QByteArray& out) {
    Load load;
    const QRegularExpressionMatch rate =
        QRegularExpression("Requests/sec:\\s+([0-9.]+)").match(QString::fromLatin1(out));
    load.perSecond = rate.hasMatch() ? rate.captured(1).toDouble() : 0;
    load.requests = captured(out, "(\\d+) requests in ");
    const QString errors =
        "Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)";
    for (int group = 1; group <= 4; ++group)
        load.failed += captured(out, errors, group);
    load.failed += captured(out, "Non-2xx or 3xx responses: (\\d+)");
    return load;
}

struct Options {
    int rounds = kDefaultRounds;
};

class HttpBench {
public:
    HttpBench(Workspace& space, Report& report, int rounds)
        : space(space), report(report), rounds(rounds), root(space.path("root")),
          uploads(space.path("uploads")) {}

    void run() {
        introduce();
        prepare();
        {
            const Driver driver(lab, server, cores.servers, root, uploads);
            const Nginx nginx(lab, server, cores.servers, space.path("nginx"), root);
            download(driver.port);
            requests(driver.port);
        }
        channels();
        report.summary();
    }

private:
    void introduce() {
        report.note(QString("Corvane HTTP benchmark: %1 rounds, %2 build, MB = 10^6 bytes, "
                            "between network namespaces on one bridge")
                        .arg(rounds)
                        .arg(CORVANE_BUILD_TYPE));
        report.note(QString("Both servers run in one namespace on cores %1, the clients in "
                            "another on cores %2. nginx: worker_processes %3 (one per core it "
                            "has), sendfile on, keepalive_timeout 0, access log off.")
                        .arg(cores.servers.join(','), cores.clients.join(','))
                        .arg(cores.servers.size()));
        report.note("Each round runs nginx and the driver back to back, in alternating order; a "
                    "ratio is the driver's figure over nginx's within one round, and a target is "
                    "judged on the median ratio of the rounds.");
    }

    void prepare() {
        require(QDir().mkpath(root) && QDir().mkpath(uploads), "cannot create the folders");
        bigSha = BenchFiles::writeRandom(root + "/" + kFileName, kBigSize, 1);
        require(!bigSha.isEmpty(), "cannot write the file to serve");
    }

    QString url(quint16 port, const QString& path) const {
        return QString("http://%1:%2%3").arg(server.ip()).arg(port).arg(path);
    }

    // curl inside the client's namespace: what it wrote to its standard output.
    QByteArray curl(const QStringList& args, int timeoutMs) const {
        const auto out = Netns::Lab::run(
            client.ns, "taskset",
            Cores::pinned(cores.clients, "curl",
                          QStringList{"-s", "-S", "--max-time", QString::number(timeoutMs / 1000)} +
                              args),
            timeoutMs + kStartMs);
        require(out.has_value(), "curl failed: " + args.join(' '));
        return *out;
    }

    // The whole file into a file of the client's, compared with what was served. It also
    // warms up both ends before the timed rounds.
    void checkedDownload(quint16 port, const QString& name) {
        const QString target = space.path("download.bin");
        curl({"-o", target, url(port, "/file/" + kFileName)}, kDownloadMs);
        const bool same = BenchFiles::sha256(target) == bigSha;
        QFile::remove(target);
        require(same, name + " served other bytes than the file's");
    }

    Step timedDownload(quint16 port, const QString& name) const {
        return [this, port, name] {
            const QList<QByteArray> words =
                curl({"-o", "/dev/null", "-w", "%{http_code} %{size_download} %{time_total}",
                      url(port, "/file/" + kFileName)},
                     kDownloadMs)
                    .split(' ');
            require(words.value(0) == "200" && words.value(1).toLongLong() == kBigSize,
                    "an incomplete download from " + name);
            return words.value(2).toDouble();
        };
    }

    void download(quint16 driverPort) {
        report.note(QString("download: %1 GiB file, curl into /dev/null, page cache warm")
                        .arg(kBigSize >> 30));
        checkedDownload(kNginxPort, "nginx");
        checkedDownload(driverPort, "the driver");
        const std::vector<Samples> seconds = interleaved(
            rounds, {timedDownload(kNginxPort, "nginx"), timedDownload(driverPort, "the driver")});
        report.figure("  baseline nginx", Report::throughput(kBigSize, seconds[0]));
        report.figure("  driver", Report::throughput(kBigSize, seconds[1]));
        judgeRatios("download: ratio to nginx", seconds[0].over(seconds[1]), kDownloadTarget);
    }

    // One wrk thread per client core.
    int loadThreads() const { return int(cores.clients.size()); }

    // wrk for kLoadSeconds: the mean seconds per request, so that ratios read as those of
    // the transfers.
    Step timedLoad(quint16 port, const QString& name) const {
        return [this, port, name] {
            const auto out =
                Netns::Lab::run(client.ns, "taskset",
                                Cores::pinned(cores.clients, "wrk",
                                              {"-t", QString::number(loadThreads()), "-c",
                                               QString::number(kConnections), "-d",
                                               QString("%1s").arg(kLoadSeconds), "--timeout", "2s",
                                               "-H", "Connection: close", url(port, "/tiny")}),
                                (kLoadSeconds + 30) * 1000);
            require(out.has_value(), "wrk failed against " + name);
            const Load load = parseWrk(*out);
            require(load.requests > 0 && load.perSecond > 0, "no answers from " + name);
            require(double(load.failed) <= kMaxFailedShare * double(load.requests),
                    QString("%1 of %2 requests to %3 failed")
                        .arg(load.failed)
                        .arg(load.requests)
                        .arg(name));
            return 1.0 / load.perSecond;
        };
    }

    void requireTinyAnswer(quint16 port, const QString& name) const {
        require(curl({url(port, "/tiny")}, kStartMs) == "ok", name + " does not answer \"ok\"");
    }

    // One client address opening connections by the hundred thousand: its ports would all sit
    // in TIME_WAIT (it often closes first, crossing the server's FIN) and connect() would
    // crawl through the port range in search of a free one, for either server alike. Real
    // clients come from many addresses; this one may reuse such ports at once.
    void openManyConnections(const Netns::Host& host) const {
        require(Netns::Lab::run(host.ns, "sysctl",
                                {"-q", "-w", "net.ipv4.tcp_tw_reuse=1",
                                 "net.ipv4.ip_local_port_range=1024 65535"})
                    .has_value(),
                "cannot set the client's port reuse");
    }

    void requests(quint16 driverPort) {
        report.note(QString("requests: \"ok\" answers, %1 connections, each request on a new "
                            "connection (Connection: close), wrk -t%2 for %3 s per round after "
                            "one run of each; the client may reuse its ports in TIME_WAIT")
                        .arg(kConnections)
                        .arg(loadThreads())
                        .arg(kLoadSeconds));
        openManyConnections(client);
        requireTinyAnswer(kNginxPort, "nginx");
        requireTinyAnswer(driverPort, "the driver");
        const Step nginx = timedLoad(kNginxPort, "nginx");
        const Step driver = timedLoad(driverPort, "the driver");
        // One run of each before the rounds, so that no round pays for the first one.
        nginx();
        driver();
        const std::vector<Samples> seconds = interleaved(rounds, {nginx, driver});
        report.figure("  baseline nginx", Report::rate(1, seconds[0], "req/s", 0));
        report.figure("  driver", Report::rate(1, seconds[1], "req/s", 0));
        judgeRatios("requests: ratio to nginx", seconds[0].over(seconds[1]), kRequestTarget);
    }

    void judgeRatios(const QString& label, const Samples& ratios, double target) {
        report.judged(label, Report::ratios(ratios), ratios.median() >= target,
                      ">= " + Report::ratio(target) + " on the median");
        report.note("    per round: " + Report::eachRound(ratios));
    }

    // The driver's resident memory and threads around a crowd of open channels.
    struct ChannelMemory {
        qint64 before = -1, held = -1;
        qint64 threadsBefore = -1, threadsHeld = -1;
    };

    ChannelMemory holdChannels(const Driver& driver) const {
        // What the first channel costs once (the first thread, first use of the hash, ...).
        require(openChannel(driver.port)->echoes("warm-up"), "the first channel does not echo");
        ChannelMemory m;
        m.threadsBefore = ProcStatus::value(driver.pid(), "Threads");
        m.before = ProcStatus::bytes(driver.pid(), "VmRSS");
        std::vector<std::unique_ptr<WebSocketChannel>> open;
        for (int i = 0; i < kChannels; ++i) {
            open.push_back(openChannel(driver.port));
            require(open.back()->echoes("channel " + QByteArray::number(i)),
                    QString("channel %1 does not echo").arg(i));
        }
        m.held = ProcStatus::bytes(driver.pid(), "VmRSS");
        m.threadsHeld = ProcStatus::value(driver.pid(), "Threads");
        require(m.before > 0 && m.held > 0, "cannot read the driver's VmRSS");
        return m;
    }

    // A fresh driver, so that no thread left waiting by the requests serves a channel.
    void channels() {
        report.note(QString("channels: %1 WebSocket channels open at once on a fresh driver, "
                            "each echoing one message")
                        .arg(kChannels));
        const Driver driver(lab, server, cores.servers, root, uploads);
        const ChannelMemory m = holdChannels(driver);
        const qint64 growth = m.held - m.before;
        report.figure("  driver VmRSS before", Report::mebibytes(m.before));
        report.figure(QString("  growth with %1 open").arg(kChannels),
                      QString("%1 total, %2 KiB per channel")
                          .arg(Report::mebibytes(growth))
                          .arg(double(growth) / kChannels / 1024, 0, 'f', 1));
        report.figure("  threads before / with the channels",
                      QString("%1 / %2").arg(m.threadsBefore).arg(m.threadsHeld));
    }

    std::unique_ptr<WebSocketChannel> openChannel(quint16 port) const {
        return std::make_unique<WebSocketChannel>(client.ns, server.ip(), port, "/wss", kChannelMs);
    }

    Workspace& space;
    Report& report;
    const int rounds;
    const Cores cores = Cores::split();
    Netns::Lab lab;
    const Netns::Host server = lab.addHost();
    const Netns::Host client = lab.addHost();
    const QString root;
    const QString uploads;
    QByteArray bigSha;
};

// Exits the process with a usage message when the command line makes no sense.
Options parseOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription("The HTTP framework's download speed, request rate and "
                                     "channel memory, against nginx (needs root).");
    parser.addHelpOption();
    const QCommandLineOption roundsOption(
        {"r", "rounds"}, QString("Rounds per figure (default %1).").arg(kDefaultRounds), "count",
        QString::number(kDefaultRounds));
    parser.addOption(roundsOption);
    parser.process(app);
    Options options;
    bool numeric = false;
    options.rounds = parser.value(roundsOption).toInt(&numeric);
    if (!parser.positionalArguments().isEmpty() || !numeric || options.rounds < 1 ||
        options.rounds > kMaxRounds) {
        std::fprintf(stderr, "http_bench: expected [--rounds 1..%d]\n", kMaxRounds);
        std::exit(2);
    }
    return options;
}

// Empty when every outside program is there, otherwise what is missing.
QString missingTools() {
    QStringList missing;
    if (!QFile::exists(kNginx))
        missing << kNginx;
    for (const char* tool : {"curl", "wrk", "ss", "taskset"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    return missing.join(", ");
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app);
    const QString unavailable = Netns::unavailableReason();
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "http_bench: %s (run it as root: make bench)\n",
                     qPrintable(unavailable));
        return 2;
    }
    if (const QString missing = missingTools(); !missing.isEmpty()) {
        std::fprintf(stderr, "http_bench: missing %s (make deps installs them)\n",
                     qPrintable(missing));
        return 2;
    }
    try {
        Workspace space(kDiskNeeded);
        Report report;
        HttpBench(space, report, options.rounds).run();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "http_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
