#pragma once

#include "dsp/RingBuffer.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tolmar {

// One channel's delay line, a chunk at a time: write() takes the chunk, then read() gives it back at any delay
// from 1 to the longest, as often as wanted. prepare() allocates; the rest never does.
class DelayLine {
public:
    void prepare(int longestDelay, int longestChunk)
    {
        samples.assign(static_cast<std::size_t>(std::max(1, longestDelay + longestChunk)), 0.0f);
        reset();
    }
    void reset() noexcept
    {
        std::fill(samples.begin(), samples.end(), 0.0f);
        newest = 0;
        chunk = 0;
    }

    void write(const float* input, int length) noexcept
    {
        const int size = static_cast<int>(samples.size());
        for (int i = 0; i < length;) {
            const int run = ringRun(newest, length - i, size);
            std::copy_n(input + i, run, samples.data() + newest);
            i += run;
            newest = ringAfter(newest, run, size);
        }
        chunk = length;
    }

    // out[i] = the sample written `delay` samples before the last chunk's sample i, for each of its samples.
    void read(int delay, float* out) const noexcept
    {
        const int size = static_cast<int>(samples.size());
        int from = ringBefore(newest, std::min(size, chunk + delay), size);
        for (int i = 0; i < chunk;) {
            const int run = ringRun(from, chunk - i, size);
            std::copy_n(samples.data() + from, run, out + i);
            i += run;
            from = ringAfter(from, run, size);
        }
    }

private:
    std::vector<float> samples;
    int newest = 0; // slot of the next write
    int chunk = 0;  // samples in the last write
};

} // namespace tolmar
