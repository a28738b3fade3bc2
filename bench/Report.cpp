#include "bench/Report.h"

#include <cstdio>

namespace {
constexpr int kLabelWidth = 40;
constexpr int kValueWidth = 30;
} // namespace

QString Report::megabytesPerSecond(qint64 bytes, double seconds) {
    return QString::number(double(bytes) / 1e6 / seconds, 'f', 1) + " MB/s";
}

void Report::figure(const QString& label, const QString& value) {
    print(label.leftJustified(kLabelWidth) + " " + value);
}

void Report::judged(const QString& label, const QString& value, bool pass, const QString& target) {
    print(label.leftJustified(kLabelWidth) + " " + value.leftJustified(kValueWidth) + " " +
          (pass ? "PASS" : "FAIL") + " (target " + target + ")");
    if (pass)
        ++met;
    else
        missed << label + ": " + value + ", target " + target;
}

void Report::note(const QString& text) {
    print(text);
}

void Report::summary() const {
    print(QString("summary: %1 of %2 targets met").arg(met).arg(met + int(missed.size())));
    for (const QString& m : missed)
        print("  missed  " + m);
}

void Report::print(const QString& line) const {
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
