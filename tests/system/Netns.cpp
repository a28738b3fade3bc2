#include "tests/system/Netns.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Netns {
namespace {

constexpr int kCommandTimeoutMs = 10000;

struct Outcome {
    bool ok = false;
    QByteArray out;
    QString err;
};

// Every command is a fixed argument list: nothing ever goes through a shell.
Outcome runCommand(const QString& program, const QStringList& args,
                   int timeoutMs = kCommandTimeoutMs) {
    QProcess p;
    p.start(program, args);
    Outcome o;
    if (!p.waitForStarted(timeoutMs)) {
        o.err = program + ": " + p.errorString();
        return o;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        o.err = program + " " + args.join(' ') + ": timed out";
        return o;
    }
    o.out = p.readAllStandardOutput();
    o.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!o.ok)
        o.err = program + " " + args.join(' ') + ": " +
                QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return o;
}

void ip(const QStringList& args) {
    const Outcome o = runCommand("ip", args);
    if (!o.ok)
        throw std::runtime_error(o.err.toStdString());
}

// A veth end that was just set up drops what it is given until the kernel's link watch has
// activated it, which may take up to a second; the lab hands out only links that carry.
// A bridge port must also have reached forwarding.
void waitForCarrier(const QString& ns, const QString& device, bool bridgePort = false) {
    for (int i = 0; i < 250; ++i) {
        const Outcome o = runCommand("ip", {"-n", ns, "-d", "-o", "link", "show", "dev", device});
        if (o.ok && o.out.contains(" state UP ") &&
            (!bridgePort || o.out.contains("bridge_slave state forwarding ")))
            return;
        QThread::msleep(20);
    }
    throw std::runtime_error(QString("%1 in %2 never came up").arg(device, ns).toStdString());
}

// Namespace names carry the creating pid so that a later run can tell leftovers of dead runs
// from namespaces of a run that is still going. They stay well under 15 characters.
QString newNamespaceName() {
    static std::atomic<int> counter{0};
    return QString("cvt%1n%2").arg(::getpid()).arg(counter++);
}

void killNamespaceProcesses(const QString& ns) {
    const Outcome o = runCommand("ip", {"netns", "pids", ns});
    for (const QByteArray& line : o.out.split('\n')) {
        bool ok = false;
        const int pid = line.trimmed().toInt(&ok);
        if (ok && pid > 1 && pid != ::getpid())
            ::kill(pid, SIGKILL);
    }
}

void deleteNamespace(const QString& ns) {
    killNamespaceProcesses(ns);
    runCommand("ip", {"netns", "delete", ns});
}

// `ip netns exec` has started when the QProcess says so, but enters the namespace only then;
// until it has, the process is in the caller's namespace, and whatever the test asks of it
// (`ip netns identify`, a connection to what it serves) meets the wrong network.
bool insideNamespace(qint64 pid, const QString& ns) {
    struct stat target = {};
    struct stat current = {};
    const QByteArray nsPath = QString("/var/run/netns/" + ns).toLocal8Bit();
    const QByteArray pidPath = QString("/proc/%1/ns/net").arg(pid).toLocal8Bit();
    return ::stat(nsPath.constData(), &target) == 0 && ::stat(pidPath.constData(), &current) == 0 &&
           target.st_dev == current.st_dev && target.st_ino == current.st_ino;
}

// False only when the process is neither inside nor ended within the bound; one that ended
// (ip refused, or a short program) is the caller's to judge by its exit status.
bool waitUntilInside(QProcess& p, const QString& ns) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kCommandTimeoutMs) {
        if (insideNamespace(p.processId(), ns) || p.waitForFinished(5))
            return true;
    }
    return false;
}

bool pidAlive(int pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

QString probeNamespaces() {
    if (::geteuid() != 0)
        return "creating network namespaces needs root";
    if (QStandardPaths::findExecutable("ip").isEmpty())
        return "the ip command (iproute2) is not installed";
    // What the suites really do: some places let a namespace be made but not entered (a chroot
    // whose root is no mount point, some containers), and `ip netns exec` remounts / first.
    const QString probe = newNamespaceName();
    const Outcome made = runCommand("ip", {"netns", "add", probe});
    if (!made.ok)
        return made.err;
    const Outcome entered =
        runCommand("ip", {"netns", "exec", probe, "ip", "link", "set", "lo", "up"});
    deleteNamespace(probe);
    if (!entered.ok)
        return "entering a namespace failed: " + entered.err.trimmed();
    const Outcome unshared =
        runCommand("unshare", {"--net", "--mount", "sh", "-c",
                               "mount --make-rprivate / && ip link set lo up"});
    if (!unshared.ok)
        return "unshare --net --mount failed: " + unshared.err.trimmed();
    return {};
}

} // namespace

QString unavailableReason() {
    static const QString reason = probeNamespaces();
    return reason;
}

bool underCi() {
    const QByteArray ci = qgetenv("CI").trimmed().toLower();
    return ci == "true" || ci == "1";
}

Lab::Lab() {
    static std::once_flag swept;
    std::call_once(swept, sweepLeftovers);
    switchNs = newNamespaceName();
    ip({"netns", "add", switchNs});
    try {
        ip({"-n", switchNs, "link", "set", "lo", "up"});
    } catch (...) {
        deleteNamespace(switchNs); // no destructor runs for a half-built Lab
        throw;
    }
}

Lab::~Lab() {
    for (const auto& p : processes)
        stop(p.get());
    for (const QString& ns : hostNs)
        deleteNamespace(ns);
    deleteNamespace(switchNs);
}

QString Lab::subnetBroadcast(int subnet) {
    return QString("10.77.%1.255").arg(subnet);
}

void Lab::ensureBridge(int subnet) {
    if (bridges.contains(subnet))
        return;
    const QString br = QString("br%1").arg(subnet);
    ip({"-n", switchNs, "link", "add", br, "type", "bridge"});
    ip({"-n", switchNs, "link", "set", br, "up"});
    bridges.insert(subnet);
}

Host Lab::addHost(const QList<int>& subnets) {
    const int number = int(hostNs.size()) + 1;
    if (number > 254)
        throw std::runtime_error("a /24 subnet has room for 254 hosts");
    Host host;
    host.ns = newNamespaceName();
    ip({"netns", "add", host.ns});
    hostNs << host.ns;
    ip({"-n", host.ns, "link", "set", "lo", "up"});
    for (int i = 0; i < subnets.size(); ++i) {
        const int subnet = subnets[i];
        if (subnet < 0 || subnet > 254)
            throw std::runtime_error("subnet number out of range");
        ensureBridge(subnet);
        Adapter a;
        a.device = QString("eth%1").arg(i);
        a.switchPort = QString("h%1a%2").arg(number).arg(i);
        a.subnet = subnet;
        a.ip = QString("10.77.%1.%2").arg(subnet).arg(number);
        a.broadcast = subnetBroadcast(subnet);
        // Both ends are created straight inside their namespaces, never in the caller's.
        ip({"-n", switchNs, "link", "add", a.switchPort, "type", "veth", "peer", "name", a.device,
            "netns", host.ns});
        ip({"-n", switchNs, "link", "set", a.switchPort, "master", QString("br%1").arg(subnet)});
        ip({"-n", switchNs, "link", "set", a.switchPort, "up"});
        ip({"-n", host.ns, "addr", "add", QString("%1/%2").arg(a.ip).arg(a.prefix), "brd", "+",
            "dev", a.device});
        ip({"-n", host.ns, "link", "set", a.device, "up"});
        waitForCarrier(host.ns, a.device);
        waitForCarrier(switchNs, a.switchPort, true);
        host.adapters << a;
    }
    return host;
}

bool Lab::setCable(const Host& host, int adapter, bool connected) {
    const Adapter& a = host.adapters.at(adapter);
    if (!runCommand("ip", {"-n", switchNs, "link", "set", a.switchPort, connected ? "up" : "down"})
             .ok)
        return false;
    if (connected) {
        waitForCarrier(host.ns, a.device);
        waitForCarrier(switchNs, a.switchPort, true);
    }
    return true;
}

QProcess* Lab::start(const Host& host, const QString& program, const QStringList& args,
                     const QProcessEnvironment& env) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // "ip netns exec" execs the program in place, so the QProcess pid is the program's own.
    p->start("ip", QStringList{"netns", "exec", host.ns, program} + args);
    if (!p->waitForStarted(kCommandTimeoutMs))
        return nullptr;
    if (!waitUntilInside(*p, host.ns)) {
        // Stuck on the way in: of no use to the caller.
        stop(p.get());
        return nullptr;
    }
    processes.push_back(std::move(p));
    return processes.back().get();
}

bool Lab::stop(QProcess* process, int timeoutMs) {
    if (!process || process->state() == QProcess::NotRunning)
        return true;
    process->terminate();
    if (process->waitForFinished(timeoutMs))
        return true;
    process->kill();
    return process->waitForFinished(timeoutMs);
}

std::optional<QByteArray> Lab::run(const QString& ns, const QString& program,
                                   const QStringList& args, int timeoutMs) {
    const Outcome o = runCommand("ip", QStringList{"netns", "exec", ns, program} + args, timeoutMs);
    if (!o.ok)
        return std::nullopt;
    return o.out;
}

int Lab::openSocket(const QString& ns, int domain, int type) {
    int fd = -1;
    // setns changes only the calling thread, so a throw-away thread does it; the socket keeps
    // the namespace it was born in after the thread is gone.
    std::thread worker([&] {
        const QByteArray path = QString("/var/run/netns/" + ns).toLocal8Bit();
        const int nsFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0)
            return;
        if (::setns(nsFd, CLONE_NEWNET) == 0)
            fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
        ::close(nsFd);
    });
    worker.join();
    return fd;
}

QStringList Lab::namespaces() const {
    return QStringList{switchNs} + hostNs;
}

void Lab::sweepLeftovers() {
    static const QRegularExpression ours("^cvt(\\d+)n\\d+$");
    const Outcome o = runCommand("ip", {"netns", "list"});
    for (const QByteArray& line : o.out.split('\n')) {
        const QString name = QString::fromLatin1(line).section(' ', 0, 0);
        const QRegularExpressionMatch m = ours.match(name);
        if (m.hasMatch() && !pidAlive(m.captured(1).toInt()))
            deleteNamespace(name);
    }
}

} // namespace Netns
