#include "dsp/OnsetTracker.h"

#include "dsp/RingBuffer.h"

#include <algorithm>

namespace tolmar {

namespace {

// An onset: a sub-block whose energy of the first difference exceeds that of every sub-block in the
// detector's history by this factor (10 dB), and exceeds this floor per sample (-90 dB).
constexpr float onsetRise = 10.0f;
constexpr float onsetFloor = 1e-9f;
// The onset starts at the first sample whose squared difference reaches this fraction of the attack's
// largest (-20 dB).
constexpr float onsetStartFraction = 1e-2f;

} // namespace

void OnsetTracker::configure(int length, int hop)
{
    blockLength = length;
    interval = hop;
    // Sub-blocks of a quarter interval; the history spans three eighths of a block (longer than the
    // period of any voice, so glottal pulses do not count as onsets).
    subBlock = std::max(1, interval / 4);
    newSubBlocks = interval / subBlock;
    for (Channel& channel : channelStates)
        channel.subBlockEnergy.assign(static_cast<std::size_t>(std::max(1, (3 * blockLength / 8) / subBlock)), 0.0f);
    reset();
}

void OnsetTracker::reset() noexcept
{
    for (Channel& channel : channelStates) {
        std::fill(channel.subBlockEnergy.begin(), channel.subBlockEnergy.end(), 0.0f);
        channel.heard = false;
    }
    energyPos = 0;
    forget();
    startedNow = false;
}

void OnsetTracker::forget() noexcept
{
    onsetAt = -1;
    onsetBlock = -1;
    for (Channel& channel : channelStates)
        channel.onsetAt = -1;
}

// Energy of the first difference over the sub-block from frame index `begin` of one channel's ring.
float OnsetTracker::subBlockEnergyAt(const float* ring, int position, int begin) const noexcept
{
    const int n = blockLength;
    int r = ringAfter(position, begin, n);
    float previous = ring[ringPrevious(r, n)];
    float energy = 0.0f;
    for (int i = 0; i < subBlock; ++i) {
        energy += (ring[r] - previous) * (ring[r] - previous);
        previous = ring[r];
        r = ringNext(r, n);
    }
    return energy;
}

// The newest interval's sub-blocks, each compared per channel with the loudest sub-block of that channel's
// history before it. Returns the frame index of the earliest sub-block where any channel rises, or -1, and which
// channels rise there in `rising`. With one channel given, the second's history mirrors the first's.
int OnsetTracker::detect(const float* const* rings, int channels, int position, std::array<bool, 2>& rising) noexcept
{
    const int n = blockLength;
    const auto history = static_cast<int>(channelStates[0].subBlockEnergy.size());
    int found = -1;
    for (int j = 0; j < newSubBlocks; ++j) {
        const int begin = n - (newSubBlocks - j) * subBlock;
        std::array<bool, 2> rises{};
        for (std::size_t c = 0; c < channelStates.size(); ++c) {
            std::vector<float>& energies = channelStates[c].subBlockEnergy;
            const bool given = c < static_cast<std::size_t>(channels);
            const float energy = given ? subBlockEnergyAt(rings[c], position, begin)
                                       : channelStates[0].subBlockEnergy[static_cast<std::size_t>(energyPos)];
            const float loudest = *std::max_element(energies.begin(), energies.end());
            rises[c] =
                given ? energy > onsetRise * loudest && energy > onsetFloor * static_cast<float>(subBlock) : rises[0];
            energies[static_cast<std::size_t>(energyPos)] = energy;
        }
        if (found < 0 && (rises[0] || rises[1])) {
            found = begin;
            rising = rises;
        }
        energyPos = ringNext(energyPos, history);
    }
    return found;
}

// Where an onset found in the sub-block starting at frame index `block` starts: the first sample, searched
// from one sub-block earlier, whose mean squared difference reaches onsetStartFraction of the largest in the
// two sub-blocks from `block` (as far as the frame reaches).
int OnsetTracker::locate(const float* const* rings, int channels, int position, int block) const noexcept
{
    const int n = blockLength;
    const float share = 1.0f / static_cast<float>(channels);
    auto difference = [&](int i) {
        const int r = ringAfter(position, i, n);
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            const float d = rings[c][r] - rings[c][ringPrevious(r, n)];
            sum += d * d;
        }
        return sum * share;
    };
    float largest = 0.0f;
    for (int i = block; i < std::min(n, block + 2 * subBlock); ++i)
        largest = std::max(largest, difference(i));
    int at = std::max(1, block - subBlock);
    while (at < n - 1 && difference(at) < onsetStartFraction * largest)
        ++at;
    return at;
}

bool OnsetTracker::update(const float* const* rings, int channels, int position) noexcept
{
    std::array<bool, 2> rising{};
    const int onset = detect(rings, channels, position, rising);
    bool earlierBecomesRunning = false;
    startedNow = false;
    // A rise within the first half block after an onset (the rest of an attack, a roll) stays with it.
    if (onset >= 0 && onsetAt < blockLength / 2) {
        earlierBecomesRunning = onsetAt >= 0;
        onsetBlock = onset;
        for (std::size_t c = 0; c < channelStates.size(); ++c)
            channelStates[c].heard = rising[c];
        place(rings, channels, position);
        startedNow = true;
    } else if (onsetAt >= 0 && onsetBlock + 2 * subBlock > blockLength - interval) {
        // The onset's sub-block ended the previous frame: the attack after it is now in view.
        place(rings, channels, position);
    }
    if (onsetBlock >= 0)
        onsetBlock -= interval; // frame indices of the next frame
    return earlierBecomesRunning;
}

// Places the onset found in onsetBlock: where all channels cut (where it starts in the channels it rose in), and
// where each starts on its own.
void OnsetTracker::place(const float* const* rings, int channels, int position) noexcept
{
    const bool inBoth = channels == 1 || (channelStates[0].heard && channelStates[1].heard);
    onsetAt = inBoth ? locate(rings, channels, position, onsetBlock)
                     : locate(rings + (channelStates[0].heard ? 0 : 1), 1, position, onsetBlock);
    for (std::size_t c = 0; c < channelStates.size(); ++c) {
        Channel& channel = channelStates[c];
        channel.onsetAt = channels == 2 ? locate(rings + c, 1, position, onsetBlock) : onsetAt;
    }
}

void OnsetTracker::listen(const float* const* rings, int channels, int position) noexcept
{
    std::array<bool, 2> rising{};
    detect(rings, channels, position, rising);
    forget();
    startedNow = false;
}

bool OnsetTracker::advance() noexcept
{
    onsetAt -= interval;
    for (Channel& channel : channelStates)
        channel.onsetAt -= interval;
    if (onsetAt > 0)
        return false;
    forget();
    return true;
}

} // namespace tolmar
