/*
 * Exercises the DSP building blocks with hand-worked inputs: decimation factor choice, the box-car
 * and low-pass decimators, the ring-buffer index helpers and buffer, the delay line, gain ramps,
 * the periodic Hann window, one-pole coefficients and the supported sample-rate range. Each test
 * compares the primitive's output with values traced by hand or with a closed form, and uses the
 * sine and noise generators from the shared test signals. decimatedGainDb turns the low-pass
 * decimator's output into a level in dB, which the pass-band and stop-band cases check against
 * limits.
 */
#include "dsp/Decimator.h"
#include "dsp/DelayLine.h"
#include "dsp/LowpassDecimator.h"
#include "dsp/OnePole.h"
#include "dsp/Ramp.h"
#include "dsp/RingBuffer.h"
#include "dsp/SampleRate.h"
#include "dsp/WindowFunctions.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(Decimator, FactorBringsTheRateDownToAboutTheTarget)
{
    struct Case {
        double rate;
        int factor;
    };
    // Each factor keeps the output at or above 12000 Hz. 44100 / 12000 = 3.675 gives 3 (14700 Hz)
    // rather than 4 (11025 Hz), 22050 gives 1, and rates already below the target, such as 8000,
    // also give 1.
    const Case cases[] = {{8000.0, 1},  {12000.0, 1}, {22050.0, 1},  {44100.0, 3},
                          {48000.0, 4}, {96000.0, 8}, {384000.0, 32}};
    for (const auto& c : cases)
        EXPECT_EQ(tolmar::decimationFactor(c.rate, 12000.0), c.factor) << c.rate;
}

TEST(Decimator, EachGroupGivesItsMeanAndChannelsStayInStep)
{
    tolmar::BoxcarDecimator<double, 2> decimator;
    decimator.setFactor(3);
    // With a factor of 3 the first group is frames 0 to 2: (1 + 2 + 6) / 3 = 3 and (10 + 20 + 60)
    // / 3 = 30. Frames 3 to 5 give (-3 + 3 + 0.5) / 3 and 0. Frame 6 opens a third group that
    // never completes, so only two means come out.
    const float frames[7][2] = {{1, 10}, {2, 20}, {6, 60}, {-3, 0}, {3, 0}, {0.5f, 0}, {4, 4}};
    std::vector<std::vector<float>> means;
    for (const auto& frame : frames) {
        // Pre-filled with -1 so that any value the decimator writes shows up in the result.
        float out[2] = {-1.0f, -1.0f};
        if (decimator.push(frame, 2, out))
            means.push_back({out[0], out[1]});
    }
    ASSERT_EQ(means.size(), 2u);
    EXPECT_EQ(means[0], (std::vector<float>{3.0f, 30.0f}));
    EXPECT_EQ(means[1], (std::vector<float>{0.5f / 3.0f, 0.0f}));

    // A mono frame adds nothing to the second channel; reset starts a new group.
    decimator.reset();
    float out[2] = {-1.0f, -1.0f};
    const float mono = 3.0f;
    // The mono frame counts as the first of the group, adding 3 to channel 0 and nothing to
    // channel 1. Two copies of frame 0 then give (3 + 1 + 1) / 3 = 5/3 and (0 + 10 + 10) / 3 =
    // 20/3.
    EXPECT_FALSE(decimator.push(&mono, 1, out));
    EXPECT_FALSE(decimator.push(frames[0], 2, out));
    EXPECT_TRUE(decimator.push(frames[0], 2, out));
    EXPECT_FLOAT_EQ(out[0], 5.0f / 3.0f);
    EXPECT_FLOAT_EQ(out[1], 20.0f / 3.0f);

    tolmar::BoxcarDecimator<float> single;
    // With a factor of 1 every push emits, and the mean of one sample is that sample.
    single.setFactor(0);
    EXPECT_EQ(single.decimation(), 1) << "a factor below 1 passes every sample";
    float mean = 0.0f;
    EXPECT_TRUE(single.push(0.25f, mean));
    EXPECT_EQ(mean, 0.25f);
}

// Level in dB of a tone after the low-pass decimator, relative to the tone's own level, measured once the
// filter has filled.
double decimatedGainDb(double rate, int factor, double toneHz)
{
    tolmar::LowpassDecimator decimator;
    decimator.setFactor(factor);
    // 65536 samples in all. Outputs from the first 32768 input samples are skipped so that the
    // filter's start-up from silence does not enter the measured level.
    const int length = 64 * 1024;
    const auto tone = testing_support::sine(toneHz, rate, length, 0.5f);
    double sumSquares = 0.0;
    int counted = 0;
    for (int i = 0; i < length; ++i) {
        float out = 0.0f;
        if (decimator.push(&tone[static_cast<std::size_t>(i)], 1, &out) && i >= 32 * 1024) {
            sumSquares += static_cast<double>(out) * out;
            ++counted;
        }
    }
    // A sine of amplitude 0.5, as passed to sine above, has a mean square of 0.125. An output of
    // the same amplitude therefore reads 0 dB, and one at half the amplitude reads about -6 dB.
    return 10.0 * std::log10(sumSquares / counted / 0.125);
}

TEST(LowpassDecimator, PassesTheBandAndStopsWhatWouldFoldIntoIt)
{
    struct Case {
        double rate;
        int factor;
        double toneHz;
        double lowestDb;
        double highestDb;
    };
    // Output rates 12000, 14700 and 12000 Hz. Tones up to 0.37 of the output rate pass; tones from 0.63 of it
    // up (hi-hats at 9-11 kHz that a box-car average would fold to 1-3 kHz) are gone.
    const Case cases[] = {
        {48000.0, 4, 1000.0, -0.02, 0.02},    {48000.0, 4, 4400.0, -0.05, 0.02},
        {48000.0, 4, 7600.0, -300.0, -70.0},  {48000.0, 4, 10000.0, -300.0, -70.0},
        {48000.0, 4, 21000.0, -300.0, -70.0}, {44100.0, 3, 5400.0, -0.05, 0.02},
        {44100.0, 3, 9300.0, -300.0, -70.0},  {44100.0, 3, 12000.0, -300.0, -70.0},
        {384000.0, 32, 3000.0, -0.02, 0.02},  {384000.0, 32, 20000.0, -300.0, -70.0},
    };
    // A lower bound of -300 dB still fails an output that is exactly silent, because log10 of zero
    // is minus infinity.
    for (const auto& c : cases) {
        const double gain = decimatedGainDb(c.rate, c.factor, c.toneHz);
        EXPECT_GE(gain, c.lowestDb) << c.rate << " Hz / " << c.factor << ", tone " << c.toneHz;
        EXPECT_LE(gain, c.highestDb) << c.rate << " Hz / " << c.factor << ", tone " << c.toneHz;
    }
}

TEST(LowpassDecimator, OneOutputPerGroupWithChannelsInStep)
{
    tolmar::LowpassDecimator decimator;
    decimator.setFactor(3);
    const auto left = testing_support::noise(3000, 0.5f, 3);
    const auto right = testing_support::noise(3000, 0.5f, 9);
    tolmar::LowpassDecimator leftAlone;
    leftAlone.setFactor(3);
    // Two decimators run side by side: a stereo one and one fed only the left channel of the same
    // frames. They must emit on the same pushes and give bit-identical left outputs.
    for (int i = 0; i < 3000; ++i) {
        const float frame[2] = {left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]};
        float out[2] = {};
        float alone = 0.0f;
        const bool emitted = decimator.push(frame, 2, out);
        // With a factor of 3, outputs come at input indices 2, 5, 8 and so on, the last sample of
        // each group.
        ASSERT_EQ(emitted, i % 3 == 2) << i;
        ASSERT_EQ(leftAlone.push(frame, 1, &alone), emitted);
        if (emitted) {
            ASSERT_EQ(out[0], alone) << "the second channel leaves the first alone, sample " << i;
        }
    }

    // After a reset the filter starts from silence, exactly as a new one.
    decimator.reset();
    // A new decimator fed the same input is the reference the reset one must match, both in when
    // it emits and in the exact values.
    tolmar::LowpassDecimator fresh;
    fresh.setFactor(3);
    for (int i = 0; i < 300; ++i) {
        float a = 0.0f, b = 0.0f;
        ASSERT_EQ(decimator.push(&left[static_cast<std::size_t>(i)], 1, &a),
                  fresh.push(&left[static_cast<std::size_t>(i)], 1, &b));
        ASSERT_EQ(a, b);
    }

    // A factor of 1 passes samples unchanged; factors are clamped to 1..32.
    tolmar::LowpassDecimator through;
    through.setFactor(0);
    EXPECT_EQ(through.decimation(), 1);
    float out = 0.0f;
    // A factor of 1 emits on every push, here the first.
    EXPECT_TRUE(through.push(&left[7], 1, &out));
    EXPECT_EQ(out, left[7]);
    through.setFactor(1000);
    // A factor of 1000 is clamped to maxFactor, 32, the same factor the 384 kHz case above uses.
    EXPECT_EQ(through.decimation(), tolmar::LowpassDecimator::maxFactor);
}

TEST(RingBuffer, PositionsWrapAndRunsStopAtTheEnd)
{
    // Positions wrap modulo the size. ringAfter(3, 2, 5) is (3 + 2) mod 5 = 0, a full turn of 5
    // returns to 3, and ringBefore(1, 2, 5) is (1 - 2 + 5) mod 5 = 4.
    EXPECT_EQ(tolmar::ringNext(3, 5), 4);
    EXPECT_EQ(tolmar::ringNext(4, 5), 0);
    EXPECT_EQ(tolmar::ringPrevious(0, 5), 4);
    EXPECT_EQ(tolmar::ringPrevious(2, 5), 1);
    EXPECT_EQ(tolmar::ringAfter(3, 2, 5), 0);
    EXPECT_EQ(tolmar::ringAfter(3, 5, 5), 3);
    EXPECT_EQ(tolmar::ringAfter(0, 4, 5), 4);
    EXPECT_EQ(tolmar::ringBefore(1, 2, 5), 4);
    EXPECT_EQ(tolmar::ringBefore(3, 5, 5), 3);
    EXPECT_EQ(tolmar::ringBefore(3, 1, 5), 2);
    // A run from position 3 of a 5-slot buffer covers at most slots 3 and 4 before the end, so 10
    // gives 2. A shorter count, such as 1, is kept. From position 0, all 5 fit.
    EXPECT_EQ(tolmar::ringRun(3, 10, 5), 2);
    EXPECT_EQ(tolmar::ringRun(3, 1, 5), 1);
    EXPECT_EQ(tolmar::ringRun(0, 5, 5), 5);
}

TEST(RingBuffer, ReadsOldestFirstInAtMostTwoRuns)
{
    tolmar::RingBuffer ring;
    ring.resize(5);
    std::vector<float> out(5, -1.0f);
    // A newly resized ring reads back as zeros.
    ring.copyOldestFirst(out.data());
    EXPECT_EQ(out, std::vector<float>(5, 0.0f));

    // Seven pushes into five slots overwrite 1 and 2, so oldest first reads 3 to 7.
    for (int i = 1; i <= 7; ++i)
        ring.push(static_cast<float>(i));
    ring.copyOldestFirst(out.data());
    EXPECT_EQ(out, (std::vector<float>{3, 4, 5, 6, 7}));

    const float data[5] = {10, 11, 12, 13, 14};
    int runs = 0;
    std::vector<float> visited(5, -1.0f);
    // Starting at position 3, the first run is data[3..4] placed at offset 0, and the second is
    // data[0..2] placed at offset 2. This rebuilds the oldest-first order 13, 14, 10, 11, 12.
    tolmar::forEachRunFrom(data, 3, 5, [&](const float* run, int offset, int count) {
        ++runs;
        for (int k = 0; k < count; ++k)
            visited[static_cast<std::size_t>(offset + k)] = run[k];
    });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(visited, (std::vector<float>{13, 14, 10, 11, 12}));
    runs = 0;
    tolmar::forEachRunFrom(data, 0, 5, [&](const float*, int, int) { ++runs; });
    EXPECT_EQ(runs, 1) << "from the start the whole buffer is one run";

    // After clear the ring reads as zeros again. The one new sample is the newest, so it comes
    // last.
    ring.clear();
    ring.push(9.0f);
    ring.copyOldestFirst(out.data());
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 9}));
}

TEST(DelayLine, ReadsEveryChunkBackAtAnyDelayWhateverTheChunkLengths)
{
    // A ramp 0, 1, 2, ... written in chunks of varying length (shorter and longer than the delays, across the
    // wraps); each read gives sample i - delay, zeros before the start.
    tolmar::DelayLine line;
    // The delays stay at or below 100 and the chunks at or below 64, the two numbers given to
    // prepare.
    line.prepare(100, 64);
    std::vector<float> out(64);
    int written = 0;
    for (const int length : {1, 64, 37, 63, 64, 5, 64, 64, 33, 64, 2}) {
        std::vector<float> chunk(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i)
            chunk[static_cast<std::size_t>(i)] = static_cast<float>(written + i + 1);
        line.write(chunk.data(), length);
        for (const int delay : {1, 40, 99, 100}) {
            line.read(delay, out.data());
            for (int i = 0; i < length; ++i) {
                // For example, delay 40 at overall sample 10 gives a source of -30, so the read
                // must be 0. Delay 1 at sample 10 gives the value written at sample 9, which is
                // 10.
                const int source = written + i - delay;
                ASSERT_EQ(out[static_cast<std::size_t>(i)], source >= 0 ? static_cast<float>(source + 1) : 0.0f)
                    << "delay " << delay << ", sample " << written + i;
            }
        }
        written += length;
    }
}

TEST(Ramp, LinearStepsWithinZeroAndOneAndOnePoleLandsExactly)
{
    tolmar::Ramp linear;
    // A step of 0.25 per sample from 0 reaches 1 after four samples and then holds.
    linear.configure(tolmar::Ramp::Shape::linear, 0.25f);
    std::vector<float> gains(6);
    linear.fill(1.0f, gains.data(), 6);
    EXPECT_EQ(gains, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(linear.settledAt(1.0f));
    // Two samples back toward 0 from 1 are 0.75 and then 0.5.
    linear.fill(0.0f, gains.data(), 2); // turning back from where it is
    EXPECT_EQ(gains[1], 0.5f);
    // The ramp is already at 0.5, so three samples hold it there. Elements 3 to 5 are left over
    // from the first fill and were not written here.
    linear.fill(0.5f, gains.data(), 3);
    EXPECT_EQ(gains, (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f}));

    tolmar::Ramp onePole;
    onePole.configure(tolmar::Ramp::Shape::onePole, 0.01f, 0.00001f);
    std::vector<float> fade(2000);
    onePole.fill(1.0f, fade.data(), 2000);
    // With a coefficient of 0.01, sample n (counting from 1) is 1 - 0.99^n, so fade[99] is 1 -
    // 0.99^100, about 0.634.
    EXPECT_NEAR(fade[99], 1.0f - std::pow(0.99f, 100.0f), 1e-5f);
    // After 2000 steps 0.99^2000 is about 2e-9. The test expects the last sample to be exactly 1,
    // not merely close to it.
    EXPECT_EQ(fade.back(), 1.0f); // lands on the target exactly, and stays
    EXPECT_TRUE(onePole.settledAt(1.0f));
}

TEST(WindowFunctions, PeriodicHannStartsAtZeroPeaksAtTheMiddleAndOverlapsToAConstant)
{
    constexpr int length = 64;
    std::vector<float> window(length);
    // A periodic Hann window of length 64 is 0.5 - 0.5 cos(2 pi n / 64): 0 at n = 0, 1 at n = 32
    // and 0.5 at n = 16.
    tolmar::fillHannWindow(window.data(), length);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_EQ(window[length / 2], 1.0f);
    EXPECT_NEAR(window[length / 4], 0.5f, 1e-7f);
    EXPECT_FLOAT_EQ(window[1], window[length - 1]) << "periodic: symmetric about the middle";
    // At a hop of 32, two windows overlap at each sample and sum to 1 = 0.5 * 64 / 32. At a hop of
    // 16, four overlap and sum to 2.
    for (int hop : {length / 2, length / 4}) {
        for (int i = 0; i < hop; ++i) {
            double sum = 0.0;
            for (int k = i; k < length; k += hop)
                sum += window[static_cast<std::size_t>(k)];
            EXPECT_NEAR(sum, 0.5 * length / hop, 1e-6) << "hop " << hop << ", offset " << i;
        }
    }
}

TEST(OnePole, CoefficientsMatchTheirCornerAndTimeConstant)
{
    // A smoother whose corner is at f: the coefficient is 1 - e^(-2 pi f / rate).
    EXPECT_NEAR(tolmar::onePoleCoefficient(1000.0, 48000.0), 1.0 - std::exp(-testing_support::twoPi / 48.0), 1e-7);
    // A corner at 0 Hz gives a coefficient of 0, so a smoother using it never moves.
    EXPECT_EQ(tolmar::onePoleCoefficient(0.0, 48000.0), 0.0f);
    // After timeConstantSamples single steps, 1 - 1/e of a step is covered.
    const float k = tolmar::timeConstantCoefficient(1.0, 480.0);
    float y = 0.0f;
    // Each step covers a fraction k of the remaining distance, so after 480 steps the remainder is
    // (1 - k)^480, which should be about 1/e.
    for (int i = 0; i < 480; ++i)
        y += k * (1.0f - y);
    EXPECT_NEAR(y, 1.0 - std::exp(-1.0), 1e-4);
    // One step of 480 samples covers the same.
    EXPECT_NEAR(tolmar::timeConstantCoefficient(480.0, 480.0), 1.0 - std::exp(-1.0), 1e-7);
}

TEST(SampleRate, SupportedFrom8To384Kilohertz)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {8000.0, 44100.0, 48000.0, 384000.0})
        EXPECT_TRUE(tolmar::isSupportedSampleRate(rate)) << rate;
    // Both ends, 8000 and 384000, are accepted. Anything just outside them, zero, a negative rate,
    // NaN or infinity is rejected.
    for (double rate : {7999.99, 384000.5, 0.0, -48000.0, nan, inf})
        EXPECT_FALSE(tolmar::isSupportedSampleRate(rate)) << rate;
}

} // namespace
