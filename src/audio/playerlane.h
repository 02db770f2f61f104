#pragma once

#include "spscring.h"

#include <atomic>
#include <cstdint>
#include <vector>

// One run of decoded sound from a given frame of the file on: the ring the output renders from
// and the counts that place what it renders in the file. A player has two: the one the output
// renders from (live), and one the engine fills beside it while the other still sounds (a seek,
// a gain heard at once), which takes the live one's place in a single swap made while render()
// cannot run. Frames are counted from the lane's start.
struct PlayerLane {
    explicit PlayerLane(size_t ringFloats) : ring(ringFloats) {}

    // Where lane frames come from in the file: frame `laneIndex` is file frame `filePosition`,
    // and so on until the next marker (a loop back to the start).
    struct Marker {
        int64_t laneIndex;
        int64_t filePosition;
    };

    // The engine pushes, the output's render() pops; the engine pops only from a lane that is
    // not live.
    SpscRing ring;

    // Written by render() while live (by the engine before): frames rendered incl. silence,
    // frames taken from the ring, silence padded mid-stream, and `written` at the last frame.
    std::atomic<int64_t> written{0};
    std::atomic<int64_t> consumed{0};
    std::atomic<int64_t> underrunSilence{0};
    std::atomic<int64_t> endWritten{-1};
    // Lane index at which the sound ends although the ring holds more: repeat was switched off
    // after the decoder had wrapped into the next round. -1: none. The engine writes.
    std::atomic<int64_t> endOfRound{-1};
    // The engine writes (release) once everything has been pushed; render() reads.
    std::atomic<bool> decodeFinished{false};

    // The engine thread only.
    int64_t pushed = 0;
    std::vector<Marker> markers;
    // The gain the last decoded frame got, the step per frame towards the gain asked for, the
    // target that step leads to, and the lane index from which every frame got gainApplied.
    float gainApplied = 1.0f;
    float gainStep = 0.0f;
    float gainStepTarget = 1.0f;
    int64_t gainSettledFrom = 0;

    // The engine thread, while the lane is not live: empty, starting at file frame `frame`.
    void restart(int64_t frame, float gain)
    {
        ring.clear();
        written.store(0);
        consumed.store(0);
        underrunSilence.store(0);
        endWritten.store(-1);
        endOfRound.store(-1);
        decodeFinished.store(false);
        pushed = 0;
        markers.assign(1, {0, frame});
        gainApplied = gain;
        gainStepTarget = gain;
        gainStep = 0.0f;
        gainSettledFrom = 0;
    }
};
