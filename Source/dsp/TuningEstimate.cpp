#include "dsp/TuningEstimate.h"

#include <cmath>

namespace tolmar {

namespace {

constexpr double lowestHz = 60.0;
constexpr double highestHz = 2000.0;
constexpr double twoPi = 6.283185307179586;

} // namespace

void TuningEstimate::reset() noexcept
{
    sumCos = 0.0;
    sumSin = 0.0;
}

void TuningEstimate::addFrame(const FramePeak* peaks, int count) noexcept
{
    double frameCos = 0.0;
    double frameSin = 0.0;
    double frameWeight = 0.0;
    for (int i = 0; i < count; ++i) {
        const double hz = peaks[i].frequencyHz;
        const double weight = peaks[i].magnitude;
        if (!(hz >= lowestHz && hz <= highestHz && weight > 0.0 && std::isfinite(weight)))
            continue;
        // One turn per semitone: the angle is the offset from the equal-tempered grid.
        const double angle = twoPi * 12.0 * std::log2(hz / 440.0);
        frameCos += weight * std::cos(angle);
        frameSin += weight * std::sin(angle);
        frameWeight += weight;
    }
    if (frameWeight > 0.0) {
        sumCos += frameCos / frameWeight;
        sumSin += frameSin / frameWeight;
    }
}

double TuningEstimate::cents() const noexcept
{
    if (sumCos == 0.0 && sumSin == 0.0)
        return 0.0;
    return std::atan2(sumSin, sumCos) / twoPi * 100.0;
}

} // namespace tolmar
