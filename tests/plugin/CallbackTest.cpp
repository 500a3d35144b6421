/*
 * Tests the processor's audio callback and its static blockSettings mapping. Each test builds a
 * PreparedProcessor, puts the voice in channels 0–1 and the beat in channels 2 and up, runs
 * blocks, and then reads what the processor publishes: beatKey, beatStage, beatProgress, input and
 * output levels, and latency. Order of calls matters. Parameters set with host.set and state
 * loaded through setStateInformation are taken by the next block, while reanalyzeBeat clears the
 * published values at once. Allocation counters and forced allocation failures wrap processBlock
 * and prepareToPlay to check that blocks never allocate and that a failed prepare falls back to
 * exact pass-through.
 */
#include "ProcessorFixture.h"

#include "AllocationCounter.h"
#include "ModeRule.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using tolmar::Mode;
using tolmar::Scale;

namespace {

// Loads the processor's own state with `key` as the saved beat key; the next block restores it.
void loadSavedKey(PreparedProcessor& host, int key)
{
    // The state round-trips through the processor's own serialisation, so beatKey is the only
    // attribute that differs from what it already holds.
    juce::MemoryBlock state;
    host.processor->getStateInformation(state);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    // A failed ASSERT here returns from this helper only; the calling test carries on and fails on
    // its own checks.
    ASSERT_NE(xml, nullptr);
    // Key numbering, as the blockSettings cases show: below 12 is a minor key on that root, and 12
    // and up is major on key − 12 (14 → root 2, D major; 23 → 11, B major).
    xml->setAttribute("beatKey", key);
    juce::AudioProcessor::copyXmlToBinary(*xml, state);
    // Per the Reanalyze test, beatKey reads back right after this call, but stage 3 only appears
    // once a block has run.
    host.processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

} // namespace

// blockSettings is static, so the mapping from source, key, cents and manual root is checked
// without preparing a processor.
TEST(BlockSettings, TakeRootScaleAndTuningFromTheBeatKeyOnlyWhenTheBeatIsTheSource)
{
    struct Case {
        bool beatIsSource;
        int key;
        int keyCents;
        int rootChoice;
        int expectedRoot;
        Scale expectedScale;
        float expectedA4Hz;
    };
    // Worked tunings: A4 = 440 · 2^(30/1200) ≈ 440 · 1.01748 ≈ 447.69 Hz, and 440 · 2^(−32/1200) ≈
    // 431.94 Hz. Cents of 101 fall outside −100..100 and give 440, and key −1 falls back to the
    // manual root choice, in minor.
    const Case cases[] = {
        {true, 14, 0, 5, 2, Scale::major, 440.0f},   // D major
        {true, 9, 0, 5, 9, Scale::minor, 440.0f},    // A minor
        {true, 23, 0, 0, 11, Scale::major, 440.0f},  // B major
        {true, 9, 30, 5, 9, Scale::minor, 447.69f},  // A minor, 30 cents sharp
        {true, 9, -32, 5, 9, Scale::minor, 431.94f}, // A minor on A4 = 432 Hz
        {true, 9, 101, 5, 9, Scale::minor, 440.0f},  // a tuning outside -100..100 is none
        {true, -1, 25, 5, 5, Scale::minor, 440.0f},  // no key: the manual note, minor, 440 Hz
        {false, 14, 25, 7, 7, Scale::minor, 440.0f}, // manual source ignores a known key and its tuning
    };
    for (const auto& c : cases) {
        const auto settings =
            TolmarProcessor::blockSettings(Mode::cumbia, true, c.beatIsSource, c.key, c.keyCents, c.rootChoice);
        EXPECT_EQ(settings.mode, Mode::cumbia);
        EXPECT_TRUE(settings.bypass);
        EXPECT_EQ(settings.root, c.expectedRoot) << "key " << c.key;
        EXPECT_EQ(settings.scale, c.expectedScale) << "key " << c.key;
        EXPECT_NEAR(settings.a4Hz, c.expectedA4Hz, 0.01f) << "key " << c.key << " cents " << c.keyCents;
        // The near-check alone would accept 440.005, so cases expected at 440 must return it
        // exactly.
        if (c.expectedA4Hz == 440.0f) {
            EXPECT_EQ(settings.a4Hz, 440.0f) << "key " << c.key << " cents " << c.keyCents;
        }
    }
}

TEST(Callback, AFreshProcessorPublishesNothingFound)
{
    TolmarProcessor processor;
    // −1 is the published "no key" value, and stage 0 with progress 0 means nothing has been
    // listened to yet.
    EXPECT_EQ(processor.beatKey.load(), -1);
    EXPECT_EQ(processor.beatStage.load(), 0);
    EXPECT_EQ(processor.beatProgress.load(), 0.0f);
    EXPECT_EQ(processor.inputLevel.load(), 0.0f);
    EXPECT_EQ(processor.outputLevel.load(), 0.0f);
}

TEST(Callback, ReportsTheEngineLatencyForEachRate)
{
    struct Case {
        double rate;
        int latency;
    };
    // Latency is a power of two of about 43–46 ms at each rate: 2048 / 48000 ≈ 42.7 ms, 1024 /
    // 22050 ≈ 46.4 ms, 8192 / 192000 ≈ 42.7 ms.
    for (const Case c : {Case{22050.0, 1024}, Case{44100.0, 2048}, Case{48000.0, 2048}, Case{96000.0, 4096},
                         Case{192000.0, 8192}}) {
        PreparedProcessor host(c.rate, 256);
        EXPECT_EQ(host.processor->getLatencySamples(), c.latency) << c.rate;
    }
}

TEST(Callback, AnUnsupportedRatePassesAudioThroughUntilASupportedPrepare)
{
    // NaN fails every comparison, and the test expects it to be refused like the too-low and
    // too-high rates.
    for (const double rate : {4000.0, 500000.0, std::numeric_limits<double>::quiet_NaN()}) {
        PreparedProcessor host(rate, 512);
        EXPECT_FALSE(host.processor->isConfigurationSupported());
        juce::AudioBuffer<float> buffer(host.totalChannels(), 512);
        const auto tone = testing_support::sine(440.0, 48000.0, 512);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.copyFrom(channel, 0, tone.data(), 512);
        host.run(buffer);
        // Pass-through is exact and undelayed: channel 0 equals the input sample for sample, even
        // though a supported rate would add 2048 samples of latency.
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(buffer.getSample(0, i), tone[static_cast<std::size_t>(i)]);
        EXPECT_EQ(host.processor->beatKey.load(), -1);

        // Preparing again on the same processor at a supported rate brings support and latency
        // back.
        host.processor->prepareToPlay(48000.0, 512);
        EXPECT_TRUE(host.processor->isConfigurationSupported());
        EXPECT_EQ(host.processor->getLatencySamples(), 2048);
    }
}

TEST(Callback, AnUnsupportedRateAfterASupportedOneReportsNoLatencyAndStopsTheAnalyser)
{
    PreparedProcessor host(48000.0, 512);
    host.set("effect", 2.0f); // Trap default, following the beat
    const int channels = host.totalChannels();
    juce::AudioBuffer<float> buffer(channels, 512);
    // 160 blocks of beat, enough for the longest listen call below; each call starts again from
    // block 0 of the tone.
    const auto beat = testing_support::harmonicTone(110.0, 48000.0, 512 * 160, 0.4f);
    const auto listen = [&](int blocks) {
        for (int block = 0; block < blocks; ++block) {
            buffer.clear();
            // Only the side-chain channels carry the beat; the voice channels stay silent after
            // clear().
            for (int channel = 2; channel < channels; ++channel)
                buffer.copyFrom(channel, 0, beat.data() + block * 512, 512);
            host.run(buffer);
        }
    };
    listen(80);
    const float progressAt48k = host.processor->beatProgress.load();
    ASSERT_GT(progressAt48k, 0.0f);
    ASSERT_EQ(host.processor->getLatencySamples(), 2048);

    // Dropping to an unsupported rate after 80 blocks of listening must report zero latency and
    // stop feeding the analyser, while the progress, stage 1 and "no key" already published remain
    // readable.
    host.processor->prepareToPlay(4000.0, 512);
    EXPECT_FALSE(host.processor->isConfigurationSupported());
    EXPECT_EQ(host.processor->getLatencySamples(), 0);
    listen(80);
    EXPECT_EQ(host.processor->beatProgress.load(), progressAt48k); // not fed, still published
    EXPECT_EQ(host.processor->beatStage.load(), 1);
    EXPECT_EQ(host.processor->beatKey.load(), -1);

    host.processor->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(host.processor->isConfigurationSupported());
    EXPECT_EQ(host.processor->getLatencySamples(), 2048);
    // 160 blocks is twice the first run, so progress must pass the earlier reading whether or not
    // the prepare restarted it.
    listen(160); // listening again: further than before the unsupported rate
    EXPECT_GT(host.processor->beatProgress.load(), progressAt48k);
}

TEST(Callback, ClearsMidiAndAcceptsEmptyBlocks)
{
    PreparedProcessor host;
    juce::AudioBuffer<float> buffer(host.totalChannels(), 64);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
    // processBlock is called directly here so the MIDI buffer can be inspected: any incoming
    // events must be removed.
    host.processor->processBlock(buffer, midi);
    EXPECT_TRUE(midi.isEmpty());

    // A zero-length block must not start listening: the stage stays 0.
    juce::AudioBuffer<float> empty(host.totalChannels(), 0);
    host.run(empty);
    EXPECT_EQ(host.processor->beatStage.load(), 0);
}

TEST(Callback, AnEmptyBlockTakesAPendingRestoreOrReanalysis)
{
    PreparedProcessor host;
    loadSavedKey(host, 16);

    juce::AudioBuffer<float> empty(host.totalChannels(), 0);
    // Even a zero-length block takes the pending restore, so the saved key 16 is published and
    // fixed at stage 3.
    host.run(empty);
    EXPECT_EQ(host.processor->beatKey.load(), 16);
    EXPECT_EQ(host.processor->beatStage.load(), 3);
    host.processor->reanalyzeBeat();
    // Without a republish on the next block, this stale 16 would stay visible even though
    // reanalysis is pending.
    host.processor->beatKey.store(16); // as a stale display would show it; the block must republish
    host.run(empty);
    EXPECT_EQ(host.processor->beatKey.load(), -1);
    EXPECT_EQ(host.processor->beatStage.load(), 0);
}

TEST(Callback, ReanalyzeClearsThePublishedKeyAndTheNextBlockListensAgain)
{
    PreparedProcessor host;
    host.set("effect", 2.0f);
    // A restored key is fixed at the next block: stage 3, progress 0.
    loadSavedKey(host, 14);
    EXPECT_EQ(host.processor->beatKey.load(), 14);

    juce::AudioBuffer<float> buffer(host.totalChannels(), 256);
    buffer.clear();
    host.run(buffer);
    EXPECT_EQ(host.processor->beatKey.load(), 14);
    EXPECT_EQ(host.processor->beatStage.load(), 3);
    // A restored key is fixed without listening, so progress stays at 0 while the stage is 3.
    EXPECT_EQ(host.processor->beatProgress.load(), 0.0f);

    host.processor->reanalyzeBeat();
    EXPECT_EQ(host.processor->beatKey.load(), -1);
    EXPECT_EQ(host.processor->beatStage.load(), 0);
    EXPECT_EQ(host.processor->beatProgress.load(), 0.0f);
    host.run(buffer);
    EXPECT_EQ(host.processor->beatKey.load(), -1);
    // After reanalysis the silent block restarts analysis instead of re-fixing the old key, so the
    // stage is anything but 3.
    EXPECT_NE(host.processor->beatStage.load(), 3);
}

TEST(Callback, FeedsTheAnalyserOnlyForTunedModesFollowingAnEnabledBeat)
{
    struct Case {
        float effect;
        float tuningSource;
        bool beatEnabled;
        bool expectListening;
    };
    const Case cases[] = {
        {2.0f, 1.0f, true, true},   // Trap default following the beat
        {0.0f, 1.0f, true, false},  // Mosquito is not tuned
        {2.0f, 0.0f, true, false},  // manual tuning source
        {2.0f, 1.0f, false, false}, // side-chain disabled
    };
    for (const auto& c : cases) {
        // The third argument enables or disables the beat bus; the other cases vary the effect and
        // the tuning source.
        PreparedProcessor host(48000.0, 512, c.beatEnabled);
        host.set("effect", c.effect);
        host.set("tuningSource", c.tuningSource);
        // The beat sits in channels 2 and 3 even when its bus is disabled (a host may hand over spare
        // channels): only the bus decides whether the analyser hears it.
        const int channels = 4;
        juce::AudioBuffer<float> buffer(channels, 512);
        const auto beat = testing_support::harmonicTone(110.0, 48000.0, 512 * 80, 0.4f);
        for (int block = 0; block < 80; ++block) {
            buffer.clear();
            for (int channel = 2; channel < channels; ++channel)
                buffer.copyFrom(channel, 0, beat.data() + block * 512, 512);
            host.run(buffer);
        }
        // Progress above zero is the sign that the analyser was fed during the 80 blocks.
        EXPECT_EQ(host.processor->beatProgress.load() > 0.0f, c.expectListening)
            << "effect " << c.effect << " source " << c.tuningSource << " beat " << c.beatEnabled;
    }
}

TEST(Callback, ProcessesEveryModeWithoutAllocatingAndWithSafeOutput)
{
    PreparedProcessor host(48000.0, 512);
    const int channels = host.totalChannels();
    juce::AudioBuffer<float> buffer(channels, 512);
    const auto voice = testing_support::harmonicTone(220.0, 48000.0, 512, 0.8f);
    const auto beat = testing_support::noise(512, 0.5f, 7);

    // setModeRow sets the parameters for each of the eight rows, and effectiveMode must then equal
    // the row index.
    for (int modeIndex = 0; modeIndex < 8; ++modeIndex) {
        testing_support::setModeRow(host, modeIndex);
        ASSERT_EQ(static_cast<int>(host.processor->effectiveMode()), modeIndex);
        for (int block = 0; block < 24; ++block) {
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom(channel, 0, voice.data(), 512);
            for (int channel = 2; channel < channels; ++channel)
                buffer.copyFrom(channel, 0, beat.data(), 512);
            std::size_t allocations = 0;
            {
                // Only allocations inside host.run are counted; buffer preparation outside the
                // scope is not.
                testing_support::ScopedAllocationCounter counter;
                host.run(buffer);
                allocations = counter.allocations();
            }
            if (block > 2) { // the first blocks after a mode change may not allocate either, but warm-up is allowed
                ASSERT_EQ(allocations, 0u) << "mode " << modeIndex << " block " << block;
            }
            for (int channel = 0; channel < 2; ++channel) {
                ASSERT_TRUE(testing_support::allFiniteAndNormal(buffer.getReadPointer(channel), 512));
                // Output must stay at or below the 0.97 guard, although the voice tone is 0.8 and
                // noisy beat is mixed on the side-chain.
                ASSERT_LE(buffer.getMagnitude(channel, 0, 512), 0.97f);
            }
        }
        EXPECT_GT(host.processor->outputLevel.load(), 0.0f) << "mode " << modeIndex;
        EXPECT_GT(host.processor->inputLevel.load(), 0.0f) << "mode " << modeIndex;
    }
}

TEST(Callback, HostBlocksLongerThanAnnouncedAndShortChannelBuffersAreSafe)
{
    PreparedProcessor host(44100.0, 64);
    // 4097 samples, far more than the 64 announced and of odd length, with a tone at amplitude 2.0
    // that must still come out at or below 0.97.
    juce::AudioBuffer<float> longBlock(host.totalChannels(), 4097);
    const auto tone = testing_support::sine(330.0, 44100.0, 4097, 2.0f);
    for (int channel = 0; channel < longBlock.getNumChannels(); ++channel)
        longBlock.copyFrom(channel, 0, tone.data(), 4097);
    host.run(longBlock);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_LE(longBlock.getMagnitude(channel, 0, 4097), 0.97f);

    // Fewer channels than the layout announces: left untouched rather than read out of range.
    juce::AudioBuffer<float> narrow(1, 128);
    narrow.clear();
    // A marker at sample 5 shows whether the one-channel buffer was written at all.
    narrow.setSample(0, 5, 0.25f);
    host.run(narrow);
    EXPECT_EQ(narrow.getSample(0, 5), 0.25f);
}

TEST(Callback, AFailedAllocationWhilePreparingPassesAudioThroughUntilTheNextPrepare)
{
    // A host prepares again for longer blocks and memory runs out part-way, at the first, a later or (when
    // preparing needs fewer allocations) no allocation at all.
    for (const int failingAllocation : {1, 2, 5, 20, 100, 100000}) {
        SCOPED_TRACE(testing::Message() << "allocation " << failingAllocation);
        // Prepared first at 512, then prepared again for 4096-sample blocks while the chosen
        // allocation fails.
        PreparedProcessor host(48000.0, 512);
        bool failed = false;
        {
            testing_support::ScopedAllocationFailure failure(failingAllocation);
            EXPECT_NO_THROW(host.processor->prepareToPlay(48000.0, 4096));
            // When prepare makes fewer allocations than the failing index, nothing fails and the
            // processor must stay fully supported with 2048 latency.
            failed = failure.triggered();
        }
        EXPECT_EQ(host.processor->isConfigurationSupported(), !failed);
        EXPECT_EQ(host.processor->getLatencySamples(), failed ? 0 : 2048);

        juce::AudioBuffer<float> buffer(host.totalChannels(), 4096);
        const auto tone = testing_support::sine(440.0, 48000.0, 4096);
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom(channel, 0, tone.data(), 4096);
        host.run(buffer);
        // The exact check runs only when the allocation failed; otherwise the block is processed
        // normally.
        for (int i = 0; failed && i < 4096; ++i)
            ASSERT_EQ(buffer.getSample(0, i), tone[static_cast<std::size_t>(i)]) << i;

        // The next prepare works as if nothing had happened.
        host.processor->prepareToPlay(48000.0, 4096);
        EXPECT_TRUE(host.processor->isConfigurationSupported());
        EXPECT_EQ(host.processor->getLatencySamples(), 2048);
        // Three blocks of 4096 pass the 2048-sample latency, so the output meter has seen the
        // tone.
        for (int block = 0; block < 3; ++block) {
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom(channel, 0, tone.data(), 4096);
            host.run(buffer);
        }
        EXPECT_TRUE(testing_support::allFiniteAndNormal(buffer.getReadPointer(0), 4096));
        EXPECT_GT(host.processor->outputLevel.load(), 0.0f);
    }
}

TEST(Callback, MetersShowTheSameLevelsWhateverTheHostsBlockLength)
{
    // One hit every 6144 samples, looked at by the editor between hits: a 1 kHz burst decaying over 20 ms, at
    // 0.5 and 0.45 in turn. A meter that decays per block reads a 32-sample host far lower than a 2048-sample one.
    constexpr double rate = 48000.0;
    constexpr int lookEvery = 6144;
    constexpr int looks = 12;
    std::vector<float> signal(lookEvery * looks, 0.0f);
    for (int look = 0; look < looks; ++look)
        for (int i = 0; i < 2400; ++i) {
            const double t = i / rate;
            // Each burst starts 1000 samples into its look period and lasts 2400 samples (50 ms,
            // 2.5 decay constants), ending about 2700 samples before the look.
            signal[static_cast<std::size_t>(look * lookEvery + 1000 + i)] = static_cast<float>(
                (look % 2 == 0 ? 0.5 : 0.45) * std::exp(-t / 0.02) * std::sin(testing_support::twoPi * 1000.0 * t));
        }

    const auto readings = [&](int block) {
        PreparedProcessor host(rate, block);
        // A first take before playing, so both block sizes start their readings from the same
        // point.
        host.processor->takeMeterLevels();
        std::vector<TolmarProcessor::MeterLevels> seen;
        juce::AudioBuffer<float> buffer(host.totalChannels(), block);
        for (int at = 0; at < lookEvery * looks; at += block) {
            buffer.clear();
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom(channel, 0, signal.data() + at, block);
            host.run(buffer);
            // 6144 is 192 × 32 and 3 × 2048, so a look falls on a block boundary at both sizes: at
            // = 6112 for 32 and at = 4096 for 2048.
            if ((at + block) % lookEvery == 0)
                seen.push_back(host.processor->takeMeterLevels());
        }
        return seen;
    };
    const auto small = readings(32);
    const auto large = readings(2048);
    ASSERT_EQ(small.size(), static_cast<std::size_t>(looks));
    ASSERT_EQ(large.size(), small.size());
    // The 1e-6 floor (−120 dB) keeps log10 finite for a silent meter.
    const auto dB = [](float level) { return 20.0 * std::log10(std::max(level, 1e-6f)); };
    // From the second look on the delayed, shifted output has reached the meter too.
    for (std::size_t look = 1; look < small.size(); ++look) {
        EXPECT_NEAR(dB(small[look].input), dB(large[look].input), 0.5) << "look " << look;
        EXPECT_NEAR(dB(small[look].output), dB(large[look].output), 0.5) << "look " << look;
        // Although the burst ended about 2700 samples earlier, the input reading must still be
        // above 0.4, near the 0.5 or 0.45 peak.
        EXPECT_GT(small[look].input, 0.4f) << "look " << look;
    }
}

TEST(Callback, TheHostsBypassPassesTheInputExactlyAndThePluginsOwnKeepsTheGuard)
{
    // A floating-point track above 0 dBFS with a not-a-number sample in it.
    const int blocks = 24;
    std::vector<float> input(512 * blocks);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(1.6 * std::sin(0.013 * static_cast<double>(i)));
    // Input peaks at 1.6, above full scale, and the NaN sits at 6000, so it reaches the output at
    // 6000 + 2048 = 8048.
    input[6000] = std::numeric_limits<float>::quiet_NaN();

    // The host bypasses the first hostBypassedBlocks blocks.
    const auto play = [&](int hostBypassedBlocks, bool ownBypass) {
        PreparedProcessor host(48000.0, 512);
        host.set("bypass", ownBypass ? 1.0f : 0.0f);
        std::vector<float> output(input.size());
        juce::AudioBuffer<float> buffer(host.totalChannels(), 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < blocks; ++block) {
            buffer.clear();
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom(channel, 0, input.data() + block * 512, 512);
            if (block < hostBypassedBlocks)
                host.processor->processBlockBypassed(buffer, midi);
            else
                host.processor->processBlock(buffer, midi);
            std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + 512, output.data() + block * 512);
        }
        return output;
    };
    constexpr int latency = 2048;
    // Once the fade has settled (about 1150 samples), the host's bypass gives the delayed input exactly.
    const auto bypassed = play(18, false);
    const std::size_t bypassEnds = 512 * 18;
    // Starting at latency + 2048 = 4096 skips both the initial delay and the fade of about 1150
    // samples.
    for (std::size_t i = latency + 2048; i < bypassEnds; ++i) {
        // Under the host's bypass, values up to 1.6 pass unclamped and exactly delayed, and only
        // the NaN becomes 0.
        const float expected = i - latency == 6000 ? 0.0f : input[i - latency];
        ASSERT_EQ(bypassed[i], expected) << i;
    }
    // Leaving the host's bypass fades back without first jumping to the guard (the input there is about 1.39).
    ASSERT_GT(std::fabs(input[bypassEnds - latency]), 1.2f);
    // bypassEnds is 9216, and the first 64 samples after it must move by less than 0.1 per sample.
    for (std::size_t i = bypassEnds; i < bypassEnds + 64; ++i)
        ASSERT_LT(std::fabs(bypassed[i] - bypassed[i - 1]), 0.1f) << i;
    // "Hear original" stays within the output guard.
    const auto heardOriginal = play(0, true);
    for (std::size_t i = latency + 2048; i < input.size(); ++i) {
        ASSERT_LE(std::fabs(heardOriginal[i]), 0.97f) << i;
        // The plugin's own bypass gives the same delayed input, but clamped to ±0.97 and with the
        // NaN turned to 0.
        ASSERT_EQ(heardOriginal[i], std::clamp(i - latency == 6000 ? 0.0f : input[i - latency], -0.97f, 0.97f)) << i;
    }
}
