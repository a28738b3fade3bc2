/*
 * Gives system tests a scratch home with settings, a line-by-line driver for an observer process
 * and a private sound server. A CopyHome comes first, since its env() is what a process is started
 * with, and it has to outlive that process because its folder goes with it. Watched writes
 * commands to the observer and collects its report lines in one growing list, and it reads new
 * output only inside a wait. The waits block and poll against a clock, so no event loop is needed.
 */
#pragma once

// Copies of the program and of the observer in a Lab, with their homes and reports.
#include "BuildSettings.h"
#include "Netns.h"
#include "TestPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <optional>

// Each CopyHome stores this same key, so copies started from different homes share it.
inline const QString chatKey = "system-test-chat-key";

// HOME and TMPDIR of one copy, with a chosen chat key (written in its stored form, computed
// by the test peer's own AES) and further settings.
class CopyHome {
public:
    // The settings follow messageKey in the [General] group, one per line, so a plain "name=value"
    // entry lands there. The file has to be written before a copy starts with this home.
    explicit CopyHome(const QStringList& settings = {}) {
        QDir(dir.path()).mkpath("home/.Corvane");
        QDir(dir.path()).mkpath("tmp");
        // It doubles as the runtime folder, which must be private.
        QFile::setPermissions(dir.path() + "/tmp",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile ini(dir.path() + "/home/.Corvane/config.ini");
        if (ini.open(QIODevice::WriteOnly)) {
            const QByteArray stored =
                TestPeer::encMessage(chatKey, QString::fromUtf8(BuildSettings::storageKey));
            ini.write("[General]\nmessageKey=" + stored + "\n" + settings.join('\n').toUtf8() +
                      "\n");
        }
    }
    QString home() const { return dir.path() + "/home"; }
    QString receiveFolder() const { return home() + "/Corvane"; }
    QString tmp() const { return dir.path() + "/tmp"; }
    QProcessEnvironment env(const QString& pulseServer = {}) const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // With no server given, a PULSE_SERVER inherited from the test's own environment stays as
        // it is.
        if (!pulseServer.isEmpty())
            e.insert("PULSE_SERVER", pulseServer);
        e.insert("HOME", dir.path() + "/home");
        e.insert("TMPDIR", dir.path() + "/tmp");
        e.insert("XDG_RUNTIME_DIR", dir.path() + "/tmp");
        e.insert("QT_QPA_PLATFORM", "offscreen");
        return e;
    }

private:
    // Removes the folder when destroyed.
    QTemporaryDir dir;
};

// An observer's report, line by line.
class Watched {
public:
    Watched(Netns::Lab& lab, const Netns::Host& host, const CopyHome& home)
        : proc(lab.start(host, CORVANE_OBSERVER, {}, home.env())) {}
    QProcess* process() const { return proc; }

    // Waits for a report line that satisfies `want`, looking at the lines after the last one
    // matched before (or, with fromStart, at every line each time: for predicates that collect).
    bool waitLine(const std::function<bool(const QByteArray&)>& want, int ms,
                  bool fromStart = false) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // Each round offers every line again and leaves `seen` alone, so the predicate must
            // bear repeats: filling a map by key is fine, counting calls is not.
            if (fromStart) {
                for (const QByteArray& line : lines)
                    if (want(line))
                        return true;
            } else {
                // Lines passed over are used up as well. With A, B, C collected, a wait for B
                // leaves `seen` at 2, and a later wait for A looks only from C on.
                for (; seen < lines.size(); ++seen)
                    if (want(lines[seen]))
                        return ++seen, true;
            }
            // Tested after the collected lines were looked at, so lines that have already arrived
            // are judged even when time is up or there is no process.
            if (!proc || clock.elapsed() > ms)
                return false;
            // Short slices keep the deadline in view. A line still lacking its newline stays in
            // the process's buffer until the rest arrives.
            proc->waitForReadyRead(50);
            while (proc->canReadLine())
                lines << proc->readLine().trimmed();
        }
    }
    // Judges each report by itself. The leading word is cut off, so a bare "peers" gives an empty
    // list and a test can wait for that too.
    bool waitPeers(const std::function<bool(const QList<QByteArray>&)>& want, int ms) {
        return waitLine(
            [&](const QByteArray& l) { return l.startsWith("peers") && want(l.split(' ').mid(1)); },
            ms);
    }
    // The next received text, as "IP TEXT".
    std::optional<std::pair<QString, QString>> nextMessage(int ms) {
        QByteArray found;
        if (!waitLine(
                [&](const QByteArray& l) { return l.startsWith("message ") && (found = l, 1); },
                ms))
            return std::nullopt;
        const QList<QByteArray> w = found.split(' ');
        return std::make_pair(QString::fromUtf8(w.value(1)),
                              QString::fromUtf8(QByteArray::fromHex(w.value(2))));
    }
    // The text travels as hex, so spaces and line breaks in it cannot split the command: "hi" is
    // sent as 6869.
    void send(const QString& ip, int port, bool clip, const QString& text) {
        proc->write("send " + ip.toUtf8() + " " + QByteArray::number(port) + " " +
                    (clip ? "1" : "0") + " " + text.toUtf8().toHex() + "\n");
        // Pushes the buffered bytes into the pipe, which would otherwise wait for an event loop or
        // the next blocking call.
        proc->waitForBytesWritten(1000);
    }
    void command(const QByteArray& line) {
        proc->write(line + "\n");
        proc->waitForBytesWritten(1000);
    }
    // Holds only what earlier waits have read; calling this fetches nothing new.
    const QList<QByteArray>& allLines() const { return lines; }

private:
    // Comes from the Lab and is not deleted here. waitLine() tolerates null, send() and command()
    // do not.
    QProcess* proc;
    QList<QByteArray> lines;
    qsizetype seen = 0;
};

// A PulseAudio server of the test's own with one null sink, reached over its unix socket.
class PulseServer {
public:
    PulseServer() {
        QDir(dir.path()).mkpath("run");
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_RUNTIME_DIR", dir.path() + "/run");
        env.insert("PULSE_SERVER", address());
        daemon.setProcessEnvironment(env);
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Staying in the foreground keeps the server our child, so the destructor's kill reaches
        // it. "-n" skips the default script, leaving just the modules named here, and the negative
        // idle time stops it from quitting without clients.
        daemon.start("pulseaudio", {"--daemonize=no", "--exit-idle-time=-1", "-n",
                                    "--load=module-null-sink sink_name=corvane_test",
                                    "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                                        dir.path() + "/run/native"});
        QElapsedTimer clock;
        clock.start();
        // The server counts as up once it answers a client. If none of the tries succeeds, `up`
        // stays false and ok() tells the test.
        while (!(up = pactl({"info"}).has_value()) && clock.elapsed() < 10000)
            QThread::msleep(100);
    }
    ~PulseServer() {
        daemon.kill();
        // The process should be gone before `dir`, destroyed after this body, removes the folder
        // holding its socket.
        daemon.waitForFinished(3000);
    }
    bool ok() const { return up; }
    QString address() const { return "unix:" + dir.path() + "/run/native"; }
    // A failed start, a timeout and a non-zero exit all give nullopt, while a success that prints
    // nothing gives an empty array.
    std::optional<QByteArray> pactl(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("pactl", args);
        if (!p.waitForFinished(5000) || p.exitCode() != 0)
            return std::nullopt;
        return p.readAllStandardOutput();
    }
    int volume() const {
        const auto out = pactl({"get-sink-volume", "@DEFAULT_SINK@"});
        // Takes the first percentage printed, so with several channels the first one counts:
        // "32768 / 50%" gives 50.
        const auto m = QRegularExpression("(\\d+)%").match(QString::fromUtf8(out.value_or("")));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    bool waitVolume(int want, int ms) const {
        QElapsedTimer clock;
        clock.start();
        // A failed query reads as -1 and is simply tried again. Each look runs a pactl process, so
        // the wait can overrun `ms`.
        while (volume() != want) {
            if (clock.elapsed() > ms)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

private:
    QTemporaryDir dir;
    QProcessEnvironment env;
    QProcess daemon;
    bool up = false;
};
