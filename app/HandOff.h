#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class CorvaneWindow;
class LFile;
class QLocalServer;
class QLocalSocket;

namespace platform {
class InstanceLock;
}

// The single-instance hand-off: a second start passes its command-line paths to the running
// copy as one record over a local socket and ends.
class HandOff {
public:
    static const QString serverName;
    // The file in the settings folder whose claim makes a copy the running one.
    static const QString lockName;
    // Largest data part of a hand-off record; paths beyond it are left out by the encoder.
    static constexpr int maxDataBytes = 1024 * 1024;

    static QByteArray encodePaths(const QStringList& paths);
    // Paths of one record; a missing or short string gives an empty path.
    static QStringList decodePaths(const QByteArray& record);
    // One entry per path that exists; the caller owns the entries.
    static std::vector<LFile*> entriesFromPaths(const QStringList& paths);

    // How a start goes on once it has asked for the claim on the lock file.
    enum class Start { First, HandedOver, Unanswered };
    // A start whose claim is taken hands its paths to the holder, asking again within a bound:
    // the holder may not listen yet, or may be on its way out and let go of the claim. A start
    // that holds the claim, or has no usable lock file, hands over only to a copy that listens
    // already (one of another settings folder, or one without the claim).
    static Start begin(platform::InstanceLock& lock, const QStringList& paths);
    // Second start: true when a running copy took the paths.
    static bool sendToRunningCopy(const QStringList& paths);
    // First start: listens on the name, clearing a leftover of a crashed copy; null on failure.
    static std::unique_ptr<QLocalServer> listen();
    // Where the local server lives on this platform.
    static QString serverPath();
};

// Reads one hand-off record from an accepted connection and offers its entries in the window.
void readSocketData(QLocalSocket* socket, CorvaneWindow* window);
