/*
 * Formats measurements as text and prints them to stdout one line at a time. The static functions
 * only build strings, which a caller hands to figure or judged. judged also keeps the tally that
 * summary reads, so summary belongs after the last judgement.
 */
#include "bench/Report.h"

#include <cstdio>

namespace {
constexpr int kLabelWidth = 40;
constexpr int kValueWidth = 30;
} // namespace

QString Report::ratio(double ratio) {
    return QString::number(ratio, 'f', 2) + "x";
}

QString Report::ratios(const Samples& ratios) {
    const QString median = ratio(ratios.median());
    return ratios.size() < 2
               ? median
               : median + ", spread " + ratio(ratios.min()) + "-" + ratio(ratios.max());
}

QString Report::throughput(qint64 bytes, const Samples& seconds) {
    return rate(double(bytes) / 1e6, seconds, "MB/s");
}

QString Report::rate(double amount, const Samples& seconds, const QString& unit, int decimals) {
    // Each round is turned into a rate before the median is taken. With an even number of rounds
    // this differs from dividing by the median time: 100 units in 1 s and in 4 s give rates 100
    // and 25, so 62.5, not 100 / 2.5 = 40.
    const Samples rates = seconds.map([&](double s) { return amount / s; });
    const auto number = [&](double v) { return QString::number(v, 'f', decimals); };
    const QString median = number(rates.median()) + " " + unit;
    return rates.size() < 2
               ? median
               : median + ", spread " + number(rates.min()) + "-" + number(rates.max());
}

QString Report::mebibytes(qint64 bytes) {
    return QString::number(double(bytes) / double(1 << 20), 'f', 1) + " MiB";
}

QString Report::eachRound(const Samples& ratios) {
    QStringList out;
    for (int i = 0; i < ratios.size(); ++i)
        out << QString::number(ratios.at(i), 'f', 2);
    return out.join(' ');
}

void Report::figure(const QString& label, const QString& value) {
    print(label.leftJustified(kLabelWidth) + " " + value);
}

void Report::judged(const QString& label, const QString& value, bool pass, const QString& target) {
    // Padding never cuts: a value longer than kValueWidth stays whole and pushes the verdict to
    // the right.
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
    // Flushed per line so that progress shows at once even when stdout is a file or pipe.
    std::fflush(stdout);
}
