#include "dsp/TuningEstimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolmar {

namespace {

constexpr double lowestHz = 60.0;
constexpr double highestHz = 2000.0;
constexpr double twoPi = 6.283185307179586;
constexpr int bins = TuningEstimate::histogramBins;

// The 1-cent bin 0..99 of a pitch in semitones from A4: its offset from the nearest note, -50..49 cents.
int binOf(double semitones)
{
    const double offset = semitones - std::round(semitones);
    return std::clamp(static_cast<int>(std::floor((offset + 0.5) * bins)), 0, bins - 1);
}

int wrapped(int bin)
{
    return (bin % bins + bins) % bins;
}

} // namespace

void TuningEstimate::reset() noexcept
{
    sumCos = 0.0;
    sumSin = 0.0;
    directionCos = 0.0;
    directionSin = 0.0;
    frameCount = 0;
    binWeight.fill(0.0);
    binCos.fill(0.0);
    binSin.fill(0.0);
}

void TuningEstimate::addFrame(const FramePeak* peaks, int count) noexcept
{
    double frameCos = 0.0;
    double frameSin = 0.0;
    double frameWeight = 0.0;
    std::array<double, histogramBins> weights{}, cosines{}, sines{};
    for (int i = 0; i < count; ++i) {
        const double hz = peaks[i].frequencyHz;
        const double weight = peaks[i].magnitude;
        if (!(hz >= lowestHz && hz <= highestHz && weight > 0.0 && std::isfinite(weight)))
            continue;
        // One turn per semitone: the angle is the offset from the equal-tempered grid.
        const double semitones = 12.0 * std::log2(hz / 440.0);
        const double angle = twoPi * semitones;
        const double c = weight * std::cos(angle);
        const double s = weight * std::sin(angle);
        frameCos += c;
        frameSin += s;
        frameWeight += weight;
        const auto bin = static_cast<std::size_t>(binOf(semitones));
        weights[bin] += weight;
        cosines[bin] += c;
        sines[bin] += s;
    }
    if (frameWeight > 0.0) {
        for (std::size_t b = 0; b < weights.size(); ++b) {
            binWeight[b] += weights[b] / frameWeight;
            binCos[b] += cosines[b] / frameWeight;
            binSin[b] += sines[b] / frameWeight;
        }
        sumCos += frameCos / frameWeight;
        sumSin += frameSin / frameWeight;
        ++frameCount;
        const double length = std::hypot(frameCos, frameSin);
        if (length > 0.0) {
            directionCos += frameCos / length;
            directionSin += frameSin / length;
        }
    }
}

double TuningEstimate::cents() const noexcept
{
    if (sumCos == 0.0 && sumSin == 0.0)
        return 0.0;
    return std::atan2(sumSin, sumCos) / twoPi * 100.0;
}

double TuningEstimate::spreadCents() const noexcept
{
    const double resultant = frameCount > 0 ? std::hypot(directionCos, directionSin) / frameCount : 0.0;
    if (!(resultant > 0.0))
        return std::numeric_limits<double>::infinity();
    return std::sqrt(-2.0 * std::log(std::min(resultant, 1.0))) / twoPi * 100.0;
}

double TuningEstimate::clusterCents() const noexcept
{
    constexpr int densestHalfWidth = 3;
    int densest = 0;
    double densestWeight = 0.0;
    for (int b = 0; b < bins; ++b) {
        double weight = 0.0;
        for (int k = -densestHalfWidth; k <= densestHalfWidth; ++k)
            weight += binWeight[static_cast<std::size_t>(wrapped(b + k))];
        if (weight > densestWeight) {
            densestWeight = weight;
            densest = b;
        }
    }
    double c = 0.0;
    double s = 0.0;
    for (int k = -clusterHalfWidthCents; k <= clusterHalfWidthCents; ++k) {
        c += binCos[static_cast<std::size_t>(wrapped(densest + k))];
        s += binSin[static_cast<std::size_t>(wrapped(densest + k))];
    }
    if (c == 0.0 && s == 0.0)
        return 0.0;
    return std::atan2(s, c) / twoPi * 100.0;
}

int TuningEstimate::gridOffsetCents() const noexcept
{
    // Notes are named on the grid of cents(): near a quarter-tone the cluster may sit across the half-semitone
    // from it, and is then taken a semitone over, on the side of the notes as they were named.
    const double heard = cents();
    double estimate = clusterCents();
    if (estimate - heard > 50.0)
        estimate -= 100.0;
    else if (heard - estimate > 50.0)
        estimate += 100.0;
    // Both readings must stand clear of 440 Hz: a cluster of one instrument tuned a few cents sharp of the rest
    // does not move the grid of a beat that is at 440 Hz as a whole.
    if (!(spreadCents() <= maxSpreadCents) || std::fabs(estimate) < deadZoneCents || std::fabs(heard) < deadZoneCents)
        return 0;
    return static_cast<int>(std::lround(estimate));
}

} // namespace tolmar
