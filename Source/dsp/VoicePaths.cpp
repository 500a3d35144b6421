/*
 * Two interchangeable voice paths from the cleaned stereo input to the wet signal. ShifterPath
 * drives a PitchShifter whose block length is derived from the sample rate, and LivePath drives a
 * LiveCorrector. Each process() call first hands the chunk's PathControl to its engine and then
 * runs the chunk, and latency() is read back from the engine. prepare() sizes the engine and must
 * come before process().
 */
#include "dsp/VoicePaths.h"

#include <cmath>

namespace tolmar {

namespace {

// Smallest power of two of at least 1024 samples and at least 35 ms.
int shifterBlockLength(double sampleRate) noexcept
{
    // Doubles from 1024 until the 35 ms floor is met. At 48000 Hz the floor is 1680 samples, so
    // the result is 2048; at 96000 Hz it is 3360, giving 4096.
    int length = 1024;
    while (length < 0.035 * sampleRate)
        length *= 2;
    return length;
}

} // namespace

void ShifterPath::prepare(double sampleRateHz)
{
    const int blockLength = shifterBlockLength(sampleRateHz);
    // Two channels, with the block length and a sixteenth of it (128 for a 2048 block).
    shifter.configure(2, blockLength, blockLength / 16);
}

void ShifterPath::reset() noexcept
{
    shifter.reset();
}

int ShifterPath::latency() const noexcept
{
    // The path's delay is the sum of the shifter's input-side and output-side latencies.
    return shifter.inputLatency() + shifter.outputLatency();
}

void ShifterPath::process(const float* const* inputs, float* const* outputs, int length,
                          const PathControl& control) noexcept
{
    shifter.setTransposeSemitones(control.semitones);
    shifter.setFormantFactor(control.formantFactor, control.compensatePitch);
    shifter.setFormantBase(control.formantBase);
    shifter.process(inputs, length, outputs, length);
}

void LivePath::prepare(double sampleRateHz)
{
    corrector.prepare(2, sampleRateHz);
}

void LivePath::reset() noexcept
{
    corrector.reset();
}

int LivePath::latency() const noexcept
{
    return corrector.latency();
}

// Semitones become a frequency ratio by 2^(s/12): +12 gives 2, −12 gives 0.5, −7 about 0.667.
void LivePath::process(const float* const* inputs, float* const* outputs, int length,
                       const PathControl& control) noexcept
{
    // The same correction as the shifter's: the detected period, the gliding shift and the style's formants.
    corrector.setPitch(control.periodSamples, std::exp2(control.semitones / 12.0f), control.formantFactor);
    corrector.process(inputs, outputs, length);
}

void LivePath::listen(const float* const* inputs, int length) noexcept
{
    corrector.listen(inputs, length);
}

} // namespace tolmar
