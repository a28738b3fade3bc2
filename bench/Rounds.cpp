/*
 * Keeps one figure per round, reduces the figures to median, minimum and maximum, and times steps
 * over several rounds. Round order is what ties two Samples together: interleaved adds one figure
 * per step and round, and zip pairs them by index.
 */
#include "bench/Rounds.h"

#include <algorithm>
#include <stdexcept>

namespace {
template <class Fn> Samples zip(const Samples& a, const Samples& b, Fn fn) {
    if (a.size() != b.size())
        throw std::logic_error("figures of different numbers of rounds");
    Samples out;
    for (int i = 0; i < a.size(); ++i)
        out.add(fn(a.at(i), b.at(i)));
    return out;
}
} // namespace

double Samples::median() const {
    if (values.empty())
        return 0;
    // Sorts a copy, since values must stay in round order for at and zip.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t mid = sorted.size() / 2;
    // An even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    return sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

double Samples::min() const {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double Samples::max() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

Samples Samples::over(const Samples& other) const {
    return zip(*this, other, [](double a, double b) { return a / b; });
}

Samples Samples::smaller(const Samples& other) const {
    return zip(*this, other, [](double a, double b) { return std::min(a, b); });
}

Samples Samples::map(const std::function<double(double)>& fn) const {
    Samples out;
    for (double v : values)
        out.add(fn(v));
    return out;
}

std::vector<Samples> interleaved(int rounds, const std::vector<Step>& steps) {
    std::vector<Samples> seconds(steps.size());
    const int count = int(steps.size());
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < count; ++k) {
            // With three steps, round 0 runs 0, 1, 2 and round 1 runs 2, 1, 0. The time is filed
            // under the step's own index, whatever its turn.
            const int step = round % 2 ? count - 1 - k : k;
            seconds[size_t(step)].add(steps[size_t(step)]());
        }
    return seconds;
}
