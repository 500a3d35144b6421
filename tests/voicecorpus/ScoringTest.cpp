#include "Scoring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using tolmar::corpus::Echo;
using tolmar::corpus::findClicks;

constexpr double rate = 48000.0;

// A few milliseconds of white noise at amplitude into samples from seconds on: a consonant's burst.
void addBurst(std::vector<float>& samples, double seconds, float amplitude)
{
    std::uint32_t state = 12345u;
    const auto start = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = start; i < start + 200 && i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] += amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
}

// The input with an echo line as the styles run it: each repeat send, then feedback times the last, delay apart.
std::vector<float> echoed(const std::vector<float>& input, const Echo& echo)
{
    std::vector<float> output = input;
    const auto delay = static_cast<std::size_t>(echo.seconds * rate);
    float gain = echo.send;
    for (std::size_t offset = delay; offset < input.size() && gain > 1e-4f; offset += delay, gain *= echo.feedback)
        for (std::size_t i = 0; i + offset < output.size(); ++i)
            output[i + offset] += gain * input[i];
    return output;
}

struct ClickCase {
    const char* name;
    Echo described; // what the scorer is told the system's echo is
    double extraBurstSeconds;
    std::size_t expectedClicks;
};

TEST(VoiceCorpusClicks, TheStyleEchoOfTheInputsOwnBurstIsNoClickButAnyOtherBurstIs)
{
    const Echo trapEcho{0.32, 0.28f, 0.34f};
    const ClickCase cases[] = {
        {"echo told", trapEcho, 0.0, 0},
        {"echo not told: its repeats count", Echo{}, 0.0, 3},
        {"echo told, a burst of its own", trapEcho, 0.9, 1},
        {"another delay told", Echo{0.105, 0.16f, 0.21f}, 0.0, 3},
    };
    for (const ClickCase& c : cases) {
        std::vector<float> input(static_cast<std::size_t>(1.2 * rate), 0.0f);
        addBurst(input, 0.1, 0.3f);
        std::vector<float> output = echoed(input, trapEcho);
        if (c.extraBurstSeconds > 0.0)
            addBurst(output, c.extraBurstSeconds, 0.1f);
        EXPECT_EQ(findClicks(input, output, rate, c.described).size(), c.expectedClicks) << c.name;
    }
}

} // namespace
