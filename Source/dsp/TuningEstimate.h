#pragma once

#include "dsp/FramePeak.h"

#include <array>

namespace tolmar {

// How far the beat is tuned from A4 = 440 Hz, in cents, from the spectral peaks of the frames heard so far.
// Each peak from 60 Hz to 2 kHz gives its offset from the nearest equal-tempered note as a unit vector on a
// 100-cent circle (so that 49 cents flat and 49 sharp are neighbours), weighted by its magnitude; every
// frame's vectors are scaled to a total weight of 1 and summed; the estimate is the direction of the sum
// (a circular mean). The loud fundamentals and low partials, which sit on the grid, outweigh the weaker
// partials that do not (the 5th, 14 cents flat of its equal-tempered note; the 7th, 31 cents flat).
// How far the frames' own offsets scatter around it (their circular standard deviation) says how much the
// estimate can be trusted. No allocation; one thread at a time.
class TuningEstimate {
public:
    void reset() noexcept;

    // Adds one frame's peaks (any order; non-finite or non-positive values are skipped).
    void addFrame(const FramePeak* peaks, int count) noexcept;

    // Offset of the beat's tuning from A4 = 440 Hz, -50..50 cents; 0 before any peak was heard.
    double cents() const noexcept;

    // Circular standard deviation in cents of the frames' own offsets (each frame's weighted mean
    // direction, counted once), 0 when they all agree; infinite before any frame with peaks.
    double spreadCents() const noexcept;

    // The circular mean of the offsets within clusterHalfWidthCents of where they gather most densely (the
    // densest 7 cents of a 1-cent histogram, weighted as cents() is): the fundamentals and low partials alone,
    // without the pull of the 5th and 7th partials that cents() still feels. 0 before any peak was heard.
    double clusterCents() const noexcept;
    static constexpr int clusterHalfWidthCents = 6;
    static constexpr int histogramBins = 100; // one per cent of offset, -50..49

    // Whole cents by which to move a grid of notes off A4 = 440 Hz: clusterCents, rounded, once the frames
    // agree (spread at most maxSpreadCents) and both it and cents() lie at least deadZoneCents from 440 Hz;
    // else 0, so that a beat tuned to 440 Hz keeps that grid exactly. On the side of the half-semitone where cents()
    // lies, so -100..100 (a beat 48 cents flat whose notes were heard 49 cents sharp, a semitone lower, gets 52).
    int gridOffsetCents() const noexcept;
    static constexpr double maxSpreadCents = 10.0;
    static constexpr double deadZoneCents = 8.0;

    // Frames that had peaks in the band.
    int frames() const noexcept { return frameCount; }

private:
    double sumCos = 0.0;
    double sumSin = 0.0;
    double directionCos = 0.0; // sum of the frames' unit directions
    double directionSin = 0.0;
    int frameCount = 0;
    // Per cent of offset, -50..49: the summed weights and their directions (each frame's weights summing to 1).
    std::array<double, histogramBins> binWeight{};
    std::array<double, histogramBins> binCos{};
    std::array<double, histogramBins> binSin{};
};

} // namespace tolmar
