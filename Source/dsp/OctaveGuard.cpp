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
    bool onAnotherOctave = false;
    if (acceptedHz > 0.0f) {
        const float ratio = hz / acceptedHz;
        for (const float harmonic : harmonicRatios) {
            if (std::fabs(ratio / harmonic - 1.0f) >= ratioTolerance)
                continue;
            onAnotherOctave = true;
            // A note's first readings are no better than the next ones: an octave that has not yet held for
            // confirmReadings gives way to another after only youngConfirmReadings of it.
            const int needed = settledReadings < confirmReadings ? youngConfirmReadings : confirmReadings;
            leapReadings = harmonic == leapRatio ? leapReadings + 1 : 1;
            leapRatio = harmonic;
            if (leapReadings < needed) {
                // Follows the reading's small moves on the accepted octave.
                ++settledReadings;
                acceptedHz = hz / harmonic;
                return acceptedHz;
            }
            break;
        }
    }
    settledReadings = onAnotherOctave || acceptedHz <= 0.0f ? 1 : settledReadings + 1;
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
    settledReadings = 0;
    unvoicedReadings = 0;
}

} // namespace tolmar
