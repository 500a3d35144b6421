#pragma once

#include <string>
#include <vector>

namespace tolmar::corpus {

struct Audio {
    double rate = 0.0;
    std::vector<std::vector<float>> channels;
};

// Reads a RIFF WAVE file of 16-bit integer or 32-bit float samples; false with a reason otherwise.
bool readWav(const std::string& path, Audio& audio, std::string& error);

} // namespace tolmar::corpus
