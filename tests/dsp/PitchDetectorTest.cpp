#include "dsp/PitchDetector.h"
#include "dsp/OctaveGuard.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using tolmar::estimatePitch;
using tolmar::refinePeriod;

TEST(RefinePeriod, PlacesParabolaVertexOrKeepsPositionWhenFlat)
{
    struct Case {
        int position;
        double before, at, after;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {10, 1.0, 0.0, 1.0, 10.0}, // symmetric minimum
        {10, 1.0, 0.0, 0.0, 10.5},
        {7, 3.0, 3.0, 3.0, 7.0},  // flat: divisor 0
        {5, 0.0, 1.0, 0.5, 5.0 + 0.5 / 3.0}, // a maximum uses the same vertex formula
        {3, nan, 0.0, 1.0, 3.0},  // NaN divisor
    };
    for (const auto& c : cases)
        EXPECT_NEAR(refinePeriod(c.position, c.before, c.at, c.after), c.expected, 1e-12) << "position " << c.position;
}

TEST(EstimatePitch, FindsSineFundamentalsWithinTheLagRange)
{
    struct Case {
        double frequency;
        double sampleRate;
        int samples;
        double expected; // 0 = no pitch
        double tolerance;
    };
    const Case cases[] = {
        {220.0, 48000.0, 2048, 220.0, 0.5},
        {440.0, 48000.0, 2048, 440.0, 0.5},
        {66.0, 48000.0, 2048, 66.0, 0.3},
        {1000.0, 48000.0, 2048, 1000.2, 1.0},
        {1500.0, 48000.0, 2048, 750.1, 1.0}, // period below the minimum lag: the second multiple is found
        {50.0, 48000.0, 2048, 0.0, 0.0},     // period beyond the maximum lag
        {220.0, 12000.0, 512, 220.0, 0.5},   // the engine's analysis frame
        {220.0, 48000.0, 64, 0.0, 0.0},      // maximum lag 31 is below the minimum lag 48
    };
    for (const auto& c : cases) {
        const auto x = testing_support::sine(c.frequency, c.sampleRate, c.samples, 0.5f);
        const float found = estimatePitch(x.data(), x.size(), c.sampleRate);
        if (c.expected == 0.0)
            EXPECT_EQ(found, 0.0f) << c.frequency << " Hz";
        else
            EXPECT_NEAR(found, c.expected, c.tolerance) << c.frequency << " Hz at " << c.sampleRate;
    }
}

// A voice whose second harmonic sits on a formant outweighs its fundamental: YIN's first dip under the threshold is
// then half the period, an octave too high, while the dip on the period itself is far deeper.
TEST(EstimatePitch, AStrongSecondHarmonicIsNotReadAsTheFundamental)
{
    constexpr double analysisRate = 12000.0;
    struct Case {
        double fundamentalHz;
        double harmonicGains[4]; // fundamental, second, third, fourth
    };
    const Case cases[] = {
        {200.0, {0.1, 1.0, 0.12, 0.0}},
        {233.0, {0.2, 1.0, 0.3, 0.1}},
        {110.0, {0.1, 1.0, 0.2, 0.2}},
        {330.0, {0.12, 1.0, 0.1, 0.05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fundamentalHz << " Hz");
        std::vector<float> frame(512);
        for (std::size_t i = 0; i < frame.size(); ++i)
            for (int k = 0; k < 4; ++k)
                frame[i] += static_cast<float>(
                    0.3 * c.harmonicGains[k] *
                    std::sin(6.283185307179586 * (k + 1) * c.fundamentalHz * static_cast<double>(i) / analysisRate +
                             0.7 * k));
        EXPECT_NEAR(estimatePitch(frame.data(), frame.size(), analysisRate), c.fundamentalHz, c.fundamentalHz * 0.01);
    }
}

TEST(EstimatePitch, RejectsShortQuietAndNonFiniteFrames)
{
    const auto loud = testing_support::sine(220.0, 48000.0, 2048, 0.9f);
    EXPECT_EQ(estimatePitch(loud.data(), 63, 48000.0), 0.0f);
    EXPECT_EQ(estimatePitch(loud.data(), 0, 48000.0), 0.0f);
    EXPECT_EQ(estimatePitch(nullptr, 0, 48000.0), 0.0f);

    const std::vector<float> silence(2048, 0.0f);
    EXPECT_EQ(estimatePitch(silence.data(), silence.size(), 48000.0), 0.0f);

    // Mean square just under 2e-6 (RMS about -57 dBFS) is gated.
    const auto quiet = testing_support::sine(220.0, 48000.0, 2048, 0.0019f);
    EXPECT_EQ(estimatePitch(quiet.data(), quiet.size(), 48000.0), 0.0f);

    auto poisoned = loud;
    poisoned[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(estimatePitch(poisoned.data(), poisoned.size(), 48000.0), 0.0f);
    poisoned[100] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(estimatePitch(poisoned.data(), poisoned.size(), 48000.0), 0.0f);
}

TEST(EstimatePitch, ReadsOnlyTheGivenCountAndStaysFiniteOnOddInput)
{
    // Samples past the count are poison: any read beyond it would change the result.
    auto x = testing_support::sine(220.0, 48000.0, 4096, 0.5f);
    const float clean = estimatePitch(x.data(), 2048, 48000.0);
    for (std::size_t i = 2048; i < x.size(); ++i)
        x[i] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(estimatePitch(x.data(), 2048, 48000.0), clean);

    // A huge frame is capped at the 1022-lag table; extreme rates stay finite.
    const auto huge = testing_support::sine(100.0, 384000.0, 1 << 16, 8.0f);
    EXPECT_TRUE(std::isfinite(estimatePitch(huge.data(), huge.size(), 384000.0)));
    EXPECT_TRUE(std::isfinite(estimatePitch(huge.data(), huge.size(), 1.0e300)));
    EXPECT_EQ(estimatePitch(huge.data(), huge.size(), std::numeric_limits<double>::quiet_NaN()), 0.0f);
}

// Readings in Hz in turn and what the guard makes of each.
TEST(OctaveGuard, ReadsHarmonicsBackUntilANewOctaveHolds)
{
    struct Case {
        const char* name;
        std::vector<float> readings;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"a half and a double period read back",
         {200, 400, 201, 100, 202, 600, 200},
         {200, 200, 201, 200, 202, 200, 200}},
        {"a real leap from a settled octave holds for eight readings",
         {200, 200, 200, 200, 200, 200, 200, 200, 400, 400, 400, 400, 400, 400, 402, 404, 405},
         {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 201, 404, 405}},
        {"a note's first readings an octave low give way to two on the right one",
         {100, 101, 101, 202, 204, 205, 102, 206},
         {100, 101, 101, 101, 204, 205, 204, 206}},
        {"an octave just leapt to gives way to two readings back",
         {200, 200, 200, 200, 200, 200, 200, 200, 400, 400, 400, 400, 400, 400, 400, 400, 202, 203},
         {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 400, 404, 203}},
        {"an ordinary interval passes", {200, 300, 252, 238}, {200, 300, 252, 238}},
        {"a short gap keeps the octave", {200, 0, 0, 400}, {200, 0, 0, 200}},
        {"a longer gap forgets it", {200, 0, 0, 0, 0, 0, 400}, {200, 0, 0, 0, 0, 0, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolmar::OctaveGuard guard;
        for (std::size_t i = 0; i < c.readings.size(); ++i)
            EXPECT_NEAR(guard.accept(c.readings[i]), c.expected[i], 0.01f) << "reading " << i;
    }
}
