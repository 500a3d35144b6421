#include "dsp/OctaveGuard.h"

#include <cmath>

namespace tolmar {

namespace {

constexpr float harmonicRatios[] = {2.0f, 0.5f, 3.0f, 1.0f / 3.0f};
constexpr float ratioTolerance = 0.06f;

} // namespace

float OctaveGuard::accept(float hz) noexcept
{
    // The negated comparison also takes a NaN reading for none.
    if (!(hz > 0.0f)) {
        if (++unvoicedReadings >= forgetReadings)
            reset();
        return 0.0f;
    }
    unvoicedReadings = 0;
    if (acceptedHz > 0.0f) {
        const float ratio = hz / acceptedHz;
        for (const float harmonic : harmonicRatios) {
            if (std::fabs(ratio / harmonic - 1.0f) >= ratioTolerance)
                continue;
            leapReadings = harmonic == leapRatio ? leapReadings + 1 : 1;
            leapRatio = harmonic;
            if (leapReadings < confirmReadings) {
                // Follows the reading's small moves on the accepted octave.
                acceptedHz = hz / harmonic;
                return acceptedHz;
            }
            break;
        }
    }
    leapReadings = 0;
    leapRatio = 0.0f;
    acceptedHz = hz;
    return hz;
}

void OctaveGuard::reset() noexcept
{
    acceptedHz = 0.0f;
    leapRatio = 0.0f;
    leapReadings = 0;
    unvoicedReadings = 0;
}

} // namespace tolmar
