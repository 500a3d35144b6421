/*
 * Runs the side-chain key analysis. process() cleans each sample, low-pass decimates it to about
 * 12 kHz and writes it into per-channel rings of 4096 samples. Every 1024 decimated samples, once
 * the rings are full, analyseFrame() windows and transforms each channel and averages their power.
 * It then drops silent frames, finds peaks, feeds the tuning estimate and adds one normalised
 * pitch-class vote to chroma. After eight seconds' worth of non-silent hops the chroma is
 * classified and stage becomes 2 or 3, after which process() ignores input.
 */
#include "dsp/KeyAnalyzer.h"

#include "dsp/Decimator.h"
#include "dsp/Key.h"
#include "dsp/LowpassDecimator.h"
#include "dsp/NoteSalience.h"
#include "dsp/PitchDetector.h"
#include "dsp/RealFft.h"
#include "dsp/RingBuffer.h"
#include "dsp/SampleRate.h"
#include "dsp/SampleSafety.h"
#include "dsp/TuningEstimate.h"
#include "dsp/WindowFunctions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace tolmar {

namespace {

constexpr int frameSize = 4096;
// 2049 bins, 0 to Nyquist.
constexpr int bins = frameSize / 2 + 1;
constexpr int hopSize = 1024;
// A peak rises strictly above the bin below it, so no two peaks are neighbours: at most one per two bins.
constexpr int maxPeaks = bins / 2;
static_assert(maxPeaks <= NoteSalience::maxPeaks, "every peak of a frame can vote");
constexpr double targetRate = 12000.0;
// With analysisRate 12000 a decision needs 96000 analysed samples: the 94th non-silent hop, at
// 96256, crosses it.
constexpr double secondsToDecide = 8.0;
constexpr double silenceMeanSquare = 1e-8;
// Peaks from 25 Hz, where the partials of the lowest notes looked for begin, to 4 kHz, or less where the
// anti-alias filter's edge (0.38 of the analysis rate) comes first; those at least 1 % of the strongest.
constexpr double lowestPeakHz = 25.0;
constexpr double highestPartialHz = 4000.0;
constexpr double partialBandOfRate = 0.38;
constexpr float peakThreshold = 0.01f;

} // namespace

struct KeyAnalyzer::Impl {
    // Real transform of one 4096-sample frame: bins 0..2048 are all that is needed. Made once by the first prepare.
    RealFft fft;

    // Both rings share writeIndex, so equal positions hold the same instant and writeIndex is
    // always the oldest sample once full.
    std::array<std::array<float, frameSize>, 2> history{}; // per channel, circular, sharing writeIndex
    std::array<float, frameSize> window{};
    std::array<float, bins> magnitudes{};
    std::array<FramePeak, maxPeaks> peaks{};
    std::array<float, 12> chroma{};
    LowpassDecimator decimator; // to about 12 kHz
    TuningEstimate tuning;
    NoteSalience notes;
    double analysisRate = targetRate;
    double analysedSamples = 0.0;
    std::int32_t writeIndex = 0;
    // filled saturates at frameSize. hopCount keeps counting from the last analysis, or from the
    // start while the rings fill.
    std::int32_t filled = 0;
    std::int32_t hopCount = 0;
    std::int32_t channels = 1;
    bool prepared = false;
    // Holds the KeyStage integer values 0..3, written directly as numbers in analyseFrame.
    std::int32_t stage = 0;
    KeyEstimate estimate;
    std::int32_t keyTuningCents = 0;

    void makeTransform()
    {
        // Only the first call builds the transform, so preparing again never remakes it.
        if (fft.size() != frameSize)
            fft.prepare(frameSize, false);
    }

    void clear() noexcept
    {
        for (auto& ring : history)
            ring.fill(0.0f);
        chroma.fill(0.0f);
        decimator.reset();
        tuning.reset();
        analysedSamples = 0.0;
        writeIndex = 0;
        filled = 0;
        hopCount = 0;
        estimate = {};
        keyTuningCents = 0;
        stage = 0;
    }

    void fixKey(std::int32_t key, std::int32_t cents) noexcept
    {
        // A fixed key carries score 0, whatever score it was found with.
        estimate = {key, 0.0f};
        keyTuningCents = isTuningCents(cents) ? cents : 0;
        stage = toInt(KeyStage::keyKnown);
    }

    double decisionSamples() const noexcept { return secondsToDecide * analysisRate; }

    int findPeaks(double highestHz) noexcept;
    void analyseFrame() noexcept;
};

// Local maxima of the magnitudes from lowestPeakHz to highestHz, at least peakThreshold of the largest there,
// at their parabola-refined frequencies, ascending, into `peaks`; returns their count.
int KeyAnalyzer::Impl::findPeaks(double highestHz) noexcept
{
    // Example at 12000 Hz: binHz is about 2.93, lowest is ceil(8.53) = 9 and highest is
    // int(1365.3) = 1365.
    const double binHz = analysisRate / frameSize;
    // Clamped to 2..bins-2 so the neighbours k-1 and k+1 are always valid indices.
    const int lowest = std::max(2, static_cast<int>(std::ceil(lowestPeakHz / binHz)));
    const int highest = std::min(bins - 2, static_cast<int>(highestHz / binHz));
    float bandLargest = 0.0f;
    for (int k = lowest; k <= highest; ++k)
        bandLargest = std::max(bandLargest, magnitudes[static_cast<std::size_t>(k)]);
    const float threshold = peakThreshold * bandLargest;

    int peakCount = 0;
    for (int k = lowest; k <= highest; ++k) {
        const float before = magnitudes[static_cast<std::size_t>(k - 1)];
        const float at = magnitudes[static_cast<std::size_t>(k)];
        const float after = magnitudes[static_cast<std::size_t>(k + 1)];
        // Strictly above the bin below but only at least the bin above, so a flat top counts once,
        // at its lowest bin. The at > 0 test rejects everything in an all-zero band, where the
        // threshold is 0.
        if (!(at >= threshold && at > before && at >= after && at > 0.0f))
            continue;
        const double frequency = refinePeriod(k, before, at, after) * binHz;
        // Cannot happen with cleaned input; keeps the note search away from bad values.
        if (!(frequency > 0.0) || !std::isfinite(frequency))
            continue;
        peaks[static_cast<std::size_t>(peakCount++)] = {frequency, at};
    }
    return peakCount;
}

void KeyAnalyzer::Impl::analyseFrame() noexcept
{
    // Power is summed over the channels into magnitudes, so it starts from zero each frame.
    magnitudes.fill(0.0f);
    double energy = 0.0;
    // One time buffer and one spectrum serve every channel: each forward() overwrites the
    // spectrum, so its power is added before the next channel is loaded.
    float* frame = fft.time();
    const Complex* spectrum = fft.spectrum();
    for (std::int32_t c = 0; c < channels; ++c) {
        // The ring oldest-first into the windowed frame.
        forEachRunFrom(history[static_cast<std::size_t>(c)].data(), writeIndex, frameSize,
                       [&](const float* run, int offset, int count) {
                           for (int j = 0; j < count; ++j) {
                               const float x = run[j];
                               // Energy is taken from the unwindowed samples of all channels,
                               // hence the gate below scales by the channel count.
                               energy += static_cast<double>(x * x);
                               frame[offset + j] = x * window[static_cast<std::size_t>(offset + j)];
                           }
                       });
        fft.forward();
        for (int k = 0; k < bins; ++k) {
            const float re = spectrum[k].re;
            const float im = spectrum[k].im;
            magnitudes[static_cast<std::size_t>(k)] += re * re + im * im;
        }
    }

    // Silence gate at a mean square of 1e-8 (about -80 dBFS): such a frame leaves no trace.
    if (energy < static_cast<double>(channels) * frameSize * silenceMeanSquare)
        return;

    stage = 1;
    // Only non-silent hops advance analysedSamples, so silence delays the decision and the
    // progress.
    analysedSamples += hopSize;

    // Magnitude averaged in power over the channels.
    const auto channelCount = static_cast<float>(channels);
    for (auto& magnitude : magnitudes)
        magnitude = std::sqrt(magnitude / channelCount);

    // The band's top is 4 kHz unless the analysis rate is below about 10526 Hz. At 10000 Hz, for
    // example, it is 3800 Hz.
    const double highestHz = std::min(highestPartialHz, partialBandOfRate * analysisRate);
    const int peakCount = findPeaks(highestHz);
    tuning.addFrame(peaks.data(), peakCount);
    std::array<float, 12> frameWeights{};
    const float totalWeight =
        notes.addPitchClassWeights(peaks.data(), peakCount, highestHz, frameWeights, tuning.cents());

    // Each frame with peaks adds a profile summing to 1, whatever its loudness.
    if (totalWeight > 0.0f)
        for (std::size_t i = 0; i < 12; ++i)
            chroma[i] += frameWeights[i] / totalWeight;

    // The decision happens once: with stage 2 or 3, process() returns before any further frame.
    if (analysedSamples >= decisionSamples()) {
        estimate = classifyChroma(chroma);
        stage = estimate.key >= 0 ? 3 : 2;
        // The grid offset is kept only with a key, so a no-key decision reads 0 cents.
        keyTuningCents = estimate.key >= 0 ? tuning.gridOffsetCents() : 0;
    }
}

KeyAnalyzer::KeyAnalyzer() : impl(std::make_unique<Impl>()) {}

KeyAnalyzer::~KeyAnalyzer() = default;

void KeyAnalyzer::prepare(double sampleRateHz)
{
    if (!isSupportedSampleRate(sampleRateHz))
        throw std::invalid_argument("Unsupported key-analysis sample rate");

    auto& state = *impl;
    // Read before clear() wipes them, so a found key survives re-preparation. A stage-2 decision
    // is not kept.
    const std::int32_t foundKey = state.estimate.key;
    const std::int32_t foundCents = state.keyTuningCents;
    state.makeTransform();

    state.decimator.setFactor(decimationFactor(sampleRateHz, targetRate));
    // The rate follows the decimation actually chosen, so it may differ from 12000 Hz.
    state.analysisRate = sampleRateHz / state.decimator.decimation();
    fillHannWindow(state.window.data(), frameSize);

    state.prepared = true;
    state.clear();
    if (isKey(foundKey))
        state.fixKey(foundKey, foundCents);
}

void KeyAnalyzer::reset() noexcept { impl->clear(); }

void KeyAnalyzer::restore(std::int32_t key, std::int32_t tuningCents) noexcept
{
    impl->clear();
    if (isKey(key))
        impl->fixKey(key, tuningCents);
}

void KeyAnalyzer::process(const float* const* channels, int numChannels, int samples) noexcept
{
    auto& state = *impl;
    // Stage 2 or 3 means decided, so input after a decision is ignored.
    if (samples < 1 || (numChannels != 1 && numChannels != 2) || !state.prepared || state.stage >= 2)
        return;
    if (channels == nullptr || channels[0] == nullptr || (numChannels == 2 && channels[1] == nullptr))
        return;

    state.channels = numChannels;
    for (int i = 0; i < samples; ++i) {
        // Zeroed so the second slot is defined for mono input.
        float frame[2] = {};
        for (int c = 0; c < numChannels; ++c)
            frame[c] = cleanSample(channels[c][i]);
        float decimated[2] = {};
        // push() yields an output only on some input samples; the others add nothing to the rings.
        if (!state.decimator.push(frame, numChannels, decimated))
            continue;

        for (int c = 0; c < numChannels; ++c)
            state.history[static_cast<std::size_t>(c)][static_cast<std::size_t>(state.writeIndex)] = decimated[c];
        state.writeIndex = ringNext(state.writeIndex, frameSize);
        state.filled = std::min(state.filled, frameSize - 1) + 1;
        // The first analysis falls on the sample that fills the rings, since hopCount is already
        // past 1024 by then; later ones follow every 1024 samples.
        if (++state.hopCount >= hopSize && state.filled == frameSize) {
            state.hopCount = 0;
            state.analyseFrame();
            // The rest of the block is dropped once decided.
            if (state.stage >= 2)
                return;
        }
    }
}

KeyEstimate KeyAnalyzer::result() const noexcept { return impl->estimate; }

std::int32_t KeyAnalyzer::tuningCents() const noexcept
{
    return impl->keyTuningCents;
}

TuningReading KeyAnalyzer::tuningReading() const noexcept
{
    const auto& tuning = impl->tuning;
    return {tuning.cents(), tuning.clusterCents(), tuning.spreadCents(), tuning.frames()};
}

std::array<float, 12> KeyAnalyzer::heardProfile() const noexcept { return impl->chroma; }

int KeyAnalyzer::stage() const noexcept { return impl->stage; }

float KeyAnalyzer::progress() const noexcept
{
    // Capped at 1, since the last hop can pass the decision length.
    return static_cast<float>(std::min(impl->analysedSamples / impl->decisionSamples(), 1.0));
}

} // namespace tolmar
