/*
 * Snaps a fractional note number to the nearest note of a major or natural minor scale on a
 * clamped root, and provides two small pitch helpers: an A4 reference frequency shifted by cents,
 * and a periodic shift in semitones.
 */
#include "dsp/ScaleSnapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolmar {

namespace {
constexpr std::array<std::int32_t, 7> minorDegrees{0, 2, 3, 5, 7, 8, 10};
constexpr std::array<std::int32_t, 7> majorDegrees{0, 2, 4, 5, 7, 9, 11};
} // namespace

float scaleTarget(float note, std::int32_t root, Scale scale) noexcept
{
    root = std::clamp(root, 0, 11);
    const auto& degrees = scale == Scale::major ? majorDegrees : minorDegrees;

    float best = 0.0f;
    float bestDistance = 1000.0f;
    // A NaN note has no base octave; every distance comparison below fails and 0 is returned.
    const float octaves = std::floor((note - static_cast<float>(root)) / 12.0f);
    // Infinite or very large notes return 0 here, before the cast to an integer.
    if (!std::isfinite(octaves) || std::abs(octaves) > 1.0e6f)
        return 0.0f;
    // base is the root within the note's own octave. For example, with note 61.4 and root 0,
    // floor(61.4 / 12) = 5, so base is 60.
    const std::int32_t base = root + 12 * static_cast<std::int32_t>(octaves);

    for (std::int32_t octave = -12; octave <= 12; octave += 12) {
        for (const std::int32_t degree : degrees) {
            const auto candidate = static_cast<float>(base + octave + degree);
            const float distance = std::abs(candidate - note);
            // The strict comparison keeps the first of two equal distances, and candidates are
            // visited in ascending order, so a tie goes to the lower note. For 61.4 in C major, 62
            // (0.6 away) beats 60.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
    }
    return best;
}

float minorTarget(float note, std::int32_t root) noexcept { return scaleTarget(note, root, Scale::minor); }

float a4ReferenceHz(std::int32_t cents) noexcept
{
    return static_cast<float>(440.0 * std::exp2(cents / 1200.0));
}

float wobbleSemitones(double seconds) noexcept
{
    const auto sine = static_cast<float>(std::sin(seconds * 7.853981633974483));
    return 12.0f + 4.0f * sine;
}

} // namespace tolmar
