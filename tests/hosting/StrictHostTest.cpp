// A host that answers a latency change exactly as the VST3 interfaces document it: on
// restartComponent(kLatencyChanged) it stops processing, deactivates, sets up processing and activates the plug-in
// again, then reads the latency. It does so either inside the call, on the thread that made it, or on its engine
// thread while the calling thread waits. Built from the bare interfaces that the framework carries, so that nothing
// between the plug-in and the host softens the rules. A watchdog ends the process when a call never returns.
#include "HostedBundle.h"
#include "Watchdog.h"

// The SDK's debug helpers want to know the build; the framework's copy of the SDK is built the same way.
#undef DEVELOPMENT
#define DEVELOPMENT 0
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

// The interfaces are COM-style: released through release(), never deleted through a base pointer, so they have
// no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Objects of the host that the plug-in only borrows: one interface each, not reference counted.
template <typename Interface> struct HostObject : Interface {
    tresult PLUGIN_API queryInterface(const TUID wanted, void** object) override
    {
        if (FUnknownPrivate::iidEqual(wanted, Interface::iid) || FUnknownPrivate::iidEqual(wanted, FUnknown::iid)) {
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// One parameter's new value at the start of a block.
struct ParameterQueue : HostObject<Vst::IParamValueQueue> {
    Vst::ParamID id = 0;
    Vst::ParamValue value = 0.0;
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override
    {
        if (index != 0)
            return kResultFalse;
        sampleOffset = 0;
        pointValue = value;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }
};

struct ParameterChanges : HostObject<Vst::IParameterChanges> {
    std::vector<ParameterQueue> queues;
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<std::size_t>(index)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override { return nullptr; }
};

struct ComponentHandler : HostObject<Vst::IComponentHandler> {
    std::function<void(int32)> onRestart;
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        onRestart(flags);
        return kResultOk;
    }
};

#pragma GCC diagnostic pop

enum class Reactivation {
    insideTheCall,     // on the thread that asked, before restartComponent returns
    onTheEngineThread, // the engine thread stops processing and reactivates; the asking thread waits for it
};

constexpr int blockSize = 256;
constexpr int channels = 2;

class StrictHost {
public:
    explicit StrictHost(Reactivation reactivationIn)
        : reactivation(reactivationIn)
        , module(hosting::moduleBinary())
    {
        handler.onRestart = [this](int32 flags) { restartRequested(flags); };
    }

    ~StrictHost() { close(); }

    // Loads the module, creates and connects the component and its controller, activates every bus and starts the
    // engine at `rate`. Returns what failed, or an empty string.
    std::string open(double rate)
    {
        if (!module.isOpen())
            return module.failure().toStdString();
        using GetFactory = IPluginFactory* (*)();
        const auto getFactory = module.find<GetFactory>("GetPluginFactory");
#ifdef _WIN32
        const auto entry = module.find<bool (*)()>("InitDll");
        if (entry == nullptr || getFactory == nullptr || !entry())
            return "no VST3 module entry";
#else
        const auto entry = module.find<bool (*)(void*)>("ModuleEntry");
        if (entry == nullptr || getFactory == nullptr || !entry(module.nativeHandle()))
            return "no VST3 module entry";
#endif
        entered = true;
        factory = getFactory();
        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i) {
            PClassInfo info{};
            if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
                factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
        }
        if (component == nullptr || component->initialize(&application) != kResultOk)
            return "no audio component";
        component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        TUID controllerId{};
        if (processor == nullptr || component->getControllerClassId(controllerId) != kResultOk ||
            factory->createInstance(controllerId, Vst::IEditController::iid, reinterpret_cast<void**>(&controller)) !=
                kResultOk ||
            controller->initialize(&application) != kResultOk)
            return "no edit controller";
        component->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&componentPoint));
        controller->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return "no connection points";
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
        controller->setComponentHandler(&handler);
        for (int32 bus = 0; bus < component->getBusCount(Vst::kAudio, Vst::kInput); ++bus)
            component->activateBus(Vst::kAudio, Vst::kInput, bus, true);
        component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
        inputBuses = component->getBusCount(Vst::kAudio, Vst::kInput);

        setup.processMode = Vst::kRealtime;
        setup.symbolicSampleSize = Vst::kSample32;
        setup.maxSamplesPerBlock = blockSize;
        setup.sampleRate = rate;
        {
            const std::lock_guard<std::recursive_mutex> lock(engineLock);
            if (processor->setupProcessing(setup) != kResultOk || component->setActive(true) != kResultOk)
                return "not activated";
            processor->setProcessing(true);
            latency.store(static_cast<int>(processor->getLatencySamples()));
        }
        engine = std::thread([this] { runEngine(); });
        return {};
    }

    void close()
    {
        if (engine.joinable()) {
            stopEngine.store(true);
            engine.join();
        }
        if (processor != nullptr) {
            processor->setProcessing(false);
            component->setActive(false);
        }
        if (controllerPoint != nullptr && componentPoint != nullptr) {
            controllerPoint->disconnect(componentPoint);
            componentPoint->disconnect(controllerPoint);
        }
        for (FUnknown* object : std::initializer_list<FUnknown*>{controllerPoint, componentPoint, processor})
            if (object != nullptr)
                object->release();
        controllerPoint = componentPoint = nullptr;
        processor = nullptr;
        if (controller != nullptr) {
            controller->setComponentHandler(nullptr);
            controller->terminate();
            controller->release();
            controller = nullptr;
        }
        if (component != nullptr) {
            component->terminate();
            component->release();
            component = nullptr;
        }
        if (factory != nullptr) {
            factory->release();
            factory = nullptr;
        }
        if (entered) {
#ifdef _WIN32
            module.find<bool (*)()>("ExitDll")();
#else
            module.find<bool (*)()>("ModuleExit")();
#endif
            entered = false;
        }
    }

    // The controller's parameter with this title that is not the host's bypass switch.
    Vst::ParamID parameterId(const char* title, int32* flags = nullptr) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            controller->getParameterInfo(i, info);
            std::string name;
            for (const char16 c : info.title) {
                if (c == 0)
                    break;
                name += static_cast<char>(c);
            }
            if (name == title && (info.flags & Vst::ParameterInfo::kIsBypass) == 0) {
                if (flags != nullptr)
                    *flags = info.flags;
                return info.id;
            }
        }
        ADD_FAILURE() << "no parameter " << title;
        return 0;
    }

    // As the host's generic editor does: the controller hears first, the processor at the next block.
    void setParameter(const char* title, double normalised)
    {
        const Vst::ParamID id = parameterId(title);
        controller->setParamNormalized(id, normalised);
        const std::lock_guard<std::mutex> lock(changesLock);
        ParameterQueue queue;
        queue.id = id;
        queue.value = normalised;
        pendingChanges.push_back(queue);
    }

    std::vector<char> saveState()
    {
        MemoryStream stream;
        component->getState(&stream);
        return {stream.getData(), stream.getData() + stream.getSize()};
    }

    // A project loaded: the component takes the state, then the controller hears of it.
    void loadState(std::vector<char> state)
    {
        MemoryStream forComponent(state.data(), static_cast<TSize>(state.size()));
        component->setState(&forComponent);
        MemoryStream forController(state.data(), static_cast<TSize>(state.size()));
        controller->setComponentState(&forController);
    }

    // The host's own change of sample rate: stop, set up, start again, on the thread that reactivates.
    void changeSampleRate(double rate)
    {
        if (reactivation == Reactivation::onTheEngineThread) {
            reactivateOnTheEngineThread(rate);
            return;
        }
        const std::lock_guard<std::recursive_mutex> lock(engineLock);
        setup.sampleRate = rate;
        reactivate();
    }

    // Waits until the engine has run `blocks` more blocks; false when it stopped running them.
    bool runBlocks(int blocks)
    {
        const long target = blocksRun.load() + blocks;
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (blocksRun.load() < target && Clock::now() < until)
            hosting::pumpMessages(2);
        return blocksRun.load() >= target;
    }

    // Waits until the host has had `count` latency restarts in all.
    bool waitForRestarts(int count)
    {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (restarts.load() < count && Clock::now() < until)
            hosting::pumpMessages(5);
        return restarts.load() >= count;
    }

    // Waits until the latency read after the last reactivation is `expected`.
    bool waitForLatency(int expected)
    {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (latency.load() != expected && Clock::now() < until)
            hosting::pumpMessages(5);
        return latency.load() == expected;
    }

    // Sends a unit impulse (0.5) through the running engine and returns the sample at which the loudest output
    // of the main channel came, counted from the impulse; -1 when the engine stopped or nothing came.
    int measureDelay()
    {
        measured.store(-2);
        measureRequested.store(true);
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (measured.load() == -2 && Clock::now() < until)
            hosting::pumpMessages(2);
        return measured.load() == -2 ? -1 : measured.load();
    }

    int reportedLatency() const
    {
        return latency.load();
    }
    int latencyRestarts() const
    {
        return restarts.load();
    }
    long nonFiniteSamples() const
    {
        return nonFinite.load();
    }

private:
    // Processing stopped (the caller holds the engine lock): the documented answer to kLatencyChanged.
    void reactivate()
    {
        processor->setProcessing(false);
        component->setActive(false);
        processor->setupProcessing(setup);
        component->setActive(true);
        processor->setProcessing(true);
        latency.store(static_cast<int>(processor->getLatencySamples()));
    }

    void restartRequested(int32 flags)
    {
        if ((flags & Vst::kLatencyChanged) == 0)
            return;
        ++restarts;
        if (reactivation == Reactivation::insideTheCall) {
            const std::lock_guard<std::recursive_mutex> lock(engineLock);
            reactivate();
            return;
        }
        reactivateOnTheEngineThread(0.0);
    }

    // Asks the engine thread to reactivate (at a new rate unless 0) and waits until it has.
    void reactivateOnTheEngineThread(double newRate)
    {
        std::unique_lock<std::mutex> lock(requestLock);
        if (newRate > 0.0)
            requestedRate = newRate;
        ++reactivationsAsked;
        requestChanged.notify_all();
        requestChanged.wait(lock, [this] { return reactivationsDone == reactivationsAsked || stopEngine.load(); });
    }

    void runEngine()
    {
        std::vector<std::vector<float>> input(static_cast<std::size_t>(inputBuses * channels),
                                              std::vector<float>(blockSize, 0.0f));
        std::vector<std::vector<float>> output(channels, std::vector<float>(blockSize, 0.0f));
        std::vector<float*> inputPointers;
        for (auto& channel : input)
            inputPointers.push_back(channel.data());
        float* outputPointers[channels] = {output[0].data(), output[1].data()};
        std::vector<Vst::AudioBusBuffers> inputs(static_cast<std::size_t>(inputBuses));
        for (int bus = 0; bus < inputBuses; ++bus) {
            inputs[static_cast<std::size_t>(bus)].numChannels = channels;
            inputs[static_cast<std::size_t>(bus)].channelBuffers32 = inputPointers.data() + bus * channels;
        }
        Vst::AudioBusBuffers outputs;
        outputs.numChannels = channels;
        outputs.channelBuffers32 = outputPointers;
        ParameterChanges changes;
        std::vector<float> capture;

        while (!stopEngine.load()) {
            {
                std::unique_lock<std::mutex> request(requestLock);
                if (reactivationsDone != reactivationsAsked) {
                    const std::lock_guard<std::recursive_mutex> lock(engineLock);
                    if (requestedRate > 0.0)
                        setup.sampleRate = requestedRate;
                    requestedRate = 0.0;
                    reactivate();
                    reactivationsDone = reactivationsAsked;
                    requestChanged.notify_all();
                }
            }
            {
                const std::lock_guard<std::mutex> lock(changesLock);
                changes.queues.swap(pendingChanges);
                pendingChanges.clear();
            }
            for (auto& channel : input)
                std::fill(channel.begin(), channel.end(), 0.0f);
            bool capturing = !capture.empty();
            if (measureRequested.exchange(false)) {
                input[0][0] = input[1][0] = 0.5f;
                capture.clear();
                capturing = true;
            }
            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = inputBuses;
            data.numOutputs = 1;
            data.inputs = inputs.data();
            data.outputs = &outputs;
            data.inputParameterChanges = &changes;
            {
                const std::lock_guard<std::recursive_mutex> lock(engineLock);
                processor->process(data);
            }
            for (const auto& channel : output)
                for (const float sample : channel)
                    nonFinite += std::isfinite(sample) ? 0 : 1;
            // From the block of the impulse on, until enough is heard; a measurement never reuses an earlier one's.
            if (capturing) {
                capture.insert(capture.end(), output[0].begin(), output[0].end());
                if (capture.size() >= 8192) {
                    const auto loudest = std::max_element(capture.begin(), capture.end(),
                                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); });
                    measured.store(*loudest != 0.0f ? static_cast<int>(loudest - capture.begin()) : -1);
                    capture.clear();
                }
            }
            ++blocksRun;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::lock_guard<std::mutex> request(requestLock);
        requestChanged.notify_all();
    }

    const Reactivation reactivation;
    hosting::LoadedModule module;
    bool entered = false;
    Vst::HostApplication application;
    ComponentHandler handler;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    Vst::ProcessSetup setup{};
    int32 inputBuses = 0;

    // Held while processing a block and while reactivating; a reactivation inside the call may come back in.
    std::recursive_mutex engineLock;
    std::thread engine;
    std::atomic<bool> stopEngine{false};
    std::atomic<long> blocksRun{0};
    std::atomic<long> nonFinite{0};
    std::atomic<int> latency{0};
    std::atomic<int> restarts{0};
    std::atomic<bool> measureRequested{false};
    std::atomic<int> measured{-1};

    std::mutex requestLock;
    std::condition_variable requestChanged;
    int reactivationsAsked = 0;
    int reactivationsDone = 0;
    double requestedRate = 0.0;

    std::mutex changesLock;
    std::vector<ParameterQueue> pendingChanges;
};

// The delays the plug-in documents at the rates below: the full path, and Live's low-latency path.
int fullPath(double rate)
{
    return rate > 48000.0 ? 4096 : 2048;
}
int livePath(double rate)
{
    return static_cast<int>(std::lround(0.004 * rate));
}

class StrictHostTest : public testing::TestWithParam<Reactivation> {};

// One change and the latency the host must read after reactivating, which an impulse must show too.
struct Change {
    const char* what;
    std::function<void(StrictHost&)> make;
    int expectedLatency;
};

} // namespace

TEST_P(StrictHostTest, ReactivatesOnEveryLatencyChangeAndHearsTheDelayItIsTold)
{
    // A hang is reported by the watchdog; the waits below fail on their own long before it.
    const testing_support::Watchdog watchdog("the strict host's session", std::chrono::seconds(120));
    StrictHost host(GetParam());
    const std::string failure = host.open(48000.0);
    ASSERT_EQ(failure, "");

    int32 liveFlags = -1;
    host.parameterId("Live", &liveFlags);
    EXPECT_EQ(liveFlags & Vst::ParameterInfo::kCanAutomate, 0) << "Live is a setting, not automation";

    // A tuning style, heard as "Hear original": the input delayed exactly by the delay of the path that runs.
    host.setParameter("Effect", 1.0);
    host.setParameter("Bypass", 1.0);
    ASSERT_TRUE(host.runBlocks(20));
    ASSERT_TRUE(host.waitForLatency(fullPath(48000.0)));
    const auto stateLiveOff = host.saveState();

    std::vector<char> stateLiveOn;
    const Change changes[] = {
        {"Live on from the controller", [](StrictHost& h) { h.setParameter("Live", 1.0); }, livePath(48000.0)},
        {"Live off from the controller", [](StrictHost& h) { h.setParameter("Live", 0.0); }, fullPath(48000.0)},
        {"Live on again", [](StrictHost& h) { h.setParameter("Live", 1.0); }, livePath(48000.0)},
        {"a mode without Live (Mosquito)", [](StrictHost& h) { h.setParameter("Effect", 0.0); }, fullPath(48000.0)},
        {"a tuning style again", [](StrictHost& h) { h.setParameter("Effect", 1.0); }, livePath(48000.0)},
        {"a state with Live off",
         [&](StrictHost& h) {
             stateLiveOn = h.saveState();
             h.loadState(stateLiveOff);
         },
         fullPath(48000.0)},
        {"a state with Live on", [&](StrictHost& h) { h.loadState(stateLiveOn); }, livePath(48000.0)},
        {"a new sample rate", [](StrictHost& h) { h.changeSampleRate(96000.0); }, livePath(96000.0)},
        {"an unsupported sample rate", [](StrictHost& h) { h.changeSampleRate(1000.0); }, 0},
        {"a supported rate again", [](StrictHost& h) { h.changeSampleRate(48000.0); }, livePath(48000.0)},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        const int restartsBefore = host.latencyRestarts();
        change.make(host);
        // A change the host makes itself (a new rate) is reported back to it as well: wait for that too.
        ASSERT_TRUE(host.waitForRestarts(restartsBefore + 1));
        ASSERT_TRUE(host.waitForLatency(change.expectedLatency)) << "reported " << host.reportedLatency();
        // Long enough for the plug-in to report anything more (its timer runs ten times a second), and for the
        // path's cross-fade and the "Hear original" fade to settle.
        ASSERT_TRUE(host.runBlocks(80));
        EXPECT_EQ(host.measureDelay(), host.reportedLatency());
        EXPECT_EQ(host.latencyRestarts() - restartsBefore, 1) << "one restart for one change";
    }
    EXPECT_EQ(host.nonFiniteSamples(), 0);
    host.close();
}

INSTANTIATE_TEST_SUITE_P(HostAbuse, StrictHostTest,
                         testing::Values(Reactivation::insideTheCall, Reactivation::onTheEngineThread),
                         [](const testing::TestParamInfo<Reactivation>& parameter) {
                             return parameter.param == Reactivation::insideTheCall ? std::string("InsideTheCall")
                                                                                   : std::string("OnTheEngineThread");
                         });
