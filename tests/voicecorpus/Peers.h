#pragma once

#include <string>
#include <vector>

namespace tolmar::corpus {

// The echo a system adds by design (none for the peers): the input's own bursts come back this much later and
// quieter, which is not a click.
struct Echo {
    double seconds = 0.0;
    float send = 0.0f;
    float feedback = 0.0f;
};

// What a system made of one file: the output aligned with its input (its reported latency removed), that
// latency in samples, the processor seconds it took, and its echo.
struct Render {
    std::vector<float> output;
    int latencySamples = 0;
    double cpuSeconds = 0.0;
    Echo echo;
};

// The free tuners Debian ships, tuned to the natural minor scale on root (0 = C .. 11 = B), correcting fully.
// Each returns false with a reason when its plug-in is not installed or does not load.

// x42's autotune (fat1, LV2) through a small lilv host of ours; fast: its low-latency mode.
bool renderFat1(const std::vector<float>& input, double rateHz, int root, bool fast, Render& render,
                std::string& error);

// Autotalent (LADSPA), with its formant correction off and no smoothing.
bool renderAutotalent(const std::vector<float>& input, double rateHz, int root, Render& render, std::string& error);

// Whether this build links the peers at all.
bool peersBuilt();

// Pitch class (0 = C) is in the natural minor scale on root.
bool inMinorScale(int pitchClass, int root);

} // namespace tolmar::corpus
