#include "dsp/TuningEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using tolmar::FramePeak;
using tolmar::TuningEstimate;

// The peaks of harmonic tones at MIDI `notes`, all `cents` off A4 = 440 Hz; partial k has `amplitudes`[k - 1].
std::vector<FramePeak> chordPeaks(const std::vector<int>& notes, double cents, const std::vector<float>& amplitudes)
{
    std::vector<FramePeak> peaks;
    for (const int note : notes)
        for (std::size_t k = 0; k < amplitudes.size(); ++k)
            peaks.push_back(
                {440.0 * std::exp2((note - 69) / 12.0 + cents / 1200.0) * static_cast<double>(k + 1), amplitudes[k]});
    return peaks;
}

const std::vector<float> falling{1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.17f, 0.14f, 0.12f};
// Reed-like: the 5th and 7th partials, off the equal-tempered grid, as strong as the fundamental.
const std::vector<float> bright{1.0f, 0.8f, 0.9f, 0.7f, 1.0f, 0.6f, 0.9f, 0.4f};

TEST(TuningEstimate, ReadsTheOffsetOfTheWholeBeat)
{
    struct Case {
        double cents;
        const std::vector<float>* partials;
    };
    const Case cases[] = {{0.0, &falling},   {-31.0, &falling}, {17.0, &falling}, {45.0, &falling},
                          {-48.0, &falling}, {0.0, &bright},    {-27.0, &bright}, {38.0, &bright}};
    for (const auto& c : cases) {
        TuningEstimate tuning;
        // A minor chord over its root, then the chord on the fifth.
        const auto first = chordPeaks({45, 57, 60, 64}, c.cents, *c.partials);
        const auto second = chordPeaks({40, 59, 62, 64}, c.cents, *c.partials);
        tuning.addFrame(first.data(), static_cast<int>(first.size()));
        tuning.addFrame(second.data(), static_cast<int>(second.size()));
        EXPECT_NEAR(tuning.cents(), c.cents, 4.0) << c.cents << (c.partials == &bright ? " bright" : " falling");
    }
}

TEST(TuningEstimate, FlatAndSharpNearTheMiddleAreNeighbours)
{
    // 48 cents flat and 48 cents sharp lie 4 cents apart across the half-semitone: the mean is there, not at 0.
    TuningEstimate tuning;
    const auto flat = chordPeaks({57, 60, 64}, -48.0, falling);
    const auto sharp = chordPeaks({57, 60, 64}, 48.0, falling);
    tuning.addFrame(flat.data(), static_cast<int>(flat.size()));
    tuning.addFrame(sharp.data(), static_cast<int>(sharp.size()));
    EXPECT_GT(std::abs(tuning.cents()), 47.0);
}

TEST(TuningEstimate, EveryFrameCountsTheSameWhateverItsLoudness)
{
    TuningEstimate tuning;
    auto loud = chordPeaks({57, 60, 64}, 10.0, falling);
    for (auto& peak : loud)
        peak.magnitude *= 1000.0f;
    const auto quiet = chordPeaks({57, 60, 64}, -10.0, falling);
    tuning.addFrame(loud.data(), static_cast<int>(loud.size()));
    tuning.addFrame(quiet.data(), static_cast<int>(quiet.size()));
    EXPECT_NEAR(tuning.cents(), 0.0, 2.0);
}

TEST(TuningEstimate, IgnoresPeaksItCannotUseAndStartsAgainOnReset)
{
    TuningEstimate tuning;
    EXPECT_EQ(tuning.cents(), 0.0);
    tuning.addFrame(nullptr, 0);
    // Outside 60 Hz..2 kHz, silent, or not finite.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const FramePeak unusable[] = {{40.0, 1.0f},   {2500.0, 1.0f}, {457.0, 0.0f},
                                  {457.0, -1.0f}, {nan, 1.0f},    {457.0, infinity}};
    tuning.addFrame(unusable, 6);
    EXPECT_EQ(tuning.cents(), 0.0);

    const auto sharp = chordPeaks({57, 60, 64}, 20.0, falling);
    tuning.addFrame(sharp.data(), static_cast<int>(sharp.size()));
    EXPECT_NEAR(tuning.cents(), 20.0, 2.0);
    tuning.reset();
    EXPECT_EQ(tuning.cents(), 0.0);
}

TEST(TuningEstimate, TheClusterLeavesOutThePullOfTheUpperPartials)
{
    // Reed-like partials: the 5th (14 cents flat of its grid note) and the 7th (31 flat) as loud as the
    // fundamental pull the mean of all peaks a few cents flat; the densest cluster holds the rest.
    for (const double cents : {0.0, -27.0, 38.0, 12.0, -45.0}) {
        TuningEstimate tuning;
        const auto first = chordPeaks({45, 57, 60, 64}, cents, bright);
        const auto second = chordPeaks({40, 59, 62, 64}, cents, bright);
        tuning.addFrame(first.data(), static_cast<int>(first.size()));
        tuning.addFrame(second.data(), static_cast<int>(second.size()));
        EXPECT_NEAR(tuning.clusterCents(), cents, 1.0) << cents;
    }
}

// Frames of a minor chord, each at its own offset from 440 Hz.
TuningEstimate heardAt(const std::vector<double>& frameCents)
{
    TuningEstimate tuning;
    for (const double cents : frameCents) {
        const auto peaks = chordPeaks({57, 60, 64}, cents, falling);
        tuning.addFrame(peaks.data(), static_cast<int>(peaks.size()));
    }
    return tuning;
}

TEST(TuningEstimate, MovesTheGridOnlyForAConfidentEstimateAwayFrom440)
{
    struct Case {
        const char* name;
        std::vector<double> frameCents;
        int expectedOffset;
    };
    const std::vector<double> steady25(20, 25.0);
    const Case cases[] = {
        {"steady 25 cents sharp", steady25, 25},
        {"steady 30 cents flat", std::vector<double>(20, -30.0), -30},
        {"steady 10 cents flat", std::vector<double>(20, -10.0), -10},
        {"steady 6 cents sharp: inside the dead zone", std::vector<double>(20, 6.0), 0},
        {"440 Hz", std::vector<double>(20, 0.0), 0},
        {"scattered around 25 cents", {5.0, 45.0, 25.0, 10.0, 40.0, 2.0, 48.0, 25.0}, 0},
        {"nothing heard", {}, 0},
    };
    for (const auto& c : cases) {
        const auto tuning = heardAt(c.frameCents);
        EXPECT_EQ(tuning.gridOffsetCents(), c.expectedOffset) << c.name;
    }
}

TEST(TuningEstimate, TheGridStaysOnTheSideOfTheHalfSemitoneWhereTheNotesWereNamed)
{
    // Every frame: a loud peak 47 cents flat and weaker ones from 30 to 42 cents sharp. The mean of all lies
    // 43 cents sharp, where the notes are named (a semitone below those played 47 flat); the cluster, 47 flat,
    // is taken on that side: 53 cents sharp.
    TuningEstimate tuning;
    std::vector<FramePeak> frame;
    for (const auto& [cents, weight] :
         {std::pair{-47.0, 1.0f}, {30.0, 0.35f}, {34.0, 0.35f}, {38.0, 0.35f}, {42.0, 0.35f}})
        frame.push_back({440.0 * std::exp2(cents / 1200.0), weight});
    for (int i = 0; i < 10; ++i)
        tuning.addFrame(frame.data(), static_cast<int>(frame.size()));
    EXPECT_NEAR(tuning.cents(), 43.0, 1.0);
    EXPECT_NEAR(tuning.clusterCents(), -47.0, 0.5);
    EXPECT_EQ(tuning.gridOffsetCents(), 53);
}

TEST(TuningEstimate, OneSharpInstrumentDoesNotMoveTheGridOfABeatAt440Hz)
{
    // Every frame: a loud note 10 cents sharp and quieter ones 14 to 18 cents flat. The cluster reads 10 cents
    // sharp, the beat as a whole about 440 Hz: the grid stays there.
    TuningEstimate tuning;
    std::vector<FramePeak> frame;
    for (const auto& [cents, weight] : {std::pair{10.0, 1.0f}, {-14.0, 0.3f}, {-18.0, 0.3f}})
        frame.push_back({440.0 * std::exp2(cents / 1200.0), weight});
    for (int i = 0; i < 10; ++i)
        tuning.addFrame(frame.data(), static_cast<int>(frame.size()));
    EXPECT_NEAR(tuning.clusterCents(), 10.0, 0.5);
    EXPECT_LT(std::abs(tuning.cents()), 8.0);
    EXPECT_EQ(tuning.gridOffsetCents(), 0);
}

TEST(TuningEstimate, TheSpreadIsHowFarTheFramesScatter)
{
    EXPECT_LT(heardAt(std::vector<double>(10, 25.0)).spreadCents(), 0.5);
    // Frames 10 cents either side of the mean: a circular standard deviation of about 10 cents.
    const auto wide = heardAt({15.0, 35.0, 15.0, 35.0});
    EXPECT_NEAR(wide.cents(), 25.0, 2.0);
    EXPECT_NEAR(wide.spreadCents(), 10.0, 0.5);
    EXPECT_TRUE(std::isinf(heardAt({}).spreadCents()));
    EXPECT_EQ(heardAt({15.0, 35.0, 15.0}).frames(), 3);
}

} // namespace
