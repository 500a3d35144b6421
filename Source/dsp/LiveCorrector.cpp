#include "dsp/LiveCorrector.h"

#include "dsp/MathConstants.h"
#include "dsp/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolmar {

namespace {

constexpr double pi = twoPi / 2.0;

int atRate(int samplesAt48k, double sampleRateHz)
{
    return std::max(1, static_cast<int>(std::lround(samplesAt48k * sampleRateHz / 48000.0)));
}

// Raised-cosine window of a grain at `offset` samples from its centre: rises over fadeIn, falls over fadeOut.
double grainWindow(double offset, int fadeIn, int fadeOut) noexcept
{
    if (offset < 0.0)
        return 0.5 - 0.5 * std::cos(pi * (offset + fadeIn) / fadeIn);
    return 0.5 + 0.5 * std::cos(pi * offset / fadeOut);
}

} // namespace

void LiveCorrector::prepare(int channels, double sampleRateHz)
{
    channelCount = std::clamp(channels, 1, 2);
    fadeInSamples = atRate(144, sampleRateHz);
    lookAheadSamples = atRate(48, sampleRateHz);
    minPeriod = std::max(2, static_cast<int>(sampleRateHz / 1000.0));
    maxPeriod = static_cast<int>(std::ceil(sampleRateHz / 60.0));
    unvoicedSpacing = fadeInSamples;
    offsetHoldSamples = atRate(960, sampleRateHz);
    // The oldest sample a grain reads lies two of the longest periods, slowed by the formant factor, before the
    // newest input.
    std::int64_t capacity = 1;
    while (capacity < 8 * static_cast<std::int64_t>(maxPeriod) + 4 * latency())
        capacity *= 2;
    historyMask = capacity - 1;
    for (int channel = 0; channel < 2; ++channel)
        history[static_cast<std::size_t>(channel)].assign(channel < channelCount ? static_cast<std::size_t>(capacity) : 0,
                                                          0.0f);
    energyRate = 1.0 - std::exp(-1.0 / (0.02 * sampleRateHz));
    reset();
}

void LiveCorrector::reset() noexcept
{
    for (auto& channel : history)
        std::fill(channel.begin(), channel.end(), 0.0f);
    recentEnergy = {};
    markChannel = 0;
    written = 0;
    marks = {};
    newestMark = -1;
    nextSynthesisMark = 0.0;
    grains = {};
    activeGrains = 0;
    listening = false;
    identityGrainNext = false;
    lastCentre = 0.0;
    readOffset = 0.0;
    lastVoicedCentre = -1e18;
    lastSource = -1;
    lastSourceSlot = -1;
    startMark = -1;
    lastVoicedMark = -1;
}

void LiveCorrector::setPitch(float periodSamples, float newRatio, float newFormantFactor) noexcept
{
    period = std::isfinite(periodSamples) && periodSamples >= static_cast<float>(minPeriod)
                 ? std::min(periodSamples, static_cast<float>(maxPeriod))
                 : 0.0f;
    ratio = std::isfinite(newRatio) ? std::clamp(newRatio, 0.5f, 2.0f) : 1.0f;
    formantFactor = std::isfinite(newFormantFactor) ? std::clamp(newFormantFactor, 0.5f, 2.0f) : 1.0f;
}

void LiveCorrector::placeMarks() noexcept
{
    const std::int64_t newestInput = written - 1;
    for (;;) {
        const std::int64_t last =
            newestMark >= 0 ? marks[static_cast<std::size_t>(newestMark)].position : -unvoicedSpacing;
        Mark mark;
        if (period > 0.0f) {
            // The waveform's highest point from half a period before one period on to a quarter period (at most
            // the look-ahead) after it. The wide early side lets marks that landed on a lesser peak (after a
            // pitch jump or an unvoiced stretch) find the main one again within a period.
            const int reach = std::min(static_cast<int>(period / 4.0f), lookAheadSamples);
            const auto earlyReach = static_cast<std::int64_t>(period / 2.0f);
            std::int64_t predicted = last + static_cast<std::int64_t>(std::lround(period));
            // After a moment of marks on the unvoiced grid within a note, the run goes on on its own cycle, so the
            // grains after that moment read the voice at the same point of the cycle as those before it.
            const bool resuming = lastVoicedMark >= 0 && newestMark >= 0 &&
                                  !(marks[static_cast<std::size_t>(newestMark)].period > 0.0f) &&
                                  last - lastVoicedMark <= offsetHoldSamples;
            if (resuming)
                predicted = lastVoicedMark +
                            static_cast<std::int64_t>(std::lround(
                                (std::floor(static_cast<double>(last - lastVoicedMark) / period) + 1.0) * period));
            if (predicted + reach > newestInput)
                return;
            predicted = std::max(predicted, newestInput - reach); // marks fell behind: catch up
            const std::vector<float>& source = history[static_cast<std::size_t>(markChannel)];
            const auto at = [&](std::int64_t time) { return source[static_cast<std::size_t>(time & historyMask)]; };
            std::int64_t best = std::max(predicted - earlyReach, last + 1);
            for (std::int64_t time = best + 1; time <= predicted + reach; ++time)
                if (at(time) > at(best))
                    best = time;
            const bool inside = best > last + 1 && best < newestInput;
            const double peak = inside ? refinePeriod(0, at(best - 1), at(best), at(best + 1)) : 0.0;
            mark = {best, static_cast<double>(best) + std::clamp(peak, -0.5, 0.5), period};
            // Within a voiced run the highest point gives way to the one that keeps the run on its point of the cycle.
            const bool following =
                resuming || (newestMark >= 0 && marks[static_cast<std::size_t>(newestMark)].period > 0.0f &&
                             predicted - reach - last < 2 * static_cast<std::int64_t>(period));
            if (following)
                mark = followingMark(last, predicted, reach);
        } else {
            if (last + unvoicedSpacing > newestInput)
                return;
            const std::int64_t position = std::max(last + unvoicedSpacing, newestInput - lookAheadSamples);
            mark = {position, static_cast<double>(position), 0.0f};
        }
        newestMark = (newestMark + 1) % markCount;
        marks[static_cast<std::size_t>(newestMark)] = mark;
        if (mark.period > 0.0f)
            lastVoicedMark = mark.position;
    }
}

// The next mark of a voiced run: the waveform's highest point near where the period predicts it, a peak counting
// for less the further it lies from there (distancePenalty of the window's highest value per period of distance).
// A real voice often has two peaks of about the same height in a period, and shimmer changes which is higher from
// period to period; marks on the highest sample would hop between them and smear the grains' harmonics.
LiveCorrector::Mark LiveCorrector::followingMark(std::int64_t last, std::int64_t predicted, int reach) const noexcept
{
    const std::vector<float>& source = history[static_cast<std::size_t>(markChannel)];
    const auto at = [&](std::int64_t time) { return source[static_cast<std::size_t>(time & historyMask)]; };
    const std::int64_t first = std::max(predicted - static_cast<std::int64_t>(period / 2.0f), last + 1);
    float highest = 0.0f;
    for (std::int64_t time = first; time <= predicted + reach; ++time)
        highest = std::max(highest, std::fabs(at(time)));
    const float penalty = distancePenalty * highest / period;
    std::int64_t best = first;
    float bestScore = -1e30f;
    for (std::int64_t time = first; time <= predicted + reach; ++time) {
        const float score = at(time) - penalty * static_cast<float>(std::llabs(time - predicted));
        if (score > bestScore) {
            best = time;
            bestScore = score;
        }
    }
    const bool inside = best > last + 1 && best < predicted + reach;
    const double offset = inside ? refinePeriod(0, at(best - 1), at(best), at(best + 1)) : 0.0;
    return {best, static_cast<double>(best) + std::clamp(offset, -0.5, 0.5), period};
}

const LiveCorrector::Mark* LiveCorrector::markAtOrBefore(double limit) const noexcept
{
    if (newestMark < 0)
        return nullptr;
    for (int age = 0; age < markCount; ++age) {
        const Mark& mark = marks[static_cast<std::size_t>((newestMark - age + markCount) % markCount)];
        if (mark.peak <= limit)
            return &mark;
    }
    return nullptr;
}

int LiveCorrector::lastSourceIndex() const noexcept
{
    const bool kept = lastSourceSlot >= 0 && marks[static_cast<std::size_t>(lastSourceSlot)].position == lastSource;
    return lastSource >= 0 && kept ? lastSourceSlot : -1;
}

// A voiced run's first grain is centred where the first mark it can still fade in on falls at the last grain's
// read offset, so that it reads the input where the grains before it did (after an unvoiced moment within a note
// as much as between periods). False while no such mark has been placed and the grain is less than half a
// fade-in late.
bool LiveCorrector::startRun(std::int64_t outputTime) noexcept
{
    startMark = -1;
    const double earliest = std::max(lastCentre + 1.0, static_cast<double>(outputTime) + fadeInSamples / 2.0);
    for (int age = markCount - 1; age >= 0 && newestMark >= 0; --age) {
        const int index = (newestMark - age + markCount) % markCount;
        const Mark& mark = marks[static_cast<std::size_t>(index)];
        if (mark.period > 0.0f && mark.peak + readOffset >= earliest) {
            startMark = index;
            nextSynthesisMark = mark.peak + readOffset;
            return true;
        }
    }
    if (nextSynthesisMark - fadeInSamples / 2.0 > static_cast<double>(outputTime))
        return false;
    // No mark came: the grain starts now, with a whole fade-in.
    nextSynthesisMark = std::max(nextSynthesisMark, static_cast<double>(outputTime + fadeInSamples));
    return true;
}

// Within a voiced run the next grain comes at its time (the mark after the last one's is either placed by then or
// lies too far ahead to read, and the last one is read again); a run's first grain may wait for its mark.
bool LiveCorrector::nextMarkReady(std::int64_t outputTime) noexcept
{
    return lastSourceIndex() >= 0 || startRun(outputTime);
}

// The mark the grain centred at `centre` reads: of the last grain's mark, the one after it and the one after that,
// the one that keeps the read offset (centre minus mark) nearest the last grain's, within one period above the
// earliest offset allowed; a ratio other than 1 moves the offset a little each grain until a mark is repeated or
// skipped. Null when the run is not being followed.
const LiveCorrector::Mark* LiveCorrector::followingSource(double centre, double early) const noexcept
{
    if (startMark >= 0) {
        const Mark& mark = marks[static_cast<std::size_t>(startMark)];
        return centre - mark.peak >= early && centre - mark.peak < early + mark.period ? &mark : nullptr;
    }
    const int index = lastSourceIndex();
    if (index < 0 || index == newestMark)
        return nullptr;
    const double lastOffset = lastCentre - marks[static_cast<std::size_t>(index)].peak;
    const float span = marks[static_cast<std::size_t>((index + 1) % markCount)].period;
    const Mark* best = nullptr;
    double bestJump = 0.0;
    for (int step = 0; step <= 2; ++step) {
        const int candidate = (index + step) % markCount;
        const Mark& mark = marks[static_cast<std::size_t>(candidate)];
        const double offset = centre - mark.peak;
        const double jump = std::fabs(offset - lastOffset);
        if (mark.period > 0.0f && offset >= early && offset < early + span && (best == nullptr || jump < bestJump)) {
            best = &mark;
            bestJump = jump;
        }
        if (candidate == newestMark)
            break;
    }
    return best;
}

void LiveCorrector::startGrains(std::int64_t outputTime) noexcept
{
    for (;;) {
        const bool identity = identityGrainNext;
        const bool voiced = !identity && period > 0.0f;
        if ((voiced && !nextMarkReady(outputTime)) ||
            nextSynthesisMark - fadeInSamples > static_cast<double>(outputTime)) {
            // The last grain lasts until the next one has faded in, however late its mark puts it: a gap between
            // them would jump to the input's own time.
            if (activeGrains > 0) {
                Grain& before = grains[static_cast<std::size_t>(activeGrains - 1)];
                const double needed = std::ceil(static_cast<double>(outputTime) - before.centre) + fadeInSamples;
                before.fadeOut = std::max(before.fadeOut, static_cast<int>(needed));
            }
            return;
        }
        identityGrainNext = false;
        // Unvoiced grains sit on whole samples, so that noise passes exactly.
        if (!voiced) {
            nextSynthesisMark = std::round(nextSynthesisMark);
            startMark = -1;
        }
        const double centre = nextSynthesisMark;
        Grain grain;
        grain.centre = centre;
        grain.source = centre;
        // A grain that waited for its mark fades in over the time left.
        grain.fadeIn =
            std::clamp(static_cast<int>(std::ceil(centre - static_cast<double>(outputTime))), 1, fadeInSamples);
        // Unvoiced moments within a note read the input at the voiced grains' offset, so the run after them goes on
        // where they left off; a longer stretch returns to the input's own time.
        if (!identity && centre - lastVoicedCentre <= offsetHoldSamples)
            grain.source = centre - readOffset;
        double spacing = unvoicedSpacing;
        grain.fadeOut = unvoicedSpacing;
        const Mark* mark = nullptr;
        if (voiced) {
            // A grain reads at most latency() samples ahead of its output time; a faster read starts earlier.
            const float longest = std::max(period, period / ratio);
            const double early = std::max(0.0f, longest * (formantFactor - 1.0f) - static_cast<float>(latency()));
            mark = followingSource(centre, early);
            if (mark == nullptr)
                mark = markAtOrBefore(centre - early);
            if (mark != nullptr && !(mark->period > 0.0f && centre - mark->peak <= maxPeriod))
                mark = nullptr;
            const float markPeriod = mark != nullptr ? mark->period : period;
            // Without a voiced mark near (the marks are still on the unvoiced grid) it reads at the last offset.
            grain.source = mark != nullptr ? mark->peak : centre - std::max(early, readOffset);
            spacing = period / ratio;
            // It lasts at least until the next grain's centre: a period read longer than the mark's (a lower note,
            // or a sub-harmonic for a moment) must not leave a gap between them, where the output would jump.
            const double markLength = std::max(markPeriod, markPeriod / ratio);
            grain.fadeOut = static_cast<int>(std::ceil(std::max(markLength, spacing)));
            grain.rate = formantFactor;
        }
        if (activeGrains > 0) { // the grain before lasts until this one's centre, however far the marks put it
            Grain& before = grains[static_cast<std::size_t>(activeGrains - 1)];
            before.fadeOut = std::max(before.fadeOut, static_cast<int>(std::ceil(centre - before.centre)));
        }
        if (activeGrains == grainCount) { // cannot happen within the clamped ratios; the oldest goes
            std::move(grains.begin() + 1, grains.end(), grains.begin());
            --activeGrains;
        }
        grains[static_cast<std::size_t>(activeGrains++)] = grain;
        lastSource = mark != nullptr ? mark->position : -1;
        lastSourceSlot = mark != nullptr ? static_cast<int>(mark - marks.data()) : -1;
        if (mark != nullptr)
            lastVoicedCentre = centre;
        lastCentre = centre;
        readOffset = centre - grain.source;
        startMark = -1;
        nextSynthesisMark += std::max(1.0, spacing);
    }
}

float LiveCorrector::inputAt(int channel, double time) const noexcept
{
    const std::vector<float>& samples = history[static_cast<std::size_t>(channel)];
    const double whole = std::floor(time);
    const auto index = static_cast<std::int64_t>(whole);
    const auto fraction = static_cast<float>(time - whole);
    const float here = samples[static_cast<std::size_t>(index & historyMask)];
    if (fraction == 0.0f)
        return here;
    const float next = samples[static_cast<std::size_t>((index + 1) & historyMask)];
    return here + fraction * (next - here);
}

void LiveCorrector::keepInput(const float* const* inputs, int index) noexcept
{
    for (int channel = 0; channel < channelCount; ++channel) {
        const float value = inputs[channel][index];
        const float clean = std::isfinite(value) ? value : 0.0f;
        const auto c = static_cast<std::size_t>(channel);
        history[c][static_cast<std::size_t>(written & historyMask)] = clean;
        recentEnergy[c] += energyRate * (static_cast<double>(clean) * clean - recentEnergy[c]);
    }
    // The marks move to the other channel only once it is clearly louder (1 dB), so that two channels of about
    // the same level do not take turns.
    const auto other = static_cast<std::size_t>(1 - markChannel);
    if (channelCount == 2 && recentEnergy[other] > 1.25 * recentEnergy[static_cast<std::size_t>(markChannel)])
        markChannel = static_cast<int>(other);
    ++written;
    placeMarks();
}

void LiveCorrector::listen(const float* const* inputs, int samples) noexcept
{
    if (channelCount == 0)
        return;
    for (int i = 0; i < samples; ++i)
        keepInput(inputs, i);
    listening = true;
}

void LiveCorrector::process(const float* const* inputs, float* const* outputs, int samples) noexcept
{
    if (channelCount == 0)
        return;
    if (std::exchange(listening, false)) {
        // The first grain is centred on the next output sample and reads that sample's own input time: the
        // output continues the input, and the grains after it fade in over it.
        activeGrains = 0;
        lastSource = -1;
        readOffset = 0.0;
        lastVoicedCentre = -1e18;
        nextSynthesisMark = static_cast<double>(written - latency());
        identityGrainNext = true;
    }
    std::array<double, grainCount> weight{};
    for (int i = 0; i < samples; ++i) {
        keepInput(inputs, i);

        const std::int64_t outputTime = written - 1 - latency();
        startGrains(outputTime);
        // Finished grains leave; the others weigh in by their windows.
        int kept = 0;
        for (int g = 0; g < activeGrains; ++g)
            if (static_cast<double>(outputTime) - grains[static_cast<std::size_t>(g)].centre <
                grains[static_cast<std::size_t>(g)].fadeOut)
                grains[static_cast<std::size_t>(kept++)] = grains[static_cast<std::size_t>(g)];
        activeGrains = kept;
        double totalWeight = 0.0;
        for (int g = 0; g < activeGrains; ++g) {
            const Grain& grain = grains[static_cast<std::size_t>(g)];
            const double offset = static_cast<double>(outputTime) - grain.centre;
            weight[static_cast<std::size_t>(g)] = offset > -grain.fadeIn ? grainWindow(offset, grain.fadeIn, grain.fadeOut) : 0.0;
            totalWeight += weight[static_cast<std::size_t>(g)];
        }
        for (int channel = 0; channel < channelCount; ++channel) {
            if (!(totalWeight > 1e-9)) {
                outputs[channel][i] = inputAt(channel, static_cast<double>(outputTime));
                continue;
            }
            double mixed = 0.0;
            for (int g = 0; g < activeGrains; ++g) {
                const Grain& grain = grains[static_cast<std::size_t>(g)];
                const double read = grain.source + (static_cast<double>(outputTime) - grain.centre) * grain.rate;
                mixed += weight[static_cast<std::size_t>(g)] * inputAt(channel, read);
            }
            outputs[channel][i] = static_cast<float>(mixed / totalWeight);
        }
    }
}

} // namespace tolmar
