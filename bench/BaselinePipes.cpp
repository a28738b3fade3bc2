/*
 * Builds a receiver and a sender command for each kind of copy and passes both to `timed`, so the
 * yardsticks differ in their commands and not in how they are measured. Control runs from the
 * receiver's start in `to`, through polling for its port, to the sender's start in `from`. The lab
 * and both hosts are held by reference and must outlive the object.
 */
#include "bench/BaselinePipes.h"

#include <QElapsedTimer>
#include <QThread>

namespace {
const QString kBuffer = "-b131072";

// A budget already used up becomes 1 ms, since waitForFinished takes -1 as waiting without limit.
bool succeeded(QProcess* p, qint64 timeoutMs) {
    return p->waitForFinished(int(qMax<qint64>(timeoutMs, 1))) &&
           p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
}
} // namespace

BaselinePipes::BaselinePipes(Netns::Lab& lab, const Netns::Host& from, const Netns::Host& to,
                             quint16 port)
    : lab(lab), from(from), to(to), port(port) {}

QString BaselinePipes::listenAddress() const {
    return QString("TCP-LISTEN:%1,reuseaddr").arg(port);
}

QString BaselinePipes::connectAddress() const {
    return QString("TCP:%1:%2").arg(to.ip()).arg(port);
}

std::optional<double> BaselinePipes::socatFile(const QString& source, const QString& target,
                                               int timeoutMs) {
    // With -u socat carries bytes one way, from its first address to its second, so the two ends
    // list file and socket in opposite order.
    return timed({"socat", {kBuffer, "-u", listenAddress(), "CREATE:" + target}},
                 {"socat", {kBuffer, "-u", "OPEN:" + source, connectAddress()}}, timeoutMs);
}

std::optional<double> BaselinePipes::plainFile(const QString& source, const QString& target,
                                               int timeoutMs) {
    const QString portText = QString::number(port);
    return timed({CORVANE_PLAIN_PIPE, {"receive", portText, target}},
                 {CORVANE_PLAIN_PIPE, {"send", to.ip(), portText, source}}, timeoutMs);
}

std::optional<double> BaselinePipes::tarFolder(const QString& sourceFolder,
                                               const QString& targetFolder, int timeoutMs) {
    // The paths travel as positional parameters, never inside the script text, and pipefail
    // lets a failing tar fail the run. As root, tar would otherwise also restore owners, modes
    // and times, work that a receiving copy of the program does not do.
    const QString send = QString("tar -C \"$1\" -cf - . | socat %1 -u STDIN \"$2\"").arg(kBuffer);
    const QString receive = QString("socat %1 -u \"$1\" STDOUT | tar -C \"$2\" -xf - -m "
                                    "--no-same-owner --no-same-permissions")
                                .arg(kBuffer);
    // The second "bash" fills $0 of the script, which makes the address $1 and the folder $2.
    return timed({"bash", {"-o", "pipefail", "-c", receive, "bash", listenAddress(), targetFolder}},
                 {"bash", {"-o", "pipefail", "-c", send, "bash", sourceFolder, connectAddress()}},
                 timeoutMs);
}

std::optional<double> BaselinePipes::timed(const Command& receiver, const Command& sender,
                                           int timeoutMs) {
    QProcess* in = lab.start(to, receiver.program, receiver.args);
    if (!in || !waitListening(to, port, 5000))
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    QProcess* out = lab.start(from, sender.program, sender.args);
    if (!out)
        return std::nullopt;
    // The receiver is awaited first because its exit ends the measured time; the sender's wait
    // comes after the clock is read and adds nothing. Both share one budget: with 60000 ms and a
    // receiver done at 45000, the sender has 15000 left.
    const bool inOk = succeeded(in, timeoutMs - clock.elapsed());
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const bool outOk = succeeded(out, timeoutMs - clock.elapsed());
    Netns::Lab::stop(in);
    Netns::Lab::stop(out);
    if (!inOk || !outOk)
        return std::nullopt;
    return seconds;
}

bool BaselinePipes::waitListening(const Netns::Host& host, quint16 port, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Asks the kernel's socket table instead of connecting, because a trial connection would
        // use up the single one socat accepts. -H drops the heading, so any text left is a
        // listening socket.
        const auto out =
            Netns::Lab::run(host.ns, "ss", {"-Hltn", QString("sport = :%1").arg(port)});
        if (out && !out->trimmed().isEmpty())
            return true;
        QThread::msleep(10);
    }
    return false;
}
