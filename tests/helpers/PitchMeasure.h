#pragma once

#include "dsp/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace testing_support {

// Frequency of the strongest component between lowHz and highHz of n samples at sampleRate: Hann-windowed DTFT
// magnitude on a grid of stepCents, refined by a parabola through the log magnitudes around the maximum.
inline double spectralPeakHz(const float* x, int n, double sampleRate, double lowHz, double highHz,
                             double stepCents = 2.0)
{
    constexpr double twoPi = 6.283185307179586;
    std::vector<double> windowed(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        windowed[static_cast<std::size_t>(i)] = x[i] * (0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / n));
    auto magnitude = [&](double hz) {
        const double w = twoPi * hz / sampleRate;
        const double c = std::cos(w);
        const double s = std::sin(w);
        double re = 0.0, im = 0.0, rotRe = 1.0, rotIm = 0.0;
        for (double v : windowed) {
            re += v * rotRe;
            im += v * rotIm;
            const double next = rotRe * c - rotIm * s;
            rotIm = rotRe * s + rotIm * c;
            rotRe = next;
        }
        return std::log(std::hypot(re, im) + 1e-30);
    };
    const int steps = static_cast<int>(1200.0 * std::log2(highHz / lowHz) / stepCents);
    std::vector<double> values(static_cast<std::size_t>(steps) + 1);
    for (int k = 0; k <= steps; ++k)
        values[static_cast<std::size_t>(k)] = magnitude(lowHz * std::exp2(k * stepCents / 1200.0));
    const auto best = static_cast<int>(std::max_element(values.begin(), values.end()) - values.begin());
    double offset = 0.0;
    if (best > 0 && best < steps) {
        const auto at = static_cast<std::size_t>(best);
        offset = tolmar::refinePeriod(best, values[at - 1], values[at], values[at + 1]) - best;
    }
    return lowHz * std::exp2((best + offset) * stepCents / 1200.0);
}

} // namespace testing_support
