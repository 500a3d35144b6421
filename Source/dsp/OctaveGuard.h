#pragma once

namespace tolmar {

// Keeps a run of pitch estimates on the voice's own octave. A reading at about twice, half, three times or a third of
// the pitch last accepted (within 6 %) is taken for a harmonic or a sub-harmonic of the same note, as a tracker
// reads on a strong second harmonic or an alternating period, and is read back on the accepted octave; only when the
// new octave holds for confirmReadings readings in a row is it a real leap and accepted. An octave that has itself
// held for fewer than confirmReadings readings (a note's first ones, or a leap just accepted) is no better founded
// than the reading, and gives way after youngConfirmReadings of the other octave in a row. Unvoiced readings (0) pass;
// after forgetReadings of them in a row the guard forgets the voice, so that a note after a gap starts afresh.
// Hysteresis on the octave, not a smoother: every other reading passes unchanged. Never allocates; audio thread.
class OctaveGuard {
public:
    // About 85 ms of the engine's readings: a real voice's half- or double-period stretches last up to about 70 ms.
    static constexpr int confirmReadings = 8;
    static constexpr int youngConfirmReadings = 2;
    static constexpr int forgetReadings = 5;

    // The reading in Hz (0 or less: none) as the voice's pitch in Hz (0: none).
    float accept(float hz) noexcept;
    // The pitch last accepted in Hz, 0 once forgotten: what the next reading is expected near.
    float expectedHz() const noexcept { return acceptedHz; }
    void reset() noexcept;

private:
    float acceptedHz = 0.0f;
    float leapRatio = 0.0f; // the ratio of the readings off the accepted octave so far
    int leapReadings = 0;
    int settledReadings = 0; // readings in a row on the accepted octave, held ones included
    int unvoicedReadings = 0;
};

} // namespace tolmar
