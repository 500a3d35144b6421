/*
 * Scores one system's output of a take against the take's reference pitch track, and counts clicks
 * the output adds. trackPitch runs aubio's yinfft tracker hop by hop and pairs each note with a
 * correlation measured at that note's period over the same window. score walks the output,
 * reference and input tracks together over the frames the reference marks voiced. It tallies cents
 * from the scale and settle times, plus wrong-note events that a YIN estimator of its own
 * confirms, then calls findClicks to compare high-band energy of output and input. Figures::add
 * sums results across takes, and tableHeader and tableRow format them as a pipe-delimited table.
 */
#include "Scoring.h"

#include "Peers.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tolmar::corpus {

namespace {

// Both aubio's window and the window yinNote and periodicityAt look back over from a frame's end;
// they must match so all three read the same samples.
constexpr int windowSamples = 2048;
// Correlation at the read note's period above which a frame counts as periodic.
constexpr float periodicAbove = 0.8f;
// A wrong note becomes an event only once it has lasted this long; score rounds it up to whole
// frames.
constexpr double eventSeconds = 0.015;
constexpr double settleCapMs = 200.0;

// Cents from the nearest note of the natural minor scale on root.
float centsFromScale(float note, int root)
{
    // The five whole notes around the rounded note are checked. The minor scale has no gap wider
    // than two semitones, so a scale note is always among them. For example, 61.3 on root 0 checks
    // 59..63, of which 60, 62 and 63 are in the scale, giving 130, 70 and 170 cents; the result is
    // 70.
    const float nearest = std::round(note);
    float best = 1e9f;
    for (int candidate = static_cast<int>(nearest) - 2; candidate <= static_cast<int>(nearest) + 2; ++candidate)
        if (inMinorScale(((candidate % 12) + 12) % 12, root))
            best = std::min(best, std::fabs(note - static_cast<float>(candidate)) * 100.0f);
    return best;
}

// The scale note nearest a note.
float nearestScaleNote(float note, int root)
{
    // Searches outward from the rounded note, trying the lower candidate first at each distance.
    // For example, 61.3 on root 0 tries 61, then 60, which is in the scale and within 1.5, so 60
    // is returned.
    const int nearest = static_cast<int>(std::round(note));
    for (int distance = 0; distance < 3; ++distance)
        for (int candidate : {nearest - distance, nearest + distance})
            if (inMinorScale(((candidate % 12) + 12) % 12, root) &&
                std::fabs(note - static_cast<float>(candidate)) <= static_cast<float>(distance) + 0.5f)
                return static_cast<float>(candidate);
    return static_cast<float>(nearest);
}

// A second estimator of our own, for confirming aubio's errors: YIN (cumulative-mean-normalised difference,
// threshold 0.2) on the window that aubio's frame ends with. MIDI note, or 0 where none is found.
float yinNote(const std::vector<float>& samples, std::size_t end, double rateHz)
{
    constexpr std::size_t half = windowSamples / 2;
    if (end < windowSamples || end > samples.size())
        return 0.0f;
    const float* x = samples.data() + (end - windowSamples);
    // Lags shorter than rate/1200 samples (pitches above 1200 Hz) are skipped; at 48 kHz the
    // search starts at lag 40.
    const auto minLag = static_cast<std::size_t>(rateHz / 1200.0);
    std::array<double, half> normalised{};
    double running = 0.0;
    // Squared difference of the window's first half against itself shifted by each lag from 1 to
    // 1023.
    for (std::size_t lag = 1; lag < half; ++lag) {
        double difference = 0.0;
        for (std::size_t i = 0; i < half; ++i) {
            const double delta = static_cast<double>(x[i]) - x[i + lag];
            difference += delta * delta;
        }
        running += difference;
        // Each difference is divided by the running mean of the differences so far, so values near
        // 0 mark a good period; a silent start yields 1.
        normalised[lag] = running > 0.0 ? difference * static_cast<double>(lag) / running : 1.0;
    }
    std::size_t lag = minLag;
    while (lag + 1 < half && !(normalised[lag] < 0.2))
        ++lag;
    // No lag fell under the threshold, so no pitch is reported.
    if (lag + 1 >= half)
        return 0.0f;
    // Walks on to the bottom of the dip rather than stopping at its first point under the
    // threshold.
    while (lag + 1 < half && normalised[lag + 1] < normalised[lag])
        ++lag;
    const double hz = rateHz / static_cast<double>(lag);
    // For example, lag 109 at 48 kHz is 440.4 Hz, about MIDI note 69.
    return static_cast<float>(69.0 + 12.0 * std::log2(hz / 440.0));
}

// Energy above 7 kHz (two cascaded second-order Butterworth high-passes) per run of `frame` samples, in dB.
std::vector<float> highBandLevels(const std::vector<float>& samples, double rateHz, std::size_t frame)
{
    // Prewarped bilinear coefficients for a 7 kHz cutoff with Q = 1/√2; running the pair of stages
    // gives a fourth-order slope.
    const double w = std::tan(3.141592653589793 * 7000.0 / rateHz);
    const double q = std::sqrt(0.5);
    const double norm = 1.0 / (1.0 + w / q + w * w);
    const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
    const double a1 = 2.0 * (w * w - 1.0) * norm, a2 = (1.0 - w / q + w * w) * norm;
    std::array<std::array<double, 4>, 2> state{};
    std::vector<float> levels;
    double energy = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double y = samples[i];
        for (auto& s : state) { // direct form I: x1, x2, y1, y2
            const double out = b0 * y + b1 * s[0] + b2 * s[1] - a1 * s[2] - a2 * s[3];
            s[1] = s[0];
            s[0] = y;
            s[3] = s[2];
            s[2] = out;
            y = out;
        }
        energy += y * y;
        // One level per full frame; a trailing partial frame is dropped.
        if ((i + 1) % frame == 0) {
            // The 1e-20 keeps silence at a finite floor of -200 dB instead of the log of zero.
            levels.push_back(static_cast<float>(10.0 * std::log10(energy / static_cast<double>(frame) + 1e-20)));
            energy = 0.0;
        }
    }
    return levels;
}

// The input's loudest high-band level near frame k (±near frames), counting each of the echo's first repeats of
// it at their delay and their level (send, then feedback per further repeat) as the input's own.
float inputLevelNear(const std::vector<float>& in, std::ptrdiff_t k, std::ptrdiff_t near, std::ptrdiff_t echoFrames,
                     const Echo& echo)
{
    constexpr int repeats = 3;
    const auto count = static_cast<std::ptrdiff_t>(in.size());
    float loudest = -200.0f;
    float repeatGainDb = 0.0f;
    for (int repeat = 0; repeat <= repeats; ++repeat) {
        if (repeat == 1)
            repeatGainDb = 20.0f * std::log10(echo.send);
        else if (repeat > 1)
            repeatGainDb += 20.0f * std::log10(echo.feedback);
        const std::ptrdiff_t centre = k - repeat * echoFrames;
        // Repeats stop when there is no echo or when a repeat's window would lie wholly before the
        // first frame.
        if (repeat > 0 && (echoFrames <= 0 || echo.send <= 0.0f || centre + near < 0))
            break;
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, centre - near); j <= std::min(count - 1, centre + near);
             ++j)
            loudest = std::max(loudest, in[static_cast<std::size_t>(j)] + repeatGainDb);
    }
    return loudest;
}

// Declared ahead because repeatsOnlyAt calls it before its definition.
float periodicityAt(const std::vector<float>& samples, std::size_t end, double rateHz, float note);

// Whether the output really repeats at the note read rather than at the right one, as both trackers can be fooled by a
// voice whose second harmonic outweighs its fundamental: a higher note must repeat at its own shorter period, which a
// voice on the right note does not (its odd harmonics cancel there); a lower one must repeat at its longer period and
// not at the right note's.
bool repeatsOnlyAt(const std::vector<float>& samples, std::size_t end, double rateHz, float note, float right)
{
    if (periodicityAt(samples, end, rateHz, note) < periodicAbove)
        return false;
    // For a note below the right one, the right note's period must also correlate under 0.5.
    return note > right || periodicityAt(samples, end, rateHz, right) < 0.5f;
}

// See PitchTrack: the correlation over the middle of the window that aubio's frame ending at `end` looked at.
float periodicityAt(const std::vector<float>& samples, std::size_t end, double rateHz, float note)
{
    // The lag plus one plus this length must fit inside the window, so the longest usable period
    // is 1023 samples.
    constexpr std::size_t length = 1024;
    if (note <= 0.0f || end < windowSamples || end > samples.size())
        return 0.0f;
    // Period in samples: note 69 at 48 kHz gives 109.09, rounded to 109.
    const double period = rateHz / (440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0));
    const auto lag = static_cast<std::size_t>(std::lround(period));
    if (lag < 2 || lag + 1 + length > windowSamples)
        return 0.0f;
    const float* x = samples.data() + (end - windowSamples);
    float best = 0.0f;
    // Lags one either side of the rounded period absorb its rounding.
    for (std::size_t shift = lag - 1; shift <= lag + 1; ++shift) {
        double product = 0.0, early = 0.0, late = 0.0;
        for (std::size_t i = 0; i < length; ++i) {
            product += static_cast<double>(x[i]) * x[i + shift];
            early += static_cast<double>(x[i]) * x[i];
            late += static_cast<double>(x[i + shift]) * x[i + shift];
        }
        // A near-silent stretch returns 0 outright rather than a ratio of tiny energies.
        if (early < 1e-6 * length || late < 1e-6 * length)
            return 0.0f;
        // Normalised correlation; best starts at 0, so anti-correlation reports 0.
        best = std::max(best, static_cast<float>(product / std::sqrt(early * late)));
    }
    return best;
}

} // namespace

std::vector<double> findClicks(const std::vector<float>& input, const std::vector<float>& output, double rateHz,
                               const Echo& echo)
{
    constexpr std::size_t frame = 128;
    const std::vector<float> in = highBandLevels(input, rateHz, frame);
    const std::vector<float> out = highBandLevels(output, rateHz, frame);
    // At 48 kHz, near is 3 frames (about 10 ms) and around is 9 frames (about 25 ms).
    const auto near = static_cast<std::ptrdiff_t>(0.010 * rateHz / frame);
    const auto around = static_cast<std::ptrdiff_t>(0.025 * rateHz / frame);
    const auto echoFrames = static_cast<std::ptrdiff_t>(std::lround(echo.seconds * rateHz / frame));
    const auto count = static_cast<std::ptrdiff_t>(std::min(in.size(), out.size()));
    std::vector<double> clicks; // seconds
    bool inClick = false;
    std::vector<float> window;
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        // Frames at or below -70 dB are never clicks, and the costlier checks are skipped for
        // them.
        bool click = out[static_cast<std::size_t>(k)] > -70.0f;
        if (click) {
            const float loudestInput = inputLevelNear(in, k, near, echoFrames, echo);
            window.assign(out.begin() + std::max<std::ptrdiff_t>(0, k - around),
                          out.begin() + std::min(count, k + around + 1));
            std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2),
                             window.end());
            const float median = window[window.size() / 2];
            const float level = out[static_cast<std::size_t>(k)];
            // A click must be 15 dB above anything the input or its echo put near this frame, and
            // 10 dB above the output's local median.
            click = level > loudestInput + 15.0f && level > median + 10.0f;
        }
        // Consecutive click frames count once, at the time of the first.
        if (click && !inClick)
            clicks.push_back(static_cast<double>(k) * frame / rateHz);
        inClick = click;
    }
    return clicks;
}

PitchTrack trackPitch(const std::vector<float>& samples, double rateHz)
{
    PitchTrack track;
    // The hop comes from PitchTrack's own default, so score can convert frames to time with the
    // same value.
    const auto hop = static_cast<uint_t>(track.hopSamples);
    aubio_pitch_t* pitch = new_aubio_pitch("yinfft", windowSamples, hop, static_cast<uint_t>(rateHz));
    aubio_pitch_set_unit(pitch, "midi");
    aubio_pitch_set_silence(pitch, -60.0f);
    fvec_t* in = new_fvec(hop);
    fvec_t* out = new_fvec(1);
    // A trailing partial hop is not analysed.
    for (std::size_t at = 0; at + hop <= samples.size(); at += hop) {
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(at),
                  samples.begin() + static_cast<std::ptrdiff_t>(at + hop), in->data);
        aubio_pitch_do(pitch, in, out);
        track.notes.push_back(out->data[0]);
        // Measured over the window ending at this hop's end; until 2048 samples have passed,
        // periodicityAt yields 0.
        track.periodicity.push_back(periodicityAt(samples, at + hop, rateHz, out->data[0]));
    }
    del_fvec(out);
    del_fvec(in);
    del_aubio_pitch(pitch);
    return track;
}

void Figures::add(const Figures& other)
{
    voicedFrames += other.voicedFrames;
    within5 += other.within5;
    within20 += other.within20;
    farFromRight += other.farFromRight;
    notPeriodic += other.notPeriodic;
    octaveEvents += other.octaveEvents;
    jumpEvents += other.jumpEvents;
    clicks += other.clicks;
    errors.insert(errors.end(), other.errors.begin(), other.errors.end());
    settles.insert(settles.end(), other.settles.begin(), other.settles.end());
    seconds += other.seconds;
    cpuSeconds += other.cpuSeconds;
    // Latency is the largest of the combined takes, not a sum.
    latencySamples = std::max(latencySamples, other.latencySamples);
}

Figures score(const Take& take, const std::vector<float>& output, const std::string& eventsLabel, const Echo& echo)
{
    Figures figures;
    const PitchTrack track = trackPitch(output, take.rateHz);
    const PitchTrack& reference = take.referenceTrack;
    // Only frames present in all three tracks are scored.
    const std::size_t frames = std::min({track.notes.size(), reference.notes.size(), take.inputTrack.notes.size()});
    const double frameMs = 1000.0 * track.hopSamples / take.rateHz;
    // For example, 5.33 ms frames (256-sample hop at 48 kHz) give 15 / 5.33 = 2.8, rounded up to 3
    // frames.
    const auto eventFrames = static_cast<std::size_t>(std::ceil(eventSeconds * 1000.0 / frameMs));
    std::size_t octaveRun = 0, jumpRun = 0;
    float previousRight = 0.0f;
    // Starting high makes the first voiced frame begin a note.
    std::size_t unvoicedRun = 1000;
    double settleFrom = -1.0;
    for (std::size_t k = 0; k < frames; ++k) {
        const bool voiced = reference.notes[k] > 0.0f && reference.periodicity[k] >= periodicAbove;
        bool octaveWrong = false, jumpWrong = false;
        if (voiced) {
            ++figures.voicedFrames;
            const float right = nearestScaleNote(reference.notes[k], take.root);
            // A note begins when the right note changes or after at least 30 ms unvoiced.
            if (right != previousRight || static_cast<double>(unvoicedRun) * frameMs >= 30.0) {
                // A note that changed again before its output settled counts only when it lasted the cap: the
                // reference's own flicker between notes starts no note.
                if (settleFrom >= 0.0 && (static_cast<double>(k) - settleFrom) * frameMs >= settleCapMs)
                    figures.settles.push_back(static_cast<float>(settleCapMs));
                settleFrom = static_cast<double>(k);
            }
            previousRight = right;
            unvoicedRun = 0;
            const float note = track.notes[k];
            const bool periodic = note > 0.0f && track.periodicity[k] >= periodicAbove;
            if (!periodic) {
                ++figures.notPeriodic;
            } else {
                const float fromScale = centsFromScale(note, take.root);
                figures.errors.push_back(fromScale);
                figures.within5 += fromScale <= 5.0f ? 1 : 0;
                figures.within20 += fromScale <= 20.0f ? 1 : 0;
                const float fromRight = (note - right) * 100.0f;
                // Settle time is recorded the first time the output comes within 20 cents of the
                // right note, capped at settleCapMs.
                if (settleFrom >= 0.0 && std::fabs(fromRight) <= 20.0f) {
                    figures.settles.push_back(
                        static_cast<float>(std::min(settleCapMs, (static_cast<double>(k) - settleFrom) * frameMs)));
                    settleFrom = -1.0;
                }
                if (std::fabs(fromRight) > 50.0f) {
                    // Confirmed by our own estimator before it counts.
                    const auto end = (k + 1) * static_cast<std::size_t>(track.hopSamples);
                    const float second = yinNote(output, end, take.rateHz);
                    // The miss counts only if YIN also finds a pitch more than 50 cents from the
                    // right note.
                    if (second > 0.0f && std::fabs(second - right) * 100.0f > 50.0f) {
                        ++figures.farFromRight;
                        const float fromInput = std::fabs(note - take.inputTrack.notes[k]) * 100.0f;
                        const float octaves = std::fabs(fromRight) / 1200.0f;
                        // A whole number of at least one octave, within 100 cents: 1180 cents is
                        // 0.983 octaves, 20 cents off, so it counts.
                        const bool octave =
                            std::fabs(octaves - std::round(octaves)) * 1200.0f <= 100.0f && std::round(octaves) >= 1.0f;
                        const bool leap = fromInput > 150.0f && std::fabs(fromRight) > 150.0f &&
                                          repeatsOnlyAt(output, end, take.rateHz, note, right);
                        octaveWrong = octave && leap;
                        jumpWrong = !octave && leap;
                    }
                }
            }
        } else {
            ++unvoicedRun;
        }
        // Any frame that is not wrong the same way resets the run, including unvoiced frames.
        octaveRun = octaveWrong ? octaveRun + 1 : 0;
        jumpRun = jumpWrong ? jumpRun + 1 : 0;
        // A run is reported and counted once, on the frame where it reaches eventFrames; longer
        // runs add nothing more.
        if (!eventsLabel.empty() && (octaveRun == eventFrames || jumpRun == eventFrames))
            std::fprintf(stderr, "%s: %s at %.3f s: out %.2f, right %.2f, in %.2f\n", eventsLabel.c_str(),
                         octaveRun == eventFrames ? "octave" : "jump", static_cast<double>(k) * frameMs / 1000.0,
                         static_cast<double>(track.notes[k]),
                         static_cast<double>(nearestScaleNote(reference.notes[k], take.root)),
                         static_cast<double>(take.inputTrack.notes[k]));
        figures.octaveEvents += octaveRun == eventFrames ? 1 : 0;
        figures.jumpEvents += jumpRun == eventFrames ? 1 : 0;
    }
    // A note still unsettled when the take ends counts as the cap.
    if (settleFrom >= 0.0)
        figures.settles.push_back(static_cast<float>(settleCapMs));
    // Clicks are skipped when the output is the take's own input object, as when the input itself
    // is scored.
    if (&output != &take.input) {
        const std::vector<double> clicks = findClicks(take.input, output, take.rateHz, echo);
        figures.clicks = static_cast<int>(clicks.size());
        for (const double seconds : clicks)
            if (!eventsLabel.empty())
                std::fprintf(stderr, "%s: click at %.3f s\n", eventsLabel.c_str(), seconds);
    }
    figures.seconds = static_cast<double>(take.input.size()) / take.rateHz;
    return figures;
}

namespace {

float median(std::vector<float> values)
{
    // Takes a copy so nth_element can reorder it; an even count gives the upper middle value, and
    // an empty one gives 0.
    if (values.empty())
        return 0.0f;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

double percent(long part, long whole)
{
    // An empty whole gives 0 % rather than a division by zero.
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

} // namespace

std::string tableHeader()
{
    return "| system | within ±5 c / ±20 c | median abs. error | > 50 c from the right note | octave / jump events "
           "| not periodic | settle to ±20 c | clicks | latency | cost |\n"
           "|---|---|---|---|---|---|---|---|---|---|\n";
}

std::string tableRow(const std::string& name, const Figures& f, bool isInput)
{
    char text[512];
    // The input row leaves the event, click, latency and cost columns empty.
    if (isInput) {
        std::snprintf(text, sizeof text, "| %s | %.0f %% / %.0f %% | %.1f c | %.1f %% | | %.1f %% | %.0f ms | | | |\n",
                      name.c_str(), percent(f.within5, f.voicedFrames), percent(f.within20, f.voicedFrames),
                      static_cast<double>(median(f.errors)), percent(f.farFromRight, f.voicedFrames),
                      percent(f.notPeriodic, f.voicedFrames), static_cast<double>(median(f.settles)));
        return text;
    }
    std::snprintf(text, sizeof text,
                  "| %s | %.0f / %.0f | %.1f | %.1f %% | %d / %d | %.1f %% | %.0f ms | %d | %d | %.4f |\n",
                  name.c_str(), percent(f.within5, f.voicedFrames), percent(f.within20, f.voicedFrames),
                  static_cast<double>(median(f.errors)), percent(f.farFromRight, f.voicedFrames), f.octaveEvents,
                  f.jumpEvents, percent(f.notPeriodic, f.voicedFrames), static_cast<double>(median(f.settles)),
                  f.clicks, f.latencySamples, f.seconds > 0.0 ? f.cpuSeconds / f.seconds : 0.0);
    return text;
}

} // namespace tolmar::corpus
