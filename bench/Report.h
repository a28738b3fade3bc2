#pragma once

#include <QString>
#include <QStringList>

// What the benchmark prints: one line per figure, each target judged as it is measured, and a
// summary of the judgements at the end. Missing a target is news, not a failure of the run.
class Report {
public:
    static QString megabytesPerSecond(qint64 bytes, double seconds);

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
