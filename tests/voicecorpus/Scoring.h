#pragma once

#include "Peers.h"

#include <string>
#include <vector>

namespace tolmar::corpus {

// aubio's yinfft every hopSamples: MIDI note (fractional; 0 where aubio finds none), and how periodic the signal is
// at that period: the normalised correlation of 1024 samples with the ones a period later (the best of the
// rounded period and its neighbours), 0 where there is no note or the signal is below -60 dBFS.
struct PitchTrack {
    int hopSamples = 256;
    std::vector<float> notes;
    std::vector<float> periodicity;
};
PitchTrack trackPitch(const std::vector<float>& samples, double rateHz);

// One file's reference (the undetuned take), its detuned input and the key they are sung in.
struct Take {
    std::vector<float> reference;
    std::vector<float> input;
    double rateHz = 48000.0;
    int root = 0;
    PitchTrack referenceTrack;
    PitchTrack inputTrack;
};

// The figures of one system summed over takes; the medians keep every value.
struct Figures {
    long voicedFrames = 0;      // frames where the reference sings
    long within5 = 0;           // ... whose output lies within ±5 cents of a scale note
    long within20 = 0;          // ... within ±20 cents
    long farFromRight = 0;      // ... more than 50 cents from the right note, confirmed by a second estimator
    long notPeriodic = 0;       // ... where the output is not periodic (periodicity below 0.8)
    int octaveEvents = 0;       // >= 15 ms an octave (or two) off the right note and the input
    int jumpEvents = 0;         // >= 15 ms more than 150 cents off both, not an octave
    int clicks = 0;             // bursts above 7 kHz that the input (or its echo) does not have there
    std::vector<float> errors;  // abs. cents from the nearest scale note, every periodic voiced frame
    std::vector<float> settles; // ms from each note start to within ±20 cents of the right note
    double seconds = 0.0;       // of input audio
    double cpuSeconds = 0.0;
    int latencySamples = 0;

    void add(const Figures& other);
};

// Times in seconds of bursts above 7 kHz in output: a 128-sample frame 15 dB over the input's loudest near it
// (±10 ms) and over the input's first three repeats through echo at their levels, 10 dB over the output's median
// around it (±25 ms) and above -70 dBFS. Neighbouring frames are one click.
std::vector<double> findClicks(const std::vector<float>& input, const std::vector<float>& output, double rateHz,
                               const Echo& echo);

// Scores a system's aligned output of take against its right notes; for the input itself pass take.input. With a
// label, every octave or jump event and every click is listed on standard error under it, with its time. A click
// must stand above the input there and above the input's repeats through the system's echo.
Figures score(const Take& take, const std::vector<float>& output, const std::string& eventsLabel = {},
              const Echo& echo = {});

// One markdown table row: name | within ±5 / ±20 | median | > 50 c | octave / jump | not periodic | settle | clicks
// | latency | cost.
std::string tableRow(const std::string& name, const Figures& figures, bool isInput);
std::string tableHeader();

} // namespace tolmar::corpus
