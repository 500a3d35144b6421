/*
 * Renders a take through two external pitch-correction plug-ins, one hosted over LV2 with lilv and
 * one loaded as a LADSPA shared library, each tuned to the natural minor scale on a root. Both
 * renderers take the same path. They set every control port from its default or a fixed override
 * and connect 256-sample input and output buffers. They then run the input plus 4096 samples of
 * silence block by block, summing the processor time of each run call. Finally they read the
 * plug-in's reported latency and trim it off so the output has the input's length. Without the
 * plug-in headers, stub versions fail with a reason instead.
 */
#include "Peers.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#ifdef TOLMAR_VOICE_PEERS
#include <dlfcn.h>
#include <ladspa.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#endif

namespace tolmar::corpus {

namespace {

// Size of every run call; the in and out buffers are allocated at this size, so no block may be
// longer.
constexpr int blockSamples = 256;
// Semitone offsets from the root that make up the natural minor scale.
constexpr int minorSteps[] = {0, 2, 3, 5, 7, 8, 10};

double processorSeconds()
{
    timespec now{};
    // Process CPU time rather than wall time, so time the process spends waiting is not charged to
    // the plug-in.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Drops the first latency samples and pads the end with silence, so that the output lines up with the input.
void alignOutput(std::vector<float>& output, int latency, std::size_t length)
{
    // The clamp keeps a negative or oversized latency from erasing past the end. For example,
    // latency 300 on a 1000-sample output drops 300 samples, leaving 700, and resize then pads or
    // trims to the input length.
    const auto drop = static_cast<std::size_t>(std::clamp(latency, 0, static_cast<int>(output.size())));
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(drop));
    output.resize(length, 0.0f);
}

} // namespace

bool inMinorScale(int pitchClass, int root)
{
    // The double modulo keeps the step in 0..11 when the difference is negative: pitch class 2 on
    // root 9 gives (-7 % 12 + 12) % 12 = 5, which is in the scale.
    const int step = ((pitchClass - root) % 12 + 12) % 12;
    return std::find(std::begin(minorSteps), std::end(minorSteps), step) != std::end(minorSteps);
}

#ifdef TOLMAR_VOICE_PEERS

bool peersBuilt()
{
    return true;
}

namespace {

// The one host feature fat1 requires: URIs mapped to numbers, in a table of the host's.
struct UridMap {
    std::map<std::string, LV2_URID> ids;
    // The handle is this object's address, so a copied or moved UridMap would still point at the
    // original; it stays in place while the plug-in instance lives.
    LV2_URID_Map map{this, &UridMap::lookUp};
    LV2_Feature feature{LV2_URID__map, &map};

    static LV2_URID lookUp(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*>(handle)->ids;
        // emplace inserts only for a URI not seen before, so a repeated URI returns its first id
        // and each new one gets the next number, starting at 1.
        const auto found = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
        return found.first->second;
    }
};

// Frees the world on every return from renderFat1, including the early failures.
struct LilvWorldOwner {
    LilvWorld* world = lilv_world_new();
    ~LilvWorldOwner() { lilv_world_free(world); }
};

} // namespace

bool renderFat1(const std::vector<float>& input, double rateHz, int root, bool fast, Render& render, std::string& error)
{
    LilvWorldOwner owner;
    // Loads the descriptions of every installed LV2 bundle, so the plug-in can be looked up by its
    // URI.
    lilv_world_load_all(owner.world);
    LilvNode* uri = lilv_new_uri(owner.world, "http://gareus.org/oss/lv2/fat1");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(owner.world), uri);
    lilv_node_free(uri);
    if (plugin == nullptr) {
        error = "fat1 is not installed (x42-plugins)";
        return false;
    }
    UridMap urids;
    // The feature list is null-terminated, as LV2 instantiation expects.
    const LV2_Feature* features[] = {&urids.feature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, rateHz, features);
    if (instance == nullptr) {
        error = "fat1 did not instantiate";
        return false;
    }

    // Every control port: the manual note mask (mode 2) on the scale's notes, the fastest filter, full correction.
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    // One slot per port index, including audio and atom ports whose slot goes unused. The vector
    // is never resized after connection, so the pointers handed to the plug-in stay valid.
    std::vector<float> controls(ports, 0.0f);
    std::vector<float> in(blockSamples), out(blockSamples);
    // An atom sequence header followed by 64 bytes of room, connected to the MIDI input port.
    struct {
        LV2_Atom_Sequence sequence;
        std::uint8_t room[64];
    } midi{};
    // The id is taken from the same map the plug-in received, so both sides agree on the sequence
    // type's number.
    const LV2_URID sequenceType = urids.map.map(urids.map.handle, LV2_ATOM__Sequence);
    int latencyPort = -1;
    for (std::uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        LilvNode* fallback = nullptr;
        // Only the port's default is fetched; a port without one starts at 0.
        lilv_port_get_range(plugin, port, &fallback, nullptr, nullptr);
        controls[p] = fallback != nullptr ? lilv_node_as_float(fallback) : 0.0f;
        lilv_node_free(fallback);
        // For three-character symbols beginning with m, the two characters after m are parsed as a
        // pitch class, and that note's switch is set on when the note is in the scale.
        if (symbol == "mode")
            controls[p] = 2.0f;
        else if (symbol == "filter")
            controls[p] = 0.02f;
        else if (symbol == "corr")
            controls[p] = 1.0f;
        else if (symbol == "fastmode")
            controls[p] = fast ? 1.0f : 0.0f;
        else if (symbol.size() == 3 && symbol[0] == 'm')
            controls[p] = inMinorScale(std::stoi(symbol.substr(1)), root) ? 1.0f : 0.0f;
        else if (symbol == "latency")
            latencyPort = static_cast<int>(p);
        // Connection is decided apart from the value. midiin gets the sequence buffer and in and
        // out get the audio buffers. Every other port gets its own slot, including the latency
        // output, which the plug-in writes into.
        if (symbol == "midiin")
            lilv_instance_connect_port(instance, p, &midi);
        else if (symbol == "in")
            lilv_instance_connect_port(instance, p, in.data());
        else if (symbol == "out")
            lilv_instance_connect_port(instance, p, out.data());
        else
            lilv_instance_connect_port(instance, p, &controls[p]);
    }

    // The instance must be activated before the first run and deactivated before it is freed.
    lilv_instance_activate(instance);
    render.output.clear();
    double cpu = 0.0;
    int latency = 0;
    // The input, then as much silence as the longest latency, so that the end comes out too.
    const std::size_t total = input.size() + 4096;
    for (std::size_t at = 0; at < total; at += blockSamples) {
        const std::size_t count = std::min<std::size_t>(blockSamples, total - at);
        for (std::size_t i = 0; i < count; ++i)
            in[i] = at + i < input.size() ? input[at + i] : 0.0f;
        // Resetting the atom to a bare sequence body before each run presents an empty event list,
        // so no MIDI events reach the plug-in.
        midi.sequence.atom.size = sizeof(LV2_Atom_Sequence_Body);
        midi.sequence.atom.type = sequenceType;
        const double start = processorSeconds();
        lilv_instance_run(instance, static_cast<std::uint32_t>(count));
        cpu += processorSeconds() - start;
        // Latency is read only while real input is still going through, so the value kept is the
        // last one reported before the trailing silence.
        if (latencyPort >= 0 && at < input.size())
            latency = static_cast<int>(std::lround(controls[static_cast<std::size_t>(latencyPort)]));
        render.output.insert(render.output.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    render.latencySamples = latency;
    render.cpuSeconds = cpu;
    alignOutput(render.output, latency, input.size());
    return true;
}

bool renderAutotalent(const std::vector<float>& input, double rateHz, int root, Render& render, std::string& error)
{
    // RTLD_NOW resolves every symbol at load time, so unresolved imports fail here with a dlerror
    // reason rather than later inside run.
    void* library = dlopen("/usr/lib/ladspa/autotalent.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = std::string("autotalent did not load: ") + (reason != nullptr ? reason : "not installed");
        return false;
    }
    const auto describe = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    // Only descriptor index 0 is used; a missing export and a missing descriptor both close the
    // library and fail the same way.
    const LADSPA_Descriptor* descriptor = describe != nullptr ? describe(0) : nullptr;
    if (descriptor == nullptr) {
        dlclose(library);
        error = "autotalent has no descriptor";
        return false;
    }
    // The sample rate is passed as whole hertz, truncating any fraction.
    LADSPA_Handle handle = descriptor->instantiate(descriptor, static_cast<unsigned long>(rateHz));
    // Its note switches run A, Bb, B, C, ... : 1 in the scale, -1 out of it.
    static const std::map<std::string, int> notePitchClass = {{"A", 9},  {"Bb", 10}, {"B", 11}, {"C", 0},
                                                              {"Db", 1}, {"D", 2},   {"Eb", 3}, {"E", 4},
                                                              {"F", 5},  {"Gb", 6},  {"G", 7},  {"Ab", 8}};
    // Fixed values by port name; any control that is neither listed here nor a note switch stays
    // at 0.
    static const std::map<std::string, float> settings = {
        {"Concert A (Hz)", 440.0f}, {"LFO rate (Hz)", 5.0f}, {"Correction strength", 1.0f}, {"Mix", 1.0f}};
    std::vector<float> controls(descriptor->PortCount, 0.0f);
    std::vector<float> in(blockSamples), out(blockSamples);
    int latencyPort = -1;
    for (unsigned long p = 0; p < descriptor->PortCount; ++p) {
        const std::string name = descriptor->PortNames[p];
        const LADSPA_PortDescriptor kind = descriptor->PortDescriptors[p];
        // Audio ports go to the in or out buffer by direction; control ports fall through to the
        // setup below.
        if (LADSPA_IS_PORT_AUDIO(kind)) {
            descriptor->connect_port(handle, p, LADSPA_IS_PORT_INPUT(kind) ? in.data() : out.data());
            continue;
        }
        if (const auto note = notePitchClass.find(name); note != notePitchClass.end())
            controls[p] = inMinorScale(note->second, root) ? 1.0f : -1.0f;
        else if (const auto setting = settings.find(name); setting != settings.end())
            controls[p] = setting->second;
        // The latency port is still connected to its own slot below, which the plug-in fills
        // during run.
        if (name == "latency")
            latencyPort = static_cast<int>(p);
        descriptor->connect_port(handle, p, &controls[p]);
    }
    // activate and deactivate are optional in a LADSPA descriptor, hence the null checks.
    if (descriptor->activate != nullptr)
        descriptor->activate(handle);

    render.output.clear();
    double cpu = 0.0;
    const std::size_t total = input.size() + 4096;
    for (std::size_t at = 0; at < total; at += blockSamples) {
        const std::size_t count = std::min<std::size_t>(blockSamples, total - at);
        for (std::size_t i = 0; i < count; ++i)
            in[i] = at + i < input.size() ? input[at + i] : 0.0f;
        const double start = processorSeconds();
        descriptor->run(handle, count);
        cpu += processorSeconds() - start;
        render.output.insert(render.output.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
    }
    // This latency is read once, after all blocks including the trailing silence have run.
    render.latencySamples =
        latencyPort >= 0 ? static_cast<int>(std::lround(controls[static_cast<std::size_t>(latencyPort)])) : 0;
    if (descriptor->deactivate != nullptr)
        descriptor->deactivate(handle);
    // cleanup runs before dlclose because the handle's code lives in the library.
    descriptor->cleanup(handle);
    dlclose(library);
    render.cpuSeconds = cpu;
    alignOutput(render.output, render.latencySamples, input.size());
    return true;
}

#else

// Without the plug-in headers, peersBuilt reports false and both renderers fail with a reason,
// leaving render untouched.
bool peersBuilt()
{
    return false;
}

bool renderFat1(const std::vector<float>&, double, int, bool, Render&, std::string& error)
{
    error = "built without lilv";
    return false;
}

bool renderAutotalent(const std::vector<float>&, double, int, Render&, std::string& error)
{
    error = "built without the LADSPA header";
    return false;
}

#endif

} // namespace tolmar::corpus

#ifdef TOLMAR_VOICE_PEERS
// Debian's autotalent was built against glibc's finite-math entry points, which newer glibc no longer has; the
// tool exports these so that dlopen finds them here.
extern "C" {
// Declared before they are defined so the definitions have prototypes; extern "C" keeps the names
// unmangled so the loaded library's references resolve to them.
double __exp_finite(double x);
double __exp2_finite(double x);
double __log10_finite(double x);
double __exp_finite(double x)
{
    return std::exp(x);
}
double __exp2_finite(double x)
{
    return std::exp2(x);
}
double __log10_finite(double x)
{
    return std::log10(x);
}
}
#endif
