#pragma once

#include "dsp/FramePeak.h"

namespace tolmar {

// How far the beat is tuned from A4 = 440 Hz, in cents, from the spectral peaks of the frames heard so far.
// Each peak from 60 Hz to 2 kHz gives its offset from the nearest equal-tempered note as a unit vector on a
// 100-cent circle (so that 49 cents flat and 49 sharp are neighbours), weighted by its magnitude; every
// frame's vectors are scaled to a total weight of 1 and summed; the estimate is the direction of the sum
// (a circular mean). The loud fundamentals and low partials, which sit on the grid, outweigh the weaker
// partials that do not (the 5th, 14 cents flat of its equal-tempered note; the 7th, 31 cents flat).
// No allocation; one thread at a time.
class TuningEstimate {
public:
    void reset() noexcept;

    // Adds one frame's peaks (any order; non-finite or non-positive values are skipped).
    void addFrame(const FramePeak* peaks, int count) noexcept;

    // Offset of the beat's tuning from A4 = 440 Hz, -50..50 cents; 0 before any peak was heard.
    double cents() const noexcept;

private:
    double sumCos = 0.0;
    double sumSin = 0.0;
};

} // namespace tolmar
