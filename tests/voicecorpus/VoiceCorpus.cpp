// Renders a corpus of real, detuned voices (made by scripts/voice-corpus) through the four tuning styles, on the
// full path and with Live, and through the free tuners Debian ships (x42's fat1 in its normal and fast modes,
// Autotalent) where the build found them, all on the same natural minor scale with their latency removed, and
// scores every output with aubio's yinfft (a pitch tracker that is not ours), each error confirmed by a YIN of
// this tool's own before it counts. Prints one table per family, then the tuning families together and the
// held-out families (heldout-...) together.
//
//   tolmar_voice_corpus CORPUS_DIR/corpus.tsv [--no-peer] [--systems live|full|all] [--max-octave-events N]
//                       [--write DIR] [--events]
//
// The manifest lists "file<TAB>reference<TAB>family<TAB>root<TAB>scale" per line, paths relative to it. With
// --max-octave-events the exit status is 1 when any of our systems has more octave events than N in all. --write
// keeps every aligned output in DIR as TAKE-SYSTEM.wav (32-bit float, mono) for listening; --events lists every octave
// or jump event and every click with its time on standard error.
#include "dsp/Engine.h"
#include "dsp/VoiceChains.h"

#include "CorpusWav.h"
#include "Peers.h"
#include "Scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tolmar::corpus;

// One manifest line after reading: the take and reference paths already joined to the manifest's
// folder, the family whose table it joins, and the key root taken modulo 12.
struct Entry {
    std::string file, reference, family;
    int root = 0;
};

// One row of the tables. When a system with ours set fails to render, the run ends with status 1.
// When a peer fails, the failure is reported and that take is skipped for it. render receives the
// input, rate and root, fills the Render, and may put the reason in the error text.
struct System {
    std::string name;
    bool ours = true;
    std::function<bool(const std::vector<float>&, double, int, Render&, std::string&)> render;
};

// This is the process's CPU time rather than wall time, so the cost column does not depend on
// other load on the machine.
double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The engine as the plug-in runs it: the mono take on both channels, blocks of 256, latency removed.
bool renderEngine(tolmar::Mode mode, bool live, const std::vector<float>& input, double rateHz, int root,
                  Render& render)
{
    constexpr int block = 256;
    tolmar::Engine engine;
    engine.prepare(rateHz, block);
    tolmar::Settings settings;
    settings.mode = mode;
    settings.root = root;
    settings.scale = tolmar::Scale::minor;
    settings.live = live;
    // The input is padded with latency zeros so the output keeps input.size() samples once the
    // first latency samples are dropped. For example, 48000 input samples with a latency of 1024
    // give 49024 processed and 48000 kept, aligned with the reference.
    const int latency = engine.latencyFor(settings);
    const std::size_t total = input.size() + static_cast<std::size_t>(latency);
    std::vector<float> left(total, 0.0f), right(total, 0.0f);
    std::copy(input.begin(), input.end(), left.begin());
    std::copy(input.begin(), input.end(), right.begin());
    const double start = processorSeconds();
    // The last block may be short. With total 49024, the block at 48896 holds only 128 samples.
    for (std::size_t at = 0; at < total; at += block) {
        float* channels[2] = {left.data() + at, right.data() + at};
        engine.process(channels, 2, static_cast<int>(std::min<std::size_t>(block, total - at)), settings);
    }
    render.cpuSeconds = processorSeconds() - start;
    render.latencySamples = latency;
    // Both channels are processed in place, but only the left one becomes the output.
    render.output.assign(left.begin() + latency, left.end());
    const tolmar::VoiceProfile& profile = tolmar::voiceProfile(mode);
    // The style's echo is handed on so that score can tell its repeats of the input's own bursts
    // apart from clicks.
    render.echo = {profile.echoSeconds, profile.echoSend, profile.echoFeedback};
    // Any NaN or infinity counts as a failed render, and for our styles that ends the run.
    return std::all_of(render.output.begin(), render.output.end(), [](float x) { return std::isfinite(x); });
}

// "full" drops the Live variants and "live" drops the full-path ones; any other value keeps both.
// The order built here (four full styles, four Live, then the peers) is the row order of every
// table.
std::vector<System> systems(const std::string& which, bool peers)
{
    struct Style {
        const char* name;
        tolmar::Mode mode;
    };
    const Style styles[] = {{"Trap default", tolmar::Mode::trapDefault},
                            {"Cumbia", tolmar::Mode::cumbia},
                            {"Reggaeton", tolmar::Mode::reggaeton},
                            {"Ultra edited", tolmar::Mode::ultraEdited}};
    std::vector<System> list;
    for (const bool live : {false, true}) {
        if ((live && which == "full") || (!live && which == "live"))
            continue;
        for (const Style& style : styles)
            list.push_back(
                {std::string(style.name) + (live ? ", Live" : ""), true,
                 [mode = style.mode, live](const std::vector<float>& in, double rate, int root, Render& render,
                                           std::string&) { return renderEngine(mode, live, in, rate, root, render); }});
    }
    if (!peers)
        return list;
    list.push_back(
        {"fat1", false, [](const std::vector<float>& in, double rate, int root, Render& render, std::string& error) {
             return renderFat1(in, rate, root, false, render, error);
         }});
    list.push_back({"fat1 fast", false,
                    [](const std::vector<float>& in, double rate, int root, Render& render, std::string& error) {
                        return renderFat1(in, rate, root, true, render, error);
                    }});
    list.push_back({"Autotalent", false, renderAutotalent});
    return list;
}

// Lines with fewer than four tab-separated fields are skipped. The fifth field is not read, so
// every system runs the minor scale. std::stoi throws on a root that is not a number. The result
// is true only when at least one take was listed.
bool readManifest(const std::string& path, std::vector<Entry>& entries)
{
    std::ifstream in(path);
    if (!in)
        return false;
    // A manifest path without a slash is taken relative to the current folder.
    const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry entry;
        std::string root;
        if (!std::getline(fields, entry.file, '\t') || !std::getline(fields, entry.reference, '\t') ||
            !std::getline(fields, entry.family, '\t') || !std::getline(fields, root, '\t'))
            continue;
        entry.file = folder + "/" + entry.file;
        entry.reference = folder + "/" + entry.reference;
        entry.root = std::stoi(root) % 12;
        entries.push_back(entry);
    }
    return !entries.empty();
}

// Only the first channel of each file is used. The pitch tracks are computed once here, and every
// system's score for this take reuses them.
bool loadTake(const Entry& entry, Take& take)
{
    Audio input, reference;
    std::string error;
    if (!readWav(entry.file, input, error) || !readWav(entry.reference, reference, error)) {
        std::cerr << "tolmar_voice_corpus: " << entry.file << ": " << error << "\n";
        return false;
    }
    take.input = input.channels.front();
    take.reference = reference.channels.front();
    // The reference is padded with zeros, or cut, to the input's length so that frame indices
    // match in scoring.
    take.reference.resize(take.input.size(), 0.0f);
    take.rateHz = input.rate;
    take.root = entry.root;
    take.referenceTrack = trackPitch(take.reference, take.rateHz);
    take.inputTrack = trackPitch(take.input, take.rateHz);
    return true;
}

// Writes a 44-byte header for mono 32-bit IEEE float: the RIFF size is 36 plus the data bytes, the
// byte rate is rate × 4, and the block align is 4. word writes each field little-endian.
void writeWav(const std::string& path, const std::vector<float>& samples, double rateHz)
{
    std::ofstream out(path, std::ios::binary);
    const auto word = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto data = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    out.write("RIFF", 4);
    word(36 + data, 4);
    out.write("WAVEfmt ", 8);
    word(16, 4);
    word(3, 2); // IEEE float
    word(1, 2);
    word(static_cast<std::uint32_t>(rateHz), 4);
    word(static_cast<std::uint32_t>(rateHz) * 4, 4);
    word(4, 2);
    word(32, 2);
    out.write("data", 4);
    word(data, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

// Spaces, commas and slashes become hyphens, so "Trap default, Live" becomes "Trap-default--Live".
std::string fileName(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == ' ' || c == ',' || c == '/'; }, '-');
    return text;
}

using Table = std::map<std::string, Figures>; // by system name; "input" for the input itself

// The input row comes first, then the systems in list order. A system with no figures in this
// table gets no row.
void printTable(const std::string& title, const Table& table, const std::vector<System>& list)
{
    std::cout << "\n### " << title << "\n\n" << tableHeader();
    if (const auto input = table.find("input"); input != table.end())
        std::cout << tableRow("input", input->second, true);
    for (const System& system : list)
        if (const auto found = table.find(system.name); found != table.end())
            std::cout << tableRow(system.name, found->second, false);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: tolmar_voice_corpus CORPUS_DIR/corpus.tsv [--no-peer] [--systems live|full|all] "
                     "[--max-octave-events N] [--write DIR] [--events]\n";
        return 2;
    }
    // Peers run only if the build found them; --no-peer can turn them off but never on.
    bool peers = peersBuilt();
    std::string which = "all";
    int maxOctaveEvents = -1;
    std::string writeTo;
    bool events = false;
    // Unknown options, and options missing their value, are silently ignored.
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-peer")
            peers = false;
        else if (option == "--systems" && i + 1 < argc)
            which = argv[++i];
        else if (option == "--max-octave-events" && i + 1 < argc)
            maxOctaveEvents = std::stoi(argv[++i]);
        else if (option == "--events")
            events = true;
        else if (option == "--write" && i + 1 < argc)
            writeTo = argv[++i];
    }
    std::vector<Entry> entries;
    if (!readManifest(argv[1], entries)) {
        std::cerr << "tolmar_voice_corpus: no takes in " << argv[1] << "\n";
        return 2;
    }
    const std::vector<System> list = systems(which, peers);
    std::map<std::string, Table> families;
    for (const Entry& entry : entries) {
        Take take;
        if (!loadTake(entry, take))
            return 2;
        Table& table = families[entry.family];
        // The unprocessed input is scored against the reference as the baseline row, with no event
        // label and no echo.
        table["input"].add(score(take, take.input));
        for (const System& system : list) {
            Render render;
            std::string error;
            if (!system.render(take.input, take.rateHz, take.root, render, error)) {
                std::cerr << "tolmar_voice_corpus: " << system.name << " on " << entry.file << ": " << error << "\n";
                if (system.ours)
                    return 1;
                continue;
            }
            if (!writeTo.empty()) {
                // The directory and the last four characters of the name are dropped before the
                // system's name is appended.
                const std::string base = entry.file.substr(entry.file.rfind('/') + 1);
                writeWav(writeTo + "/" + fileName(base.substr(0, base.size() - 4) + "-" + system.name) + ".wav",
                         render.output, take.rateHz);
            }
            Figures figures =
                score(take, render.output, events ? entry.file + ", " + system.name : std::string(), render.echo);
            // score does not measure cost, so the render's CPU time and latency are stored before
            // the figures are summed.
            figures.cpuSeconds = render.cpuSeconds;
            figures.latencySamples = render.latencySamples;
            table[system.name].add(figures);
        }
        std::cerr << entry.file << " done\n";
    }
    Table tuning, heldOut;
    for (const auto& [family, table] : families) {
        printTable(family, table, list);
        // A family is a held-out family when its name starts with "heldout-" (rfind at position 0
        // is a prefix test); every other family counts as tuning.
        Table& total = family.rfind("heldout-", 0) == 0 ? heldOut : tuning;
        for (const auto& [name, figures] : table)
            total[name].add(figures);
    }
    if (!tuning.empty())
        printTable("every tuning family", tuning, list);
    if (!heldOut.empty())
        printTable("every held-out family", heldOut, list);

    // Only our systems count toward the gate, each summed over both totals so every family counts
    // once. With N = 0, a single octave event gives exit status 1.
    int octaveEvents = 0;
    for (const Table* total : {&tuning, &heldOut})
        for (const System& system : list)
            if (const auto found = total->find(system.name); system.ours && found != total->end())
                octaveEvents += found->second.octaveEvents;
    return maxOctaveEvents >= 0 && octaveEvents > maxOctaveEvents ? 1 : 0;
}
