// The voice over a corpus loop tuned away from A4 = 440 Hz: the processor hears the beat's key and its tuning, and
// a sung vowel 20 cents flat of a note of that key lands on the note as the beat plays it. The loops come from
// scripts/key-corpus (the test registration renders them):
//
//   tolmar_beat_tuning_tests CORPUS_DIR
//
// with CORPUS_DIR holding slowcadence-A-minor-48000.wav and slowcadence-A-minor-48000+30c.wav.
#include "ProcessorFixture.h"

#include "PitchMeasure.h"
#include "Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

std::string corpusDirectory;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int aMinor = 9;

double hzOf(double note)
{
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

double noteOf(double hz)
{
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

juce::AudioBuffer<float> readLoop(const std::string& name)
{
    juce::WavAudioFormat wav;
    const juce::File file(juce::String(corpusDirectory) + "/" + name);
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    juce::AudioBuffer<float> loop;
    if (reader == nullptr)
        return loop;
    loop.setSize(2, static_cast<int>(reader->lengthInSamples));
    reader->read(&loop, 0, loop.getNumSamples(), 0, true, true);
    return loop;
}

// A steady sung "a": the harmonics of f0 below 5 kHz through three formant resonances.
std::vector<float> sungVowel(double f0, int samples)
{
    struct Formant {
        double hz, bandwidthHz, gain;
    };
    const Formant formants[] = {{750.0, 90.0, 1.0}, {1200.0, 110.0, 0.6}, {2600.0, 160.0, 0.25}};
    std::vector<float> vowel(static_cast<std::size_t>(samples), 0.0f);
    for (int k = 1; k * f0 < 5000.0; ++k) {
        double amplitude = 0.0;
        for (const auto& f : formants)
            amplitude += f.gain / std::sqrt(1.0 + std::pow((k * f0 - f.hz) / f.bandwidthHz, 2.0));
        amplitude *= 0.1 / k;
        for (int i = 0; i < samples; ++i)
            vowel[static_cast<std::size_t>(i)] +=
                static_cast<float>(amplitude * std::sin(testing_support::twoPi * k * f0 * i / rate));
    }
    return vowel;
}

struct Rendered {
    std::vector<float> output; // the voice's first channel
    int key = tolmar::noKey;
    int cents = 0;
};

// Ultra edited (the full correction) on the vowel, with the beat on the side-chain as the tuning source, or
// the manual root A, from a fresh processor in blocks of 512.
Rendered render(const std::vector<float>& voice, const juce::AudioBuffer<float>& beat, bool beatIsSource)
{
    PreparedProcessor host(rate, blockSize);
    host.processor->selectMode(tolmar::Mode::ultraEdited);
    host.set("tuningSource", beatIsSource ? 1.0f : 0.0f);
    host.set("root", static_cast<float>(aMinor));
    Rendered rendered;
    juce::AudioBuffer<float> buffer(4, blockSize);
    const int length = std::min(static_cast<int>(voice.size()), beat.getNumSamples());
    for (int start = 0; start + blockSize <= length; start += blockSize) {
        for (int ch = 0; ch < 2; ++ch) {
            buffer.copyFrom(ch, 0, voice.data() + start, blockSize);
            buffer.copyFrom(2 + ch, 0, beat, ch, start, blockSize);
        }
        host.run(buffer);
        rendered.output.insert(rendered.output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
    }
    rendered.key = host.processor->beatKey.load();
    rendered.cents = host.processor->beatCents.load();
    return rendered;
}

double lastNote(const std::vector<float>& output, double expectedNote)
{
    constexpr int count = 16384;
    const int from = static_cast<int>(output.size()) - count;
    return noteOf(testing_support::spectralPeakHz(output.data() + from, count, rate, hzOf(expectedNote - 1.5),
                                                  hzOf(expectedNote + 1.5), 1.0));
}

// Eleven seconds: the key is fixed after about 8.3, the last 0.34 s are measured.
constexpr int voiceSamples = static_cast<int>(11 * rate);

} // namespace

TEST(BeatTuning, TheVoiceLandsOnTheNoteOfABeatTunedThirtyCentsSharp)
{
    const auto beat = readLoop("slowcadence-A-minor-48000+30c.wav");
    ASSERT_GT(beat.getNumSamples(), voiceSamples);
    // E, the fifth of A minor, as the beat plays it: 30 cents above E4; the voice 20 cents flat of that.
    const double beatsE = 64.30;
    const auto rendered = render(sungVowel(hzOf(beatsE - 0.20), voiceSamples), beat, true);
    ASSERT_EQ(rendered.key, aMinor);
    EXPECT_NEAR(rendered.cents, 30, 3);
    EXPECT_NEAR(lastNote(rendered.output, beatsE), beatsE, 0.03);
}

TEST(BeatTuning, OverTheSameLoopAt440HzTheGridStaysAt440HzExactly)
{
    const auto beat = readLoop("slowcadence-A-minor-48000.wav");
    ASSERT_GT(beat.getNumSamples(), voiceSamples);
    const auto voice = sungVowel(hzOf(64.0 - 0.20), voiceSamples);
    const auto overTheBeat = render(voice, beat, true);
    ASSERT_EQ(overTheBeat.key, aMinor);
    EXPECT_EQ(overTheBeat.cents, 0);
    EXPECT_NEAR(lastNote(overTheBeat.output, 64.0), 64.0, 0.03);
    // The manual A minor sits on 440 Hz: with the beat's key at 0 cents the voice comes out sample for sample
    // the same (the manual root is A before the key is found too).
    const auto manual = render(voice, beat, false);
    EXPECT_EQ(overTheBeat.output, manual.output);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolmar_beat_tuning_tests CORPUS_DIR\n");
        return 2;
    }
    corpusDirectory = argv[1];
    const juce::ScopedJuceInitialiser_GUI framework;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
