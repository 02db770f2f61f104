/*
 * Owns a libsndfile handle: sf_close runs once when the pointer goes.
 */
#pragma once

#include <sndfile.h>

#include <memory>

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;
