// Loads the built "Tolmar Vez.vst3" bundle the way a DAW does and checks what a host sees of it.
#include "HostedBundle.h"
#include "Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Resolved once, during static initialisation, and shared by every test. SetUp only checks that it
// is a directory before loading anything.
const juce::File bundle = hosting::bundle();
using hosting::layoutOf;
using hosting::pumpMessages;


// Each test gets a fresh instance, created through the VST3 format at 48 kHz with blocks of 512.
// Parameter values and latency set by one test therefore never reach the next.
class HostedPlugin : public testing::Test {
protected:
    // An ASSERT that fails in SetUp ends SetUp, and gtest then skips the test body. A missing
    // bundle or a failed load therefore stops the test before plugin is ever used.
    void SetUp() override
    {
        ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();
        // The manager takes ownership of the added format. It is the only format added, which is
        // why getFormat(0) below is the VST3 one.
        formats.addFormat(new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat(0)->findAllTypesForFile(found, hosting::pluginFile().getFullPathName());
        // Exactly one plug-in type must be found. Its description is kept so a test can create a
        // second instance from the same description, as the save-and-reload test does.
        ASSERT_EQ(found.size(), 1);
        description = *found[0];
        juce::String error;
        plugin = formats.createPluginInstance(description, 48000.0, 512, error);
        ASSERT_NE(plugin, nullptr) << error;
    }

    // The instance is destroyed first. Queued messages then run, so anything it posted while being
    // torn down is handled before the next test builds its own.
    void TearDown() override
    {
        plugin.reset();
        pumpMessages(10);
    }

    // Plays a mono signal into both main input channels in blocks of 512 and returns one output channel.
    std::vector<float> playThrough(const std::vector<float>& input, int outputChannel)
    {
        // Integer division drops a trailing partial block. For example, 1000 input samples give
        // one block and 512 output samples, so callers pass multiples of 512.
        const int blocks = static_cast<int>(input.size()) / 512;
        std::vector<float> output(static_cast<std::size_t>(blocks) * 512);
        // processBlock works in place, so the buffer needs as many channels as the larger of the
        // input and output counts.
        juce::AudioBuffer<float> buffer(
            std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < blocks; ++block) {
            // Cleared every block, so channels beyond the two written here, such as a side-chain,
            // carry silence rather than the previous block's output.
            buffer.clear();
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom(channel, 0, input.data() + block * 512, 512);
            // The MIDI buffer stays empty: the plug-in neither takes nor produces MIDI.
            plugin->processBlock(buffer, midi);
            std::copy(buffer.getReadPointer(outputChannel), buffer.getReadPointer(outputChannel) + 512,
                      output.data() + block * 512);
        }
        return output;
    }

    // Declared before plugin, so members are destroyed in reverse order and this outlives the
    // instance it created. TearDown also resets plugin explicitly.
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

} // namespace

// Loads the binary directly and calls the raw VST3 entry points, the way a host's scanner does,
// rather than going through JUCE's format.
TEST(Vst3Factory, ExportsTheAudioModuleAndControllerClassesWithTheirIdentifiers)
{
    const hosting::LoadedModule module(hosting::moduleBinary());
    // failure() gives the reason when the binary did not open.
    ASSERT_TRUE(module.isOpen()) << module.failure();
    using ModuleExit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    // The VST3 module entry points: InitDll/ExitDll on Windows, ModuleEntry/ModuleExit on Linux.
#ifdef _WIN32
    using ModuleEntry = bool (*)();
    auto entry = module.find<ModuleEntry>("InitDll");
    auto exitModule = module.find<ModuleExit>("ExitDll");
#else
    using ModuleEntry = bool (*)(void*);
    auto entry = module.find<ModuleEntry>("ModuleEntry");
    auto exitModule = module.find<ModuleExit>("ModuleExit");
#endif
    auto getFactory = module.find<GetFactory>("GetPluginFactory");
    // All three symbols must resolve before any of them is called.
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(exitModule, nullptr);
    ASSERT_NE(getFactory, nullptr);
#ifdef _WIN32
    // The module entry must succeed before the factory is requested. On Linux it receives the
    // library's native handle.
    ASSERT_TRUE(entry());
#else
    ASSERT_TRUE(entry(module.nativeHandle()));
#endif

    // The factory is released before the module exit function is called, the reverse of how they
    // were obtained.
    Steinberg::IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    Steinberg::PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), Steinberg::kResultOk);
    EXPECT_STREQ(info.vendor, "Orvane Company");
    // The url comes from the TOLMAR_WEBSITE build definition, so this check follows whatever the
    // build sets. The email must be empty.
    EXPECT_STREQ(info.url, TOLMAR_WEBSITE);
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 16);

    // The processor class comes first and the controller second, matching the order of the
    // expected table below.
    ASSERT_EQ(factory->countClasses(), 2);
    // Both class ids end in these same eight bytes. Only the first eight differ between the two
    // classes.
    const unsigned char codes[8] = {'O', 'r', 'v', 'n', 'T', 'l', 'm', 'v'};
    struct Expected {
        const char* category;
        unsigned char prefix[8];
    };
    const Expected expected[] = {
        {"Audio Module Class", {0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB}},
        {"Component Controller Class", {0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD}},
    };
    for (int i = 0; i < 2; ++i) {
        Steinberg::PClassInfo classInfo{};
        ASSERT_EQ(factory->getClassInfo(i, &classInfo), Steinberg::kResultOk);
        EXPECT_STREQ(classInfo.category, expected[i].category);
        EXPECT_STREQ(classInfo.name, "Tolmar Vez");
        // The cardinality must be the largest 32-bit signed value.
        EXPECT_EQ(classInfo.cardinality, 0x7FFFFFFF);
        // On Windows the class id is a COM GUID in memory: its first three fields are stored little-endian.
        unsigned char prefix[8];
        // Copied, so the byte swaps below leave the expected table intact for the next class.
        std::memcpy(prefix, expected[i].prefix, 8);
#ifdef _WIN32
        // For expected bytes a b c d e f g h, Windows compares against d c b a f e h g: a
        // four-byte field and two two-byte fields, each reversed.
        std::reverse(prefix, prefix + 4);
        std::reverse(prefix + 4, prefix + 6);
        std::reverse(prefix + 6, prefix + 8);
#endif
        // The id is checked in two halves: the platform-dependent first eight bytes, then the
        // fixed last eight.
        EXPECT_EQ(std::memcmp(classInfo.cid, prefix, 8), 0) << expected[i].category;
        EXPECT_EQ(std::memcmp(classInfo.cid + 8, codes, 8), 0) << expected[i].category;
    }
    factory->release();
    exitModule();
}

// Checks what a host reads from the scanned description and the live instance, without processing
// any audio.
TEST_F(HostedPlugin, ShowsItsIdentityMidiTailAndSingleProgram)
{
    EXPECT_EQ(description.name, "Tolmar Vez");
    EXPECT_EQ(description.manufacturerName, "Orvane Company");
    EXPECT_EQ(description.version, "0.1.5");
    EXPECT_EQ(description.category, "Fx|PitchShift");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(plugin->getName(), "Tolmar Vez");
    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
    // The tail is a double, so it is compared within a tolerance rather than exactly.
    EXPECT_NEAR(plugin->getTailLengthSeconds(), 3.5, 1e-9);
    // With a single program the wrapper exposes no program list, so a host sees none to switch.
    EXPECT_EQ(plugin->getNumPrograms(), 0);
    EXPECT_TRUE(plugin->hasEditor());
}

// Two input buses, the main one and the Beat side-chain, and one output. The side-chain starts
// disabled, so nothing feeds it until a host enables it.
TEST_F(HostedPlugin, HasInputOutputAndADisabledBeatSideChain)
{
    ASSERT_EQ(plugin->getBusCount(true), 2);
    ASSERT_EQ(plugin->getBusCount(false), 1);
    EXPECT_EQ(plugin->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(plugin->getBus(true, 1)->getName(), "Beat");
    EXPECT_EQ(plugin->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE(plugin->getBus(true, 1)->isEnabled());
}

TEST_F(HostedPlugin, AcceptsAndRefusesLayoutsAsAHostNegotiatesThem)
{
    using Set = juce::AudioChannelSet;
    struct Case {
        Set main, beat;
        bool accepted;
    };
    // Mono or stereo main buses are accepted with a mono, stereo or disabled side-chain. A
    // three-channel layout on either bus is refused.
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true}, {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::mono(), true},   {Set::mono(), Set::disabled(), true},
        {Set::stereo(), Set::createLCR(), false},
        {Set::createLCR(), Set::disabled(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plugin->checkBusesLayoutSupported(layoutOf(c.main, c.beat)), c.accepted)
            << c.main.getDescription() << " beat " << c.beat.getDescription();

    // An output that differs from the stereo input is refused, and so is a layout with a second
    // output bus.
    auto mismatched = layoutOf(Set::stereo(), Set::stereo());
    mismatched.outputBuses.getReference(0) = Set::mono();
    EXPECT_FALSE(plugin->checkBusesLayoutSupported(mismatched));

    auto secondOutput = layoutOf(Set::stereo(), Set::stereo());
    secondOutput.outputBuses.add(Set::stereo());
    EXPECT_FALSE(plugin->checkBusesLayoutSupported(secondOutput));
}

TEST_F(HostedPlugin, ListsTheNineParametersWithEveryChoiceText)
{
    // Our nine, then the switch the wrapper adds for the host's own bypass (no parameter of ours is it).
    const auto& parameters = plugin->getParameters();
    // Nine parameters of the plug-in plus the wrapper's bypass at index 9.
    ASSERT_EQ(parameters.size(), 10);
    EXPECT_EQ(plugin->getBypassParameter(), parameters[9]);
    const juce::StringArray expectedNames{"Effect",         "Root note (minor)", "Bypass",        "Language", "Tuning source",
                                          "Dizzy mosquito", "Vocal style",       "Master Tolmar", "Live"};
    // Each step count is the number of choices. There are 12 root notes, 176 languages (indices 0
    // to 175), 4 styles, 3 effects and 2 for each switch.
    const int expectedSteps[] = {3, 12, 2, 176, 2, 2, 4, 2, 2};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(parameters[i]->getName(100), expectedNames[i]);
        EXPECT_EQ(parameters[i]->getNumSteps(), expectedSteps[i]) << expectedNames[i];
        // The host reads kCanAutomate: Live changes the latency, so it is a setting and never automation.
        EXPECT_EQ(parameters[i]->isAutomatable(), i != 8) << expectedNames[i];
    }

    // Maps a choice index to the normalised value index/(steps-1). With 176 languages, index 27
    // becomes 27/175 ≈ 0.154.
    const auto textAt = [](juce::AudioProcessorParameter* parameter, int index) {
        const int steps = parameter->getNumSteps();
        return parameter->getText(static_cast<float>(index) / static_cast<float>(steps - 1), 100);
    };
    const juce::StringArray effects{"Mosquito", "Satanic", "Trap default"};
    const juce::StringArray styles{"Trap default", "Cumbia", "Reggaeton", "Ultra edited"};
    const juce::StringArray sources{"Manual minor", "Beat sidechain"};
    const juce::StringArray notes{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    for (int i = 0; i < effects.size(); ++i)
        EXPECT_EQ(textAt(parameters[0], i), effects[i]);
    for (int i = 0; i < notes.size(); ++i)
        EXPECT_EQ(textAt(parameters[1], i), notes[i]);
    for (int i = 0; i < sources.size(); ++i)
        EXPECT_EQ(textAt(parameters[4], i), sources[i]);
    for (int i = 0; i < styles.size(); ++i)
        EXPECT_EQ(textAt(parameters[6], i), styles[i]);
    // The language names are spot-checked at both ends of the range and at two indices in between.
    EXPECT_EQ(textAt(parameters[3], 0), juce::String::fromUTF8("Español (Argentina)"));
    EXPECT_EQ(textAt(parameters[3], 2), "English");
    EXPECT_EQ(textAt(parameters[3], 27), juce::String::fromUTF8("العربية"));
    EXPECT_EQ(textAt(parameters[3], 175), juce::String::fromUTF8("ייִדיש"));

    // Defaults as a host reads them: every parameter at its first value except the tuning source.
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(parameters[i]->getValue(), i == 4 ? 1.0f : 0.0f) << expectedNames[i];
}

// The latency depends on the rate: 1024 at 22.05 kHz, 2048 at 44.1 and 48 kHz, and 4096 at 96 kHz.
// Each rate is prepared with two block sizes to show the block size leaves the latency unchanged.
TEST_F(HostedPlugin, ReportsALatencyThatDependsOnlyOnTheSampleRate)
{
    struct Case {
        double rate;
        int latency;
    };
    for (const Case c : {Case{22050.0, 1024}, Case{44100.0, 2048}, Case{48000.0, 2048}, Case{96000.0, 4096}}) {
        for (const int block : {64, 512}) {
            plugin->setRateAndBufferSizeDetails(c.rate, block);
            plugin->prepareToPlay(c.rate, block);
            // Messages are pumped before the latency is read, so a change delivered through the
            // message loop is seen.
            pumpMessages();
            EXPECT_EQ(plugin->getLatencySamples(), c.latency) << c.rate << " Hz, block " << block;
            plugin->releaseResources();
        }
    }
}

TEST_F(HostedPlugin, BypassedVoiceComesBackDelayedByExactlyTheReportedLatency)
{
    plugin->setRateAndBufferSizeDetails(48000.0, 512);
    plugin->prepareToPlay(48000.0, 512);
    pumpMessages();
    const int latency = plugin->getLatencySamples();
    ASSERT_EQ(latency, 2048);
    // This is index 2, the plug-in's own Bypass from the names list, not the wrapper's bypass at
    // index 9.
    plugin->getParameters()[2]->setValueNotifyingHost(1.0f); // "bypass": hear the original

    const int blocks = 40;
    const int total = blocks * 512;
    std::vector<float> input(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        input[static_cast<std::size_t>(i)] = 0.6f * static_cast<float>(std::sin(0.031 * i) * std::sin(0.0007 * i));
    // Channel 1 is the right output. The comparison below starts at latency + 2048 = 4096 and
    // demands exact float equality.
    const std::vector<float> output = playThrough(input, 1);
    // The fade into bypass settles within about 1150 samples; from then on the output is the delayed input.
    for (int i = latency + 2048; i < total; ++i)
        ASSERT_FLOAT_EQ(output[static_cast<std::size_t>(i)], input[static_cast<std::size_t>(i - latency)]) << i;
}

TEST_F(HostedPlugin, HostBypassGivesTheInputDelayedByTheLatencyAndSwitchesWithoutAJump)
{
    plugin->setRateAndBufferSizeDetails(48000.0, 512);
    plugin->prepareToPlay(48000.0, 512);
    pumpMessages();
    const int latency = plugin->getLatencySamples();
    ASSERT_EQ(latency, 2048);
    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE(hostBypass, nullptr);

    // "Mosquito" (an octave up) while the host does not bypass; the host bypasses blocks [bypassFrom, bypassTo).
    const int blocks = 90;
    // The host bypasses blocks 20 to 59, which is samples 10240 to 30719 of the 46080.
    const int bypassFrom = 20;
    const int bypassTo = 60;
    const int total = blocks * 512;
    std::vector<float> input(static_cast<std::size_t>(total)), output(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        input[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / 48000.0));

    juce::AudioBuffer<float> buffer(std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
                                    512);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block) {
        // Parameter changes happen only at block boundaries, before that block is processed.
        if (block == bypassFrom || block == bypassTo)
            hostBypass->setValueNotifyingHost(block == bypassFrom ? 1.0f : 0.0f);
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom(channel, 0, input.data() + block * 512, 512);
        plugin->processBlock(buffer, midi);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + 512, output.data() + block * 512);
    }

    // Once the fade has settled, the bypassed output is the input delayed by exactly the reported latency.
    for (int i = bypassFrom * 512 + 2048; i < bypassTo * 512; ++i)
        ASSERT_EQ(output[static_cast<std::size_t>(i)], input[static_cast<std::size_t>(i - latency)]) << i;

    // No step at either switch larger than the steps the processed and the bypassed sound take by themselves.
    const auto largestStep = [&](int from, int to) {
        // Largest absolute difference between consecutive output samples, over the steps ending in
        // [from, to).
        float largest = 0.0f;
        for (int i = from; i < to; ++i)
            largest = std::max(
                largest, std::fabs(output[static_cast<std::size_t>(i)] - output[static_cast<std::size_t>(i - 1)]));
        return largest;
    };
    // The baseline is the steeper of two stretches: processed blocks 8 to 19, which skips the
    // start while the delay fills, and bypassed blocks 45 to 59. For the bypassed 0.5 amplitude
    // 220 Hz sine, the step is about 0.5·2π·220/48000 ≈ 0.0144.
    const float ordinary = std::max(largestStep(8 * 512, bypassFrom * 512), largestStep(45 * 512, bypassTo * 512));
    // Each switch is checked from 256 samples before it to 4096 after, allowing 25% above the
    // baseline plus 0.01.
    for (const int switchBlock : {bypassFrom, bypassTo})
        EXPECT_LE(largestStep(switchBlock * 512 - 256, switchBlock * 512 + 4096), 1.25f * ordinary + 0.01f)
            << "switch at block " << switchBlock;
}

TEST_F(HostedPlugin, AfterALoadEveryParameterReportsExactlyTheLoadedValue)
{
    // What a host should read back for a raw value it set: a choice or switch reports its step.
    const auto stepOf = [](juce::AudioProcessorParameter* parameter, float value) {
        // Rounds to the nearest step. For root note, last = 11, so 0.3 gives round(3.3) = 3, which
        // reports 3/11 ≈ 0.2727.
        const auto last = static_cast<float>(parameter->getNumSteps() - 1);
        return std::round(value * last) / last;
    };
    auto& parameters = plugin->getParameters();
    // A fixed seed, so every run tries the same values.
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> anyValue(0.0f, 1.0f);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<float> saved;
        // Only the first eight parameters are set. Live (index 8) and the wrapper's bypass are
        // left alone.
        for (int i = 0; i < 8; ++i) {
            const float value = anyValue(random);
            parameters[i]->setValueNotifyingHost(value);
            saved.push_back(stepOf(parameters[i], value));
        }
        pumpMessages();
        juce::MemoryBlock state;
        // The state is captured after messages are pumped. The values are then scrambled, so the
        // reload has to set each one back.
        plugin->getStateInformation(state);

        for (int i = 0; i < 8; ++i)
            parameters[i]->setValueNotifyingHost(anyValue(random));
        pumpMessages();
        plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        pumpMessages();
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(parameters[i]->getValue(), saved[static_cast<std::size_t>(i)], 1e-6)
                << parameters[i]->getName(100);
    }
}

namespace {

// Fundamental of a steady tone by the YIN method (de Cheveigné and Kawahara): the first lag between 1 ms and 10 ms
// whose cumulative-mean-normalised difference dips below 0.1, taken at the bottom of that dip and refined by a
// parabola. A tone an octave too low shows its true period, not half of it, so the estimate cannot mistake the
// input's own second harmonic for the shifted fundamental. Returns 0 when nothing is periodic.
double fundamentalHz(const float* samples, int count, double rate)
{
    // At 48 kHz, lags run from 48 to 480 samples, which is from 1000 Hz down to 100 Hz.
    const int minLag = static_cast<int>(rate / 1000.0);
    const int maxLag = static_cast<int>(rate / 100.0);
    // For 16384 samples at 48 kHz this is 15902, so samples[i + lag] stays inside count for every
    // lag up to maxLag + 1.
    const int window = count - maxLag - 2;
    // Index 0 is unused. The extra slot at maxLag + 1 lets the parabola read one past the last lag
    // searched.
    std::vector<double> normalised(static_cast<std::size_t>(maxLag + 2), 1.0);
    double runningSum = 0.0;
    for (int lag = 1; lag <= maxLag + 1; ++lag) {
        double difference = 0.0;
        for (int i = 0; i < window; ++i) {
            const double step = static_cast<double>(samples[i]) - samples[i + lag];
            difference += step * step;
        }
        runningSum += difference;
        // The difference is scaled by lag over the running sum. If every difference so far is
        // zero, as in silence, the value is 1.0, so no lag passes the threshold and the function
        // returns 0.
        normalised[static_cast<std::size_t>(lag)] = runningSum > 0.0 ? difference * lag / runningSum : 1.0;
    }
    const auto at = [&](int lag) { return normalised[static_cast<std::size_t>(lag)]; };
    for (int lag = minLag; lag <= maxLag; ++lag) {
        if (at(lag) >= 0.1)
            continue;
        // Walks down to the bottom of the dip before refining.
        while (lag < maxLag && at(lag + 1) < at(lag))
            ++lag;
        const double curvature = at(lag - 1) - 2.0 * at(lag) + at(lag + 1);
        // Vertex of the parabola; the offset is zero when the curve is flat or bends the wrong
        // way. For neighbours 0.08, 0.02 and 0.04, the curvature is 0.08 and the offset is
        // 0.5·0.04/0.08 = 0.25.
        const double offset = curvature > 0.0 ? 0.5 * (at(lag - 1) - at(lag + 1)) / curvature : 0.0;
        // A 220 Hz tone at 48 kHz has a period of about 218.2 samples.
        return rate / (lag + offset);
    }
    return 0.0;
}

// For example, 440 Hz against 220 Hz gives 1200 cents.
double centsBetween(double frequencyHz, double referenceHz) { return 1200.0 * std::log2(frequencyHz / referenceHz); }

} // namespace

TEST_F(HostedPlugin, MosquitoLiftsASungToneByAnOctave)
{
    constexpr double rate = 48000.0;
    plugin->setRateAndBufferSizeDetails(rate, 512);
    plugin->prepareToPlay(rate, 512);
    auto* effect = plugin->getParameters()[0];
    effect->setValueNotifyingHost(0.0f);
    // A normalised value of 0 is the first choice, Mosquito.
    ASSERT_EQ(effect->getCurrentValueAsText(), "Mosquito");
    pumpMessages();

    // 190 blocks is 97280 samples. Only the last 16384 are analysed, long after the latency and
    // the onset have passed.
    const int blocks = 190;
    const int total = blocks * 512;
    const std::vector<float> input = testing_support::harmonicTone(220.0, rate, total, 0.3f);
    const std::vector<float> output = playThrough(input, 0);

    const int analysed = 16384;
    // First confirms the estimator finds the input's 220 Hz within a cent, so a miss below lies in
    // the output.
    EXPECT_NEAR(centsBetween(fundamentalHz(input.data(), analysed, rate), 220.0), 0.0, 1.0) << "the estimate itself";
    const double lifted = fundamentalHz(output.data() + total - analysed, analysed, rate);
    ASSERT_GT(lifted, 0.0) << "no steady pitch in the output";
    EXPECT_NEAR(centsBetween(lifted, 440.0), 0.0, 10.0) << lifted << " Hz";
}

TEST_F(HostedPlugin, StateSurvivesTheHostsSaveAndReload)
{
    auto& parameters = plugin->getParameters();
    // Every value sits exactly on a step: Trap default, G (7/11), on, language 27, Manual minor,
    // on, Reggaeton (2/3), off.
    const float normalised[] = {1.0f, 7.0f / 11.0f, 1.0f, 27.0f / 175.0f, 0.0f, 1.0f, 2.0f / 3.0f, 0.0f};
    for (int i = 0; i < 8; ++i)
        parameters[i]->setValueNotifyingHost(normalised[i]);
    pumpMessages();
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    juce::String error;
    // A separate instance is created from the same description, so the reload cannot lean on
    // anything left in the first one.
    auto reloaded = formats.createPluginInstance(description, 48000.0, 512, error);
    ASSERT_NE(reloaded, nullptr) << error;
    reloaded->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    pumpMessages();
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(reloaded->getParameters()[i]->getValue(), normalised[i], 1e-6) << i;
}

TEST_F(HostedPlugin, HearsOfTheLatencyOfThePathLiveSelects)
{
    plugin->prepareToPlay(48000.0, 512);
    auto& parameters = plugin->getParameters();
    struct Step {
        float effect; // normalised: Mosquito, Satanic, Trap default
        float live;
        int latency;
    };
    // With Trap default and Live on the latency is 192; otherwise it is 2048. Returning to the
    // first setting shows the latency falls again, not only rises.
    const Step steps[] = {{1.0f, 1.0f, 192}, {0.0f, 1.0f, 2048}, {1.0f, 1.0f, 192}, {1.0f, 0.0f, 2048}};
    for (const Step& step : steps) {
        parameters[0]->setValueNotifyingHost(step.effect);
        parameters[8]->setValueNotifyingHost(step.live);
        pumpMessages(300); // the plug-in looks ten times a second; the host hears through a restart
        EXPECT_EQ(plugin->getLatencySamples(), step.latency) << "effect " << step.effect << ", live " << step.live;
    }
    plugin->releaseResources();
}

// Computed once during static initialisation. The editor test asserts it and names the missing X
// display when it is false.
const bool windowManagerAtomsReady = hosting::internWindowManagerAtoms();

TEST_F(HostedPlugin, OpensItsEditorInARealWindowAtTheDefaultSizeAndClosesIt)
{
    ASSERT_TRUE(windowManagerAtomsReady) << "no X display: run under xvfb-run -a";
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    // The default size is checked before and after the window is shown, showing that going onto
    // the desktop does not resize the editor.
    EXPECT_EQ(editor->getWidth(), 920);
    EXPECT_EQ(editor->getHeight(), 670);

    // A plain top-level window, as a host's plug-in window: no framework title bar or decorations.
    editor->setVisible(true);
    editor->addToDesktop(0);
    // Pumped so that the window exists and has a peer before it is inspected.
    pumpMessages(300);
    ASSERT_NE(editor->getPeer(), nullptr);
    EXPECT_TRUE(editor->isShowing());
    EXPECT_EQ(editor->getWidth(), 920);
    EXPECT_EQ(editor->getHeight(), 670);

    // A host resize reaches the plug-in's layout.
    editor->setSize(739, 640);
    // Pumped so the resize reaches the layout. Only the width is checked here.
    pumpMessages(100);
    EXPECT_EQ(editor->getWidth(), 739);

    // Closing: the host deletes its window, which detaches the plug-in's view and deletes the plug-in's editor.
    editor.reset();
    // Pumped after destruction, so deferred teardown runs while the fixture's instance still
    // exists.
    pumpMessages(50);
}
