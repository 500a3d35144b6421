// The latency as a strict host meets it when the user flips Live in the plug-in's own window: the framework's
// VST3 wrapper turns a latency change on the message thread into restartComponent(kLatencyChanged) at once, and the
// host answers by preparing the plug-in again, either inside that call or on its engine thread while the message
// thread waits. Here the same answers are given to the framework's notice directly. Needs a display (the editor).
#include "EditorProbe.h"
#include "ProcessorFixture.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace juce {
// The framework's own step of its message loop on Linux (its modal loops are compiled out here).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace {

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

enum class Reactivation { insideTheNotice, onTheEngineThread };

// Releases and prepares the processor again on every latency notice; counts the notices and keeps the latency
// read afterwards.
class StrictListener final : public juce::AudioProcessorListener {
public:
    StrictListener(TolmarProcessor& processorIn, Reactivation reactivationIn)
        : processor(processorIn)
        , reactivation(reactivationIn)
    {
        if (reactivation == Reactivation::onTheEngineThread)
            engine = std::thread([this] { runEngine(); });
    }
    ~StrictListener() override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (engine.joinable())
            engine.join();
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (!details.latencyChanged)
            return;
        ++notices;
        if (reactivation == Reactivation::insideTheNotice) {
            reactivate();
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        ++asked;
        changed.notify_all();
        changed.wait(lock, [this] { return done == asked || stopping; });
    }

    std::atomic<int> notices{0};
    std::atomic<int> latencyAfterwards{-1};

private:
    void reactivate()
    {
        processor.releaseResources();
        processor.prepareToPlay(rate, blockSize);
        latencyAfterwards.store(processor.getLatencySamples());
    }

    void runEngine()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            changed.wait(lock, [this] { return done != asked || stopping; });
            if (done != asked) {
                reactivate();
                done = asked;
                changed.notify_all();
            }
        }
    }

    TolmarProcessor& processor;
    const Reactivation reactivation;
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    int done = 0;
    bool stopping = false;
    std::thread engine;
};

// The delay of an impulse through the running processor: where the loudest output comes, counted from it.
int measuredDelay(PreparedProcessor& host)
{
    juce::AudioBuffer<float> buffer(host.totalChannels(), blockSize);
    std::vector<float> output;
    for (int block = 0; block < 16; ++block) {
        buffer.clear();
        if (block == 0)
            buffer.setSample(0, 0, 0.5f);
        host.run(buffer);
        output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
    }
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float sample) { return std::isfinite(sample); }));
    const auto loudest =
        std::max_element(output.begin(), output.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return static_cast<int>(loudest - output.begin());
}

// Delivers the messages that arrive within `milliseconds` (timers, asynchronous updates) on this, the message
// thread.
void runMessageLoop(int milliseconds)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < until) {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        juce::Thread::sleep(2);
    }
}

// Runs the message loop until the host has heard of `notices` changes; the watchdog covers a loop that never
// comes back.
bool waitForNotices(const StrictListener& listener, int notices)
{
    for (int wait = 0; wait < 200 && listener.notices.load() < notices; ++wait)
        runMessageLoop(10);
    // Anything more would come within the timer's period.
    runMessageLoop(250);
    return listener.notices.load() == notices;
}

class LatencyProtocol : public testing::TestWithParam<Reactivation> {};

} // namespace

TEST_P(LatencyProtocol, LiveFromTheEditorIsReportedOnceAndTheHostHearsTheDelayItIsTold)
{
    const testing_support::Watchdog watchdog("Live from the editor under a strict host", std::chrono::seconds(60));
    PreparedProcessor host(rate, blockSize);
    auto& processor = *host.processor;
    processor.selectMode(tolmar::Mode::trapDefault);
    host.set("bypass", 1.0f); // "Hear original": the input delayed by exactly the running path's delay
    TolmarEditor editor(processor);
    EditorProbe probe{editor};
    StrictListener listener(processor, GetParam());
    processor.addListener(&listener);
    // Settle the "Hear original" fade.
    juce::AudioBuffer<float> silence(host.totalChannels(), blockSize);
    for (int block = 0; block < 8; ++block) {
        silence.clear();
        host.run(silence);
    }
    ASSERT_EQ(measuredDelay(host), processor.getLatencySamples());
    const int full = processor.getLatencySamples();

    int expectedNotices = 0;
    for (const bool live : {true, false, true}) {
        SCOPED_TRACE(live ? "Live on" : "Live off");
        probe.liveButton().setToggleState(live, juce::sendNotificationSync); // as a click
        ASSERT_TRUE(waitForNotices(listener, ++expectedNotices)) << listener.notices.load() << " notices";
        const int expected = live ? static_cast<int>(std::lround(0.004 * rate)) : full;
        EXPECT_EQ(listener.latencyAfterwards.load(), expected);
        EXPECT_EQ(processor.getLatencySamples(), expected);
        for (int block = 0; block < 8; ++block) {
            silence.clear();
            host.run(silence);
        }
        EXPECT_EQ(measuredDelay(host), expected);
    }
    processor.removeListener(&listener);
}

INSTANTIATE_TEST_SUITE_P(StrictHost, LatencyProtocol,
                         testing::Values(Reactivation::insideTheNotice, Reactivation::onTheEngineThread),
                         [](const testing::TestParamInfo<Reactivation>& parameter) {
                             return parameter.param == Reactivation::insideTheNotice ? std::string("InsideTheNotice")
                                                                                     : std::string("OnTheEngineThread");
                         });
