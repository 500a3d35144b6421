#pragma once

#include "dsp/RealFft.h"

#include <vector>

namespace tolmar {

// One channel's phase history along one succession of frames: its previous analysis spectrum, per analysis bin
// the rotation its region used in the previous frame, and per peak the rotation its region takes in this frame.
struct PhaseTrack {
    std::vector<Complex> previousSpectrum;
    std::vector<Complex> rotation;
    std::vector<Complex> nextRotation;
    std::vector<Complex> peakRotation;
    bool aligned = true; // every rotation is exactly 1

    void assign(int bins);         // allocates
    void clear() noexcept;         // silent history, every rotation 1
    void forgetSpectra() noexcept; // silent history, rotations kept
};

// How a frame is to be shifted.
struct ShiftSettings {
    float ratio = 1.0f;         // every frequency is multiplied by it
    float envelopeRatio = 1.0f; // the spectral envelope moves by it
    bool moveFormants = false;  // envelopeRatio differs from ratio: bins are rescaled
    float formantBase = 0.0f;   // fundamental hint, cycles per sample; 0 for none
};

// One frame's spectral decisions, the same for every channel: computed once, then only read.
struct FramePlan {
    ShiftSettings settings;
    int peakCount = 0;                  // 0: a silent frame, nothing decided
    std::vector<int> peakBin;           // per peak
    std::vector<int> regionStart;       // per peak its region's first bin; then the end of the last region
    std::vector<int> peakShift;         // per peak: the whole bins its region moves by
    std::vector<int> peakLoudest;       // per peak: the channel loudest at it
    std::vector<float> peakDeviation;   // per peak: that channel's phase advance off the bin centre's, radians
    std::vector<float> peakTrueBin;     // per peak: that channel's true frequency, in bins
    std::vector<float> envelope;        // the input's spectral envelope (when the formants move)
    std::vector<float> desiredEnvelope; // the envelope wanted at each output bin (when the formants move)
};

// The phase vocoder's spectral decisions for one frame, taken once for all channels on their mean power
// (stereo-linked): the peaks and their regions of influence, each region's whole-bin shift (from the true
// frequency of the channel loudest at the peak) and the spectral envelope. Each channel then applies that plan
// to its own spectrum, with its region rotations advanced by its own phases, so both channels move the same
// partials by the same bins and keep their level and time relations. configure() allocates; decide() and
// apply() are real-time safe.
class FrameDecisions {
public:
    // Frames of blockLength samples every interval samples. Allocates.
    void configure(int blockLength, int interval);

    // Decides the frame from the spectra of `channels` channels (1 or 2), each against its track's previous
    // spectrum. The plan stays as it is until the next decide().
    const FramePlan& decide(const Complex* const* spectra, const PhaseTrack* const* tracks, int channels,
                            const ShiftSettings& settings) noexcept;
    // Channel `channel` along the plan: its regions' rotations advanced from its track's previous frame (anchor < 0)
    // or set so that each region's content keeps its phase at frame index `anchor`, and recorded in the track
    // (not its spectrum); then its regions moved, rotated and rescaled into `out` (all bins). A silent frame
    // gives silence and leaves the track as it is.
    void apply(const Complex* spectrum, int channel, PhaseTrack& track, int anchor, Complex* out) const noexcept;

private:
    int findPeaks(const Complex* const* spectra, int channels) noexcept;
    int keepHarmonicPeaks(int count) noexcept;
    bool medianPeakSpacing(int count, bool trueFrequencies, float& spacing) noexcept;
    void shiftPeaks(const Complex* const* spectra, const PhaseTrack* const* tracks, int channels) noexcept;
    void findRegions() noexcept;
    void estimateEnvelope() noexcept;
    void moveEnvelope() noexcept;
    int estimateHalfWidth() noexcept;
    float phaseDeviation(Complex a, Complex b, int k) const noexcept;
    float deviationAt(Complex value, const PhaseTrack& track, int k) const noexcept;
    double trueBinOf(int k, float deviation) const noexcept;
    bool advanceRotations(const Complex* spectrum, int channel, PhaseTrack& track, int anchor) const noexcept;
    Complex nextRotation(Complex rotation, double advance, double trueBin, int anchor) const noexcept;
    void recordRotations(PhaseTrack& track, bool aligned) const noexcept;
    void synthesise(const Complex* in, const PhaseTrack& track, Complex* out) const noexcept;

    int blockLength = 16;
    int interval = 1;
    int bins = 9;
    FramePlan plan;

    std::vector<Complex> hopTwiddle; // exp(-i 2 pi k interval / blockLength)
    std::vector<float> power;        // the channels' mean
    std::vector<float> smoothedOnce;
    std::vector<double> prefix;
    std::vector<float> spacings;
};

} // namespace tolmar
