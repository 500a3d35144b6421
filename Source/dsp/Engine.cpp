#include "dsp/Engine.h"

#include "dsp/Decimator.h"
#include "dsp/DelayLine.h"
#include "dsp/Mastering.h"
#include "dsp/OctaveGuard.h"
#include "dsp/OnePole.h"
#include "dsp/PitchDetector.h"
#include "dsp/Ramp.h"
#include "dsp/RingBuffer.h"
#include "dsp/SampleRate.h"
#include "dsp/SampleSafety.h"
#include "dsp/VoiceChains.h"
#include "dsp/VoicePaths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolmar {

namespace {

constexpr int ringSize = 512;         // analysis samples looked at per estimate
constexpr int analysisInterval = 128; // analysis samples between estimates
// The meters fall with a time constant of 0.128 s whatever the host's block length: by 0.92 over 512 samples
// at 48 kHz, about 68 dB a second.
constexpr double meterTimeConstantSeconds = 0.128;
constexpr float bypassStep = 0.01f;       // one-pole bypass fade, about 100 samples
constexpr float bypassSnap = 0.00001f;    // distance at which the fade lands exactly
constexpr double pathFadeSeconds = 0.005; // linear cross-fade between the full and the low-latency path

// The one cross-fade between the full and the low-latency path, for the wet and the dry signal alike: out =
// full at gain 0, live at gain 1 (exactly), in between linearly. out may be full.
void crossFade(const float* full, const float* live, const float* gains, float* out, int length) noexcept
{
    for (int i = 0; i < length; ++i)
        out[i] = pick(gains[i] == 1.0f, live[i], full[i] + gains[i] * (live[i] - full[i]));
}

} // namespace

bool usesLivePath(const Settings& settings) noexcept
{
    return settings.live && isTunedMode(settings.mode);
}

struct Engine::Impl {
    ShifterPath fullPath; // phase-vocoder pitch and formant shifter
    LivePath livePath;    // the low-latency corrector of the tuning styles
    double sampleRate = 48000.0;
    double wobbleTime = 0.0; // seconds, modulo 0.8
    std::int32_t maxBlock = 512;
    std::int32_t framesSinceAnalysis = 0;
    std::int32_t latencySamples = 0;
    std::int32_t liveLatencySamples = 0;
    float detectedHz = 0.0f;
    float shiftSemitones = 12.0f;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    bool prepared = false;
    bool hostBypass = false;        // the dry input passes unguarded: the host's bypass, or the fade out of it
    bool livePathHeard = false;     // the chunk's path gains reach the low-latency path somewhere
    bool fullPathIdle = false;      // not run while the low-latency path alone is heard
    std::int32_t warmUpSamples = 0; // the full path runs unheard this long after it resumed
    Mode lastMode = Mode::mosquito;
    Ramp pathRamp;   // 0 the full path, 1 the low-latency path: linear over 5 ms
    Ramp bypassRamp; // 0 wet, 1 the dry input: one-pole over about 100 samples
    Mastering mastering;
    VoiceChains voice;                // presence equaliser, band, envelope, de-esser, echo, combs, all-passes, texture
    BoxcarDecimator<float> decimator; // to about 12 kHz for the pitch detector
    RingBuffer analysisRing;          // the last ringSize decimated samples
    OctaveGuard octaveGuard;          // keeps the estimates off the voice's harmonics and sub-harmonics
    std::array<float, ringSize> analysisFrame{};
    std::array<std::vector<float>, 2> inputScratch;
    std::array<std::vector<float>, 2> dryScratch; // the chunk's input with only non-finite samples silenced
    std::array<std::vector<float>, 2> outputScratch;
    std::array<std::vector<float>, 2> liveScratch; // the corrector's output of a chunk
    std::array<DelayLine, 2> dryLines;             // the dry input, read at the latency of the path heard
    std::vector<float> pathGains;                  // the chunk's gains of the low-latency path
    std::vector<float> bypassGains;                // the chunk's gains of the dry input
    std::vector<float> dryTap;                     // one channel's chunk of the dry line at the full latency
    std::vector<float> liveDryTap;                 // the same at the low-latency path's
    std::vector<float> oscillatorScratch;          // texture oscillator values of a chunk, maxBlock entries

    void resetState() noexcept;
    void processMastering(float* const* channels, int numChannels, int offset, int length, bool bypass) noexcept;
    void processChunk(float* const* channels, int numChannels, int offset, int length, const VoiceProfile& profile,
                      const Settings& settings) noexcept;
    int analyse(float* const* channels, int numChannels, int offset, int length) noexcept;
    float updateShift(const VoiceProfile& profile, const Settings& settings, int length) noexcept;
    PathControl pathControl(const VoiceProfile& profile) const noexcept;

    void keepDryInput(const float* left, const float* right, int length) noexcept;
    // The wet chunk of both channels into outputScratch: the full path's, cross-faded with the low-latency
    // path's while that is heard (the corrector only keeps the input while it is not).
    void runPaths(const VoiceProfile& profile, bool live, int length) noexcept;
    // Mixes both channels' chunk (outputScratch with the dry line) into channels at offset: the bypass fade is
    // computed once for both; a mono bus gets channel 0, and channel 1 is still computed and metered.
    void mixChannels(float* const* channels, int numChannels, int offset, int length, bool bypass) noexcept;
    // The dry line of one channel at the latency of the path heard, into dryTap.
    void readDry(int channel, int length) noexcept;
    void mixChannel(int channel, float* destination, int length) noexcept;

    // One output sample: the wet and dry samples at their fade gains, guarded; while the host bypasses only
    // the wet part is guarded, and the settled dry input is copied (not multiplied, which would flush
    // denormals), so it comes out exactly.
    float mixSample(float wet, float wetGain, float dry, float dryGain) const noexcept
    {
        if (hostBypass)
            return pick(dryGain == 1.0f, dry, guardOutput(wet) * wetGain + dry * dryGain);
        return guardOutput(wet * wetGain + cleanSample(dry) * dryGain);
    }
};

Engine::Engine()
    : impl(std::make_unique<Impl>())
{
}

Engine::~Engine() = default;

void Engine::prepare(double sampleRateHz, int maxBlock)
{
    if (maxBlock < 1 || !isSupportedSampleRate(sampleRateHz))
        throw std::invalid_argument("Unsupported audio configuration");

    Impl& s = *impl;
    // Unprepared until every buffer has its new size: if an allocation fails part-way, process passes audio
    // through instead of running with the new block length over the old buffers.
    s.prepared = false;
    s.sampleRate = sampleRateHz;
    s.maxBlock = maxBlock;

    s.fullPath.prepare(sampleRateHz);
    s.latencySamples = std::max(1, s.fullPath.latency());
    s.livePath.prepare(sampleRateHz);
    s.liveLatencySamples = std::min(s.livePath.latency(), s.latencySamples - 1);
    const int pathFadeSamples = std::max(1, static_cast<int>(std::lround(pathFadeSeconds * sampleRateHz)));
    s.pathRamp.configure(Ramp::Shape::linear, 1.0f / static_cast<float>(pathFadeSamples));
    s.bypassRamp.configure(Ramp::Shape::onePole, bypassStep, bypassSnap);

    s.mastering.prepare(s.latencySamples, sampleRateHz);
    s.decimator.setFactor(decimationFactor(sampleRateHz, 12000.0));
    s.analysisRing.resize(ringSize);
    s.voice.prepare(sampleRateHz);
    const auto chunk = static_cast<std::size_t>(maxBlock);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        s.inputScratch[ch].assign(chunk, 0.0f);
        s.dryScratch[ch].assign(chunk, 0.0f);
        s.outputScratch[ch].assign(chunk, 0.0f);
        s.liveScratch[ch].assign(chunk, 0.0f);
        s.dryLines[ch].prepare(s.latencySamples, maxBlock);
    }
    s.oscillatorScratch.assign(chunk, 0.0f);
    s.pathGains.assign(chunk, 0.0f);
    s.bypassGains.assign(chunk, 0.0f);
    s.dryTap.assign(chunk, 0.0f);
    s.liveDryTap.assign(chunk, 0.0f);
    s.prepared = true;
    reset();
}

void Engine::reset() noexcept
{
    if (impl->prepared)
        impl->resetState();
}

void Engine::Impl::resetState() noexcept
{
    fullPath.reset();
    livePath.reset();
    pathRamp.reset(0.0f);
    livePathHeard = false;
    fullPathIdle = false;
    warmUpSamples = 0;
    decimator.reset();
    framesSinceAnalysis = 0;
    detectedHz = 0.0f;
    inputPeak = 0.0f;
    outputPeak = 0.0f;
    bypassRamp.reset(0.0f);
    shiftSemitones = 12.0f;
    lastMode = Mode::mosquito;
    wobbleTime = 0.0;
    voice.reset();
    analysisRing.clear();
    octaveGuard.reset();
    analysisFrame.fill(0.0f);
    mastering.reset();
    for (auto& line : dryLines)
        line.reset();
}

void Engine::process(float* const* channels, int numChannels, int numSamples, Settings settings) noexcept
{
    Impl& s = *impl;
    const auto modeIndex = static_cast<std::int32_t>(settings.mode);
    if (numSamples < 1 || (numChannels != 1 && numChannels != 2) || !s.prepared || channels == nullptr ||
        modeIndex < 0 || modeIndex > 7)
        return;
    for (int ch = 0; ch < numChannels; ++ch)
        if (channels[ch] == nullptr)
            return;

    const ScopedFlushDenormals noDenormals;

    // Entering or leaving the mastering chain starts every line from silence.
    if ((s.lastMode == Mode::master) != (settings.mode == Mode::master))
        s.resetState();

    settings.root = std::clamp(settings.root, 0, 11);
    // The dry input stays unguarded from the host's bypass until the fade back to the wet signal is over, so
    // leaving the bypass does not jump to the guard.
    s.hostBypass = settings.hostBypass || (s.hostBypass && !settings.bypass && s.bypassRamp.value() > 0.0f);
    const auto meterDecay = static_cast<float>(std::exp(-numSamples / (meterTimeConstantSeconds * s.sampleRate)));
    s.inputPeak *= meterDecay;
    s.outputPeak *= meterDecay;

    if (settings.mode == Mode::master) {
        for (int offset = 0; offset < numSamples; offset += s.maxBlock)
            s.processMastering(channels, numChannels, offset, std::min(s.maxBlock, numSamples - offset),
                               settings.bypass);
        s.lastMode = Mode::master;
        return;
    }

    const VoiceProfile& profile = voiceProfile(settings.mode);
    s.voice.setProfile(settings.mode);
    for (int offset = 0; offset < numSamples; offset += s.maxBlock)
        s.processChunk(channels, numChannels, offset, std::min(s.maxBlock, numSamples - offset), profile, settings);
}

// The mastering chain over one chunk: cleaned input (both sides metered) into inputScratch, the limited output
// into outputScratch, then the same mix as the voice modes.
void Engine::Impl::processMastering(float* const* channels, int numChannels, int offset, int length,
                                    bool bypass) noexcept
{
    const float* left = channels[0] + offset;
    const float* right = channels[numChannels - 1] + offset;
    float* input[2] = {inputScratch[0].data(), inputScratch[1].data()};
    float* wet[2] = {outputScratch[0].data(), outputScratch[1].data()};
    keepDryInput(left, right, length);
    for (int i = 0; i < length; ++i) {
        const float xL = cleanSample(left[i]);
        const float xR = cleanSample(right[i]);
        inputPeak = std::max(inputPeak, std::max(std::fabs(xL), std::fabs(xR)));
        input[0][i] = xL;
        input[1][i] = xR;

        const Mastering::Frame limited = mastering.process(xL, xR);
        wet[0][i] = Mastering::safetyClamp(limited.left);
        wet[1][i] = Mastering::safetyClamp(limited.right);
    }
    livePathHeard = false;
    mixChannels(channels, numChannels, offset, length, bypass);
}

// Cleans the chunk into the scratch buffers, picks the louder channel for analysis (the right one only when
// clearly louder), meters it and feeds the box-car decimator, the ring and the YIN estimate.
int Engine::Impl::analyse(float* const* channels, int numChannels, int offset, int length) noexcept
{
    const float* first = channels[0] + offset;
    const float* last = channels[numChannels - 1] + offset;
    float* scratch0 = inputScratch[0].data();
    float* scratch1 = inputScratch[1].data();
    double energy0 = 0.0;
    double energy1 = 0.0;
    keepDryInput(first, last, length);
    for (int i = 0; i < length; ++i) {
        const float x0 = cleanSample(first[i]);
        const float x1 = cleanSample(last[i]);
        scratch0[i] = x0;
        scratch1[i] = x1;
        energy0 += static_cast<double>(x0) * x0;
        energy1 += static_cast<double>(x1) * x1;
    }
    const int analysisChannel = numChannels == 2 && energy1 > 1.25 * energy0 ? 1 : 0;
    const float* x = inputScratch[static_cast<std::size_t>(analysisChannel)].data();

    const double analysisRate = sampleRate / decimator.decimation();
    for (int i = 0; i < length; ++i) {
        inputPeak = std::max(inputPeak, std::fabs(x[i]));
        float decimated = 0.0f;
        if (!decimator.push(x[i], decimated))
            continue;
        analysisRing.push(decimated);
        if (++framesSinceAnalysis < analysisInterval)
            continue;
        analysisRing.copyOldestFirst(analysisFrame.data());
        float reading =
            estimatePitch(analysisFrame.data(), analysisFrame.size(), analysisRate, octaveGuard.expectedHz());
        // At a note change the whole window still hears the note before (or, hearing both, no period at all);
        // its newest half hears the new one. Only a step counts, not an octave: a half window is no judge of that.
        constexpr std::size_t recentCount = ringSize / 2;
        const float heard = reading > 0.0f ? reading : octaveGuard.expectedHz();
        const float recent =
            estimatePitch(analysisFrame.data() + (ringSize - recentCount), recentCount, analysisRate, heard);
        if (heard > 0.0f && recent > 0.0f) {
            const float step = std::fabs(12.0f * std::log2(recent / heard));
            if (step > 0.25f && step < 3.0f)
                reading = recent;
        }
        detectedHz = octaveGuard.accept(reading);
        framesSinceAnalysis = 0;
    }
    return analysisChannel;
}

// Target transposition of the chunk and the glide towards it; returns targetHz (0 without a scale note).
float Engine::Impl::updateShift(const VoiceProfile& profile, const Settings& settings, int length) noexcept
{
    float target = profile.baseSemitones;
    if (profile.wobble)
        target = wobbleSemitones(wobbleTime);
    wobbleTime = std::fmod(wobbleTime + length / sampleRate, 0.8);

    float targetHz = 0.0f;
    if (profile.tuned() && detectedHz > 0.0f) {
        const float note = 69.0f + 12.0f * std::log2(detectedHz / settings.a4Hz);
        const float snapped = scaleTarget(note, settings.root, settings.scale);
        target = profile.strength * std::clamp(snapped - note, -2.0f, 2.0f);
        targetHz = settings.a4Hz * std::exp2((snapped - 69.0f) / 12.0f);
    }

    float step = 0.65f;
    if (profile.glide == Glide::timeConstant)
        step = timeConstantCoefficient(length, sampleRate * profile.glideMs * 0.001);
    else if (profile.glide == Glide::jump)
        step = 1.0f;
    if (lastMode != profile.mode)
        step = 1.0f;
    shiftSemitones += step * (target - shiftSemitones);
    lastMode = profile.mode;
    return targetHz;
}

PathControl Engine::Impl::pathControl(const VoiceProfile& profile) const noexcept
{
    PathControl control;
    control.semitones = shiftSemitones;
    control.formantFactor = profile.formantFactor;
    control.compensatePitch = profile.tuned();
    control.formantBase = profile.pitchHint ? detectedHz / static_cast<float>(sampleRate) : 0.0f;
    control.periodSamples = detectedHz > 0.0f ? static_cast<float>(sampleRate / detectedHz) : 0.0f;
    return control;
}

void Engine::Impl::processChunk(float* const* channels, int numChannels, int offset, int length,
                                const VoiceProfile& profile, const Settings& settings) noexcept
{
    analyse(channels, numChannels, offset, length);
    const float targetHz = updateShift(profile, settings, length);
    runPaths(profile, usesLivePath(settings), length);

    // The chains and the mix run over the whole chunk rather than sample by sample: the channels share no state but
    // the echo position, the oscillator and the bypass fade, each of which is the same sample for sample either way.
    const float* oscillator = nullptr;
    if (profile.texture) {
        voice.oscillatorBlock(targetHz, oscillatorScratch.data(), length);
        oscillator = oscillatorScratch.data();
    }
    float* wet[2] = {outputScratch[0].data(), outputScratch[1].data()};
    voice.processChannels(wet, length, oscillator);
    voice.advance(length);

    mixChannels(channels, numChannels, offset, length, settings.bypass);
}

// While the low-latency path alone is heard, the full path does not run. When Live goes off it starts again from
// silence and runs unheard for its latency, until its output holds only frames of the input since it resumed;
// then the cross-fade back begins.
void Engine::Impl::runPaths(const VoiceProfile& profile, bool live, int length) noexcept
{
    const float* inputs[2] = {inputScratch[0].data(), inputScratch[1].data()};
    float* full[2] = {outputScratch[0].data(), outputScratch[1].data()};
    const PathControl control = pathControl(profile);
    livePathHeard = live || !pathRamp.settledAt(0.0f);
    if (!livePathHeard) {
        fullPath.process(inputs, full, length, control);
        livePath.listen(inputs, length);
        return;
    }
    if (live && pathRamp.settledAt(1.0f)) {
        fullPathIdle = true;
        warmUpSamples = 0;
        livePath.process(inputs, full, length, control);
        pathRamp.fill(1.0f, pathGains.data(), length);
        return;
    }
    if (std::exchange(fullPathIdle, false)) {
        fullPath.reset();
        warmUpSamples = fullPath.latency();
    }
    fullPath.process(inputs, full, length, control);
    float* corrected[2] = {liveScratch[0].data(), liveScratch[1].data()};
    livePath.process(inputs, corrected, length, control);
    const int held = live ? 0 : std::min(warmUpSamples, length);
    pathRamp.fill(1.0f, pathGains.data(), held);
    pathRamp.fill(live ? 1.0f : 0.0f, pathGains.data() + held, length - held);
    warmUpSamples -= held;
    for (std::size_t ch = 0; ch < 2; ++ch)
        crossFade(full[ch], corrected[ch], pathGains.data(), full[ch], length);
}

// The chunk's input as the dry path hears it: only not-a-number and infinities become silence.
void Engine::Impl::keepDryInput(const float* left, const float* right, int length) noexcept
{
    float* dry0 = dryScratch[0].data();
    float* dry1 = dryScratch[1].data();
    for (int i = 0; i < length; ++i) {
        dry0[i] = std::isfinite(left[i]) ? left[i] : 0.0f;
        dry1[i] = std::isfinite(right[i]) ? right[i] : 0.0f;
    }
}

void Engine::Impl::mixChannels(float* const* channels, int numChannels, int offset, int length, bool bypass) noexcept
{
    bypassRamp.fill(bypass ? 1.0f : 0.0f, bypassGains.data(), length);
    for (int ch = 0; ch < 2; ++ch) {
        readDry(ch, length);
        mixChannel(ch, ch < numChannels ? channels[ch] + offset : nullptr, length);
    }
}

void Engine::Impl::readDry(int channel, int length) noexcept
{
    DelayLine& line = dryLines[static_cast<std::size_t>(channel)];
    line.write(dryScratch[static_cast<std::size_t>(channel)].data(), length);
    line.read(latencySamples, dryTap.data());
    if (livePathHeard) {
        line.read(liveLatencySamples, liveDryTap.data());
        crossFade(dryTap.data(), liveDryTap.data(), pathGains.data(), dryTap.data(), length);
    }
}

// Fades between the wet chunk (outputScratch) and the dry tap by the bypass gains, guards, meters and writes one
// channel (destination may be null: computed and metered only).
void Engine::Impl::mixChannel(int channel, float* destination, int length) noexcept
{
    float* wet = outputScratch[static_cast<std::size_t>(channel)].data();
    const float* dry = dryTap.data();
    const float* gains = bypassGains.data();
    float* out = destination != nullptr ? destination : wet;
    // The peak is a branch-free form of std::max, so that the loop runs vectorised: magnitudes are not
    // negative, so their bit patterns order as they do.
    std::int32_t peakBits = 0;
    std::memcpy(&peakBits, &outputPeak, sizeof(peakBits));
    for (int i = 0; i < length; ++i) {
        const float sample = mixSample(wet[i], 1.0f - gains[i], dry[i], gains[i]);
        std::int32_t bits = 0;
        const float magnitude = std::fabs(sample);
        std::memcpy(&bits, &magnitude, sizeof(bits));
        peakBits = std::max(peakBits, bits);
        out[i] = sample;
    }
    std::memcpy(&outputPeak, &peakBits, sizeof(outputPeak));
}

int Engine::latency() const noexcept
{
    return impl->latencySamples;
}

int Engine::liveLatency() const noexcept
{
    return impl->liveLatencySamples;
}

int Engine::latencyFor(const Settings& settings) const noexcept
{
    return usesLivePath(settings) ? impl->liveLatencySamples : impl->latencySamples;
}

float Engine::inputLevel() const noexcept
{
    return impl->inputPeak;
}

float Engine::outputLevel() const noexcept
{
    return impl->outputPeak;
}

float Engine::detectedPitch() const noexcept
{
    return impl->detectedHz;
}

} // namespace tolmar
