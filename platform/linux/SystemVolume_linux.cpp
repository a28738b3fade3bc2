#include "platform/SystemVolume.h"

#include <QProcess>
#include <QRegularExpression>

#include <stdexcept>

// The sound server (PulseAudio, or PipeWire through its Pulse interface) is driven through its
// own command-line client with fixed arguments; nothing from outside reaches the command line.
namespace {
constexpr int timeoutMs = 5000;
const QString defaultSink = QStringLiteral("@DEFAULT_SINK@");

QByteArray pactl(const QStringList& args, const char* step) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        p.kill();
        throw std::runtime_error(step);
    }
    return p.readAllStandardOutput();
}
} // namespace

namespace platform {

int outputVolumePercent() {
    const QString out = QString::fromUtf8(
        pactl({QStringLiteral("get-sink-volume"), defaultSink}, "get-sink-volume"));
    // "Volume: front-left: 32768 /  50% / -18.06 dB, ...": the first channel speaks for all.
    const auto m = QRegularExpression(QStringLiteral("(\\d+)%")).match(out);
    if (!m.hasMatch())
        throw std::runtime_error("get-sink-volume");
    return m.captured(1).toInt();
}

void setOutputVolumePercent(int percent) {
    pactl({QStringLiteral("set-sink-volume"), defaultSink, QString::number(percent) + "%"},
          "set-sink-volume");
}

void setOutputMuted(bool muted) {
    pactl({QStringLiteral("set-sink-mute"), defaultSink, muted ? "1" : "0"}, "set-sink-mute");
}

} // namespace platform
