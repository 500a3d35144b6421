#pragma once

#include <algorithm>
#include <cmath>

namespace tolmar {

// A gain on its way to a target, computed a chunk at a time into a buffer that every channel then reads, so
// that the channels cannot drift apart and no channel rewinds it. Linear: a fixed step a sample, within 0..1.
// One-pole: a fixed share of the distance a sample, landing exactly on the target once within `snap` of it.
// Nothing here allocates.
class Ramp {
public:
    enum class Shape { linear, onePole };

    void configure(Shape rampShape, float rampStep, float rampSnap = 0.0f) noexcept
    {
        shape = rampShape;
        step = rampStep;
        snap = rampSnap;
    }
    void reset(float value) noexcept { current = value; }
    float value() const noexcept { return current; }
    bool settledAt(float target) const noexcept { return current == target; }

    // The gains of the next `length` samples towards `target` (the value after each sample's step).
    void fill(float target, float* gains, int length) noexcept
    {
        float value = current;
        if (shape == Shape::linear) {
            const float signedStep = target > value ? step : target < value ? -step : 0.0f;
            for (int i = 0; i < length; ++i) {
                value = std::clamp(value + signedStep, 0.0f, 1.0f);
                gains[i] = value;
            }
        } else {
            for (int i = 0; i < length; ++i) {
                if (value != target) {
                    value += step * (target - value);
                    if (std::fabs(target - value) < snap)
                        value = target;
                }
                gains[i] = value;
            }
        }
        current = value;
    }

private:
    Shape shape = Shape::linear;
    float step = 1.0f;
    float snap = 0.0f;
    float current = 0.0f;
};

} // namespace tolmar
