#pragma once

#include "bench/Rounds.h"

#include <QString>
#include <QStringList>

// What the benchmark prints: one line per figure, each target judged as it is measured, and a
// summary of the judgements at the end. Missing a target is news, not a failure of the run.
class Report {
public:
    // "1.02x".
    static QString ratio(double ratio);
    // The median of per-round ratios and their range: "1.02x, spread 0.95x-1.10x" (one round:
    // "1.02x").
    static QString ratios(const Samples& ratios);
    // The median and range of the throughputs of rounds that each moved bytes, in MB/s.
    static QString throughput(qint64 bytes, const Samples& seconds);
    // The same for rounds that each did `amount` of something, in `unit` ("req/s").
    static QString rate(double amount, const Samples& seconds, const QString& unit,
                        int decimals = 1);
    // "3.7 MiB".
    static QString mebibytes(qint64 bytes);
    // Every round's ratio, in round order: "0.98 1.02 1.01".
    static QString eachRound(const Samples& ratios);

    // A figure with no target.
    void figure(const QString& label, const QString& value);
    // A figure judged against a target: pass tells whether it was met, target how it reads.
    void judged(const QString& label, const QString& value, bool pass, const QString& target);
    void note(const QString& text);
    void summary() const;

private:
    void print(const QString& line) const;

    int met = 0;
    QStringList missed;
};
