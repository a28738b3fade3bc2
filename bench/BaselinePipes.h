#pragma once

#include "tests/system/Netns.h"

#include <optional>

// The yardsticks: bytes moved through a plain TCP socket between two Lab hosts, over the same
// kind of link the copies use. Each run starts the receiving end, waits until it listens, then
// times the sending end's start to the receiving end's exit.
class BaselinePipes {
public:
    BaselinePipes(Netns::Lab& lab, const Netns::Host& from, const Netns::Host& to, quint16 port);

    // One file into another by socat with 128 KiB blocks; seconds, or nothing when a side
    // failed or ran past timeoutMs.
    std::optional<double> socatFile(const QString& source, const QString& target, int timeoutMs);
    // The same by plain_pipe: sendfile into the socket, recv into 1 MiB and write out.
    std::optional<double> plainFile(const QString& source, const QString& target, int timeoutMs);
    // "tar -cf - ." of one folder through socat into "tar -xf -" in another (which must exist).
    std::optional<double> tarFolder(const QString& sourceFolder, const QString& targetFolder,
                                    int timeoutMs);

    // True once something listens on TCP `port` inside the host's namespace, false when
    // nothing does within timeoutMs.
    static bool waitListening(const Netns::Host& host, quint16 port, int timeoutMs);

private:
    struct Command {
        QString program;
        QStringList args;
    };
    std::optional<double> timed(const Command& receiver, const Command& sender, int timeoutMs);
    QString listenAddress() const;
    QString connectAddress() const;

    Netns::Lab& lab;
    const Netns::Host& from;
    const Netns::Host& to;
    quint16 port;
};
