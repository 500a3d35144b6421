#pragma once

namespace tolmar {

// One spectral peak of an analysis frame: refined frequency in Hz and magnitude (any scale, shared by
// the peaks of the frame).
struct FramePeak {
    double frequencyHz = 0.0;
    float magnitude = 0.0f;
};

} // namespace tolmar
