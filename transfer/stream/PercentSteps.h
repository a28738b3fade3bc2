#pragma once

// Whole-percent progress of `done` bytes out of `total`: only a step past the percent reached
// so far is news, so a large file or a folder of many parts reports at most 100 rising steps.
// The parts of one folder share one count: each starts where the folder has got to.
class PercentSteps {
public:
    PercentSteps(long long done, long long total)
        : done(done), total(total), last(percentOf(done, total)) {}

    // Counts `n` more bytes; true when the whole percent has risen (then percent() is new).
    bool add(long long n) {
        done += n;
        const int now = percentOf(done, total);
        if (now <= last)
            return false;
        last = now;
        return true;
    }
    int percent() const { return last; }
    long long bytes() const { return done; }

    // 0..100; 0 for an empty total.
    static int percentOf(long long done, long long total) {
        if (total <= 0 || done <= 0)
            return 0;
        return done >= total ? 100 : int(done * 100 / total);
    }

private:
    long long done;
    long long total;
    int last;
};
