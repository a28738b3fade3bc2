#pragma once

#include "tests/system/Netns.h"

#include <optional>

// The yardstick: bytes moved by socat through a plain TCP socket with 128 KiB buffers between
// two Lab hosts, over the same kind of link the copies use. Each run starts the receiving end,
// waits until it listens, then times the sending end's start to the receiving end's exit.
class SocatPipe {
public:
    SocatPipe(Netns::Lab& lab, const Netns::Host& from, const Netns::Host& to, quint16 port);

    // One file into another; seconds, or nothing when a side failed or ran past timeoutMs.
    std::optional<double> fileToFile(const QString& source, const QString& target, int timeoutMs);
    // "tar -cf - ." of one folder into "tar -xf -" in another (which must exist).
    std::optional<double> tarToTar(const QString& sourceFolder, const QString& targetFolder,
                                   int timeoutMs);

private:
    struct Command {
        QString program;
        QStringList args;
    };
    std::optional<double> timed(const Command& receiver, const Command& sender, int timeoutMs);
    bool waitListening(int timeoutMs) const;
    QString listenAddress() const;
    QString connectAddress() const;

    Netns::Lab& lab;
    const Netns::Host& from;
    const Netns::Host& to;
    quint16 port;
};
