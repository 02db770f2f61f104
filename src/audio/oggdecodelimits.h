#pragma once

#include <chrono>

struct OggDecodeLimits {
    // Wall-clock time a decode may take before its helper is killed: floor plus a share per
    // MiB of source. The helper's CPU limit follows the same figure.
    std::chrono::milliseconds floor = std::chrono::seconds(5);
    std::chrono::milliseconds perMebibyte = std::chrono::seconds(2);
    // The longest a decode may take to write its first frames (the fill fails then), and so
    // the longest a request waits for them.
    std::chrono::milliseconds firstFrames = std::chrono::seconds(10);
    // Keep a helper started ahead of the next decode (the player's cache does): starting one
    // costs more than decoding the first seconds of audio.
    bool spareHelper = false;
    // How long work that nobody waits for (checking a hit against its source, starting the
    // spare) waits before it runs, so that it does not compete with the first sound.
    std::chrono::milliseconds backgroundDelay = std::chrono::seconds(2);
};
