#pragma once

#include <functional>
#include <vector>

// This machine's speed drifts from one minute to the next, far more than the differences the
// benchmark looks for. So a baseline and the program run back to back in each round, the ratio
// of the two is taken within the round, and a figure is the median over the rounds, with the
// spread of the rounds beside it.

// One figure per round, in round order.
class Samples {
public:
    Samples() = default;
    explicit Samples(std::vector<double> values) : values(std::move(values)) {}

    void add(double value) { values.push_back(value); }
    int size() const { return int(values.size()); }
    double at(int round) const { return values.at(size_t(round)); }
    double median() const;
    double min() const;
    double max() const;

    // Round by round: this round's figure divided by other's figure of the same round.
    Samples over(const Samples& other) const;
    // Round by round: the smaller of the two figures.
    Samples smaller(const Samples& other) const;
    // Round by round: fn of the figure.
    Samples map(const std::function<double(double)>& fn) const;

private:
    std::vector<double> values;
};

// One timed part of a round: its seconds. Throws when it went wrong.
using Step = std::function<double()>;

// Runs the steps back to back, rounds times: in their given order in even rounds and in reverse
// order in odd ones, so that no step always runs first (after a pause, into cold caches) or
// last. Returns the seconds of each step, in the order of steps.
std::vector<Samples> interleaved(int rounds, const std::vector<Step>& steps);
