#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// Times two pieces of work that do the same job, one after the other within
// each repetition, so that a slow spell of the machine falls on both.
struct Timings {
    std::vector<double> seconds;

    double quantile(double q) const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const double at = q * double(sorted.size() - 1);
        const std::size_t low = std::size_t(at);
        const std::size_t high = std::min(low + 1, sorted.size() - 1);
        return sorted[low] + (sorted[high] - sorted[low]) * (at - double(low));
    }
    double median() const { return quantile(0.5); }
    // The middle half of the repetitions, as a share of the median.
    double spread() const { return (quantile(0.75) - quantile(0.25)) / median(); }
};

struct Pair {
    Timings ours;
    Timings baseline;
    double ratio() const { return ours.median() / baseline.median(); }
};

template <typename Work> double TimeOnce(Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `ours` and `baseline` return the time they took when they time themselves
// (a child process to its first paint), else nothing.
template <typename Ours, typename Baseline>
Pair Interleave(int repetitions, Ours ours, Baseline baseline) {
    Pair pair;
    TimeOnce(ours); // warm caches alike
    TimeOnce(baseline);
    for (int i = 0; i < repetitions; ++i) {
        // Which goes first alternates too.
        if (i % 2 == 0) {
            pair.ours.seconds.push_back(TimeOnce(ours));
            pair.baseline.seconds.push_back(TimeOnce(baseline));
        } else {
            pair.baseline.seconds.push_back(TimeOnce(baseline));
            pair.ours.seconds.push_back(TimeOnce(ours));
        }
    }
    return pair;
}

inline std::string Shown(double seconds) {
    char text[32];
    if (seconds >= 1) {
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    } else if (seconds >= 1e-3) {
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    }
    return text;
}

inline std::string Shown(const Timings& t) {
    char spread[32];
    std::snprintf(spread, sizeof spread, " +-%.0f%%", t.spread() * 50);
    return Shown(t.median()) + spread;
}
