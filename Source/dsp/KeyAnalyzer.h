#pragma once

#include "dsp/KeyClassifier.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tolmar {

// The beat's tuning as heard so far (TuningEstimate): offset from A4 = 440 Hz (of all peaks, and of their
// densest cluster) and its spread over the frames, in cents, and the frames that had peaks.
struct TuningReading {
    double cents = 0.0;
    double clusterCents = 0.0;
    double spreadCents = 0.0;
    int frames = 0;
};

// Estimates the key of the beat on the side-chain. Low-pass decimation to about 12 kHz, 4096-point
// Hann-windowed spectra every 1024 decimated samples; the notes that explain each frame's spectral peaks
// from 25 Hz to 4 kHz (NoteSalience), on an equal-tempered grid that follows the tuning heard so far
// (TuningEstimate), vote for their pitch classes, one normalised profile per non-silent frame; after eight
// seconds' worth of non-silent frames the summed profile goes to classifyChroma and the decision stays fixed.
// A found key is fixed together with the tuning of its notes' grid (TuningEstimate::gridOffsetCents).
//
// Stages: 0 waiting, 1 analysing, 2 decided without a clear key, 3 key known.
// prepare sizes all memory; reset, restore, process and the getters never allocate, lock or throw.
class KeyAnalyzer {
public:
    KeyAnalyzer();
    ~KeyAnalyzer();
    KeyAnalyzer(const KeyAnalyzer&) = delete;
    KeyAnalyzer& operator=(const KeyAnalyzer&) = delete;

    // Host sample rate in Hz, 8000..384000. Keeps a found key (stage 3); a decision of no clear key
    // is dropped. Throws std::invalid_argument and changes nothing for an unsupported rate.
    // Preparing thread, never concurrently with process.
    void prepare(double sampleRateHz);

    // Forgets everything heard and any decision; stage 0. Audio thread.
    void reset() noexcept;

    // Resets, then fixes key index 0..23 with score 0 and stage 3, its grid `tuningCents` off A4 = 440 Hz
    // (an offset outside -100..100 reads as 0); any other index only resets. Audio thread.
    void restore(std::int32_t key, std::int32_t tuningCents = 0) noexcept;

    // Feeds `samples` samples of 1 or 2 side-chain channels. Ignored before prepare, for other channel
    // counts, and once decided. Audio thread.
    void process(const float* const* channels, int numChannels, int samples) noexcept;

    KeyEstimate result() const noexcept; // audio thread
    // Whole cents, -100..100 (TuningEstimate::gridOffsetCents), by which the found key's notes lie off
    // A4 = 440 Hz: fixed with the key, 0 while no key is known. Audio thread.
    std::int32_t tuningCents() const noexcept;
    TuningReading tuningReading() const noexcept; // the estimate so far, for measuring; audio thread
    // The pitch-class profile summed so far (index 0 = C), what the classifier is or was given; for measuring.
    std::array<float, 12> heardProfile() const noexcept;
    int stage() const noexcept;      // 0..3; audio thread
    float progress() const noexcept; // fraction 0..1 of the beat needed for a decision; audio thread

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tolmar
