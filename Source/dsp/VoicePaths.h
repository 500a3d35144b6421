#pragma once

#include "dsp/LiveCorrector.h"
#include "dsp/PitchShifter.h"

namespace tolmar {

// What one chunk of a voice mode asks of the path that moves its pitch.
struct PathControl {
    float semitones = 0.0f;       // transposition
    float formantFactor = 1.0f;   // 1 keeps the formants where the pitch takes them (or in place, compensated)
    bool compensatePitch = false; // the formants stay in place whatever the transposition (the tuning styles)
    float formantBase = 0.0f;     // fundamental hint for the formant envelope, cycles per sample; 0 for none
    float periodSamples = 0.0f;   // the voice's detected period; 0 when unvoiced or unknown
};

// A way from the cleaned input of both channels to the wet signal of the voice modes: its delay and a chunk
// through it. Audio thread, never allocates.
class VoicePath {
public:
    virtual ~VoicePath() = default;
    virtual int latency() const noexcept = 0; // samples from input to output
    virtual void process(const float* const* inputs, float* const* outputs, int length,
                         const PathControl& control) noexcept = 0;
};

// The full path: the phase-vocoder shifter, stereo-linked.
class ShifterPath final : public VoicePath {
public:
    void prepare(double sampleRateHz); // allocates; throws std::bad_alloc
    void reset() noexcept;
    int latency() const noexcept override;
    void process(const float* const* inputs, float* const* outputs, int length,
                 const PathControl& control) noexcept override;

private:
    PitchShifter shifter;
};

// The low-latency path of the tuning styles: the TD-PSOLA corrector.
class LivePath final : public VoicePath {
public:
    void prepare(double sampleRateHz); // allocates; throws std::bad_alloc
    void reset() noexcept;
    int latency() const noexcept override;
    void process(const float* const* inputs, float* const* outputs, int length,
                 const PathControl& control) noexcept override;
    // Keeps the input only, so that a later process() starts at once; cheap standby while nothing is heard.
    void listen(const float* const* inputs, int length) noexcept;

private:
    LiveCorrector corrector;
};

} // namespace tolmar
