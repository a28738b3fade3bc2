#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

// A throw-away LAN made of Linux network namespaces: one "switch" namespace holding a bridge per
// subnet, and one namespace per host, cabled to the bridges with veth pairs. Nothing is ever
// configured in the namespace the tests run in, so a crashed run cannot damage the machine's
// own network; leftovers of crashed runs are swept by the next one.
namespace Netns {

// One cable of a host. Subnet s is 10.77.s.0/24; host number k gets 10.77.s.k on it.
struct Adapter {
    QString device;     // interface name inside the host's namespace (eth0, eth1, ...)
    QString switchPort; // the cable's other end, inside the switch namespace
    int subnet = 0;
    QString ip;
    QString broadcast;
    int prefix = 24;
};

struct Host {
    QString ns;
    QList<Adapter> adapters;
    const QString& ip(int adapter = 0) const { return adapters.at(adapter).ip; }
    const QString& broadcast(int adapter = 0) const { return adapters.at(adapter).broadcast; }
};

// Empty when this process may create namespaces, otherwise the reason why not (cached).
QString unavailableReason();
// CI sets CI=true; there a missing capability is a broken runner, not a reason to skip.
bool underCi();

class Lab {
public:
    Lab(); // throws std::runtime_error when the switch namespace cannot be made
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // A new host with one adapter per listed subnet, in that order (eth0 on subnets[0], ...).
    // Throws std::runtime_error when an ip command fails.
    Host addHost(const QList<int>& subnets = {0});
    static QString subnetBroadcast(int subnet);

    // Plugs or unplugs a cable at the switch end; the host keeps its address and route.
    bool setCable(const Host& host, int adapter, bool connected);

    // Starts program inside the host's namespace; the Lab owns the process and kills it at the
    // end at the latest. Standard error is forwarded to the test output. Returns once the
    // process is inside the namespace (or has ended); null if it did not start or get in.
    QProcess* start(const Host& host, const QString& program, const QStringList& args,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    // Terminates, then kills after timeoutMs; true once the process has ended.
    static bool stop(QProcess* process, int timeoutMs = 3000);
    // Runs a short command inside the namespace; its standard output, or nothing on failure.
    static std::optional<QByteArray> run(const QString& ns, const QString& program,
                                         const QStringList& args, int timeoutMs = 10000);

    // A socket created inside namespace ns (it stays there for its whole life); the caller owns
    // the descriptor. -1 on failure. type may carry SOCK_NONBLOCK.
    static int openSocket(const QString& ns, int domain, int type);

    const QString& switchNamespace() const { return switchNs; }
    QStringList namespaces() const; // every namespace this Lab created, switch first

    // Deletes "cvt<pid>..." namespaces whose pid is no longer alive.
    static void sweepLeftovers();

private:
    void ensureBridge(int subnet);

    QString switchNs;
    QStringList hostNs;
    QSet<int> bridges;
    std::vector<std::unique_ptr<QProcess>> processes;
};

} // namespace Netns

// Skips the current test when namespaces are not available here, but fails it under CI.
#define NETNS_REQUIRE()                                                                            \
    do {                                                                                           \
        const QString netnsWhy = Netns::unavailableReason();                                       \
        if (!netnsWhy.isEmpty()) {                                                                 \
            if (Netns::underCi())                                                                  \
                FAIL() << "network namespaces unavailable under CI: " << netnsWhy.toStdString();   \
            GTEST_SKIP() << "network namespaces unavailable: " << netnsWhy.toStdString();          \
        }                                                                                          \
    } while (0)
