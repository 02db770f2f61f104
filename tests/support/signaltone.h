#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// Generated fixtures with known content, written with libsndfile.
struct ToneSpec {
    int sampleRate = 44100;
    int channels = 2;
    double seconds = 1.0;
    double frequency = 440.0;
    double amplitude = 0.5;
    // libsndfile major|subtype, for example SF_FORMAT_WAV | SF_FORMAT_PCM_16.
    int format = 0;
};

// Sample value of channel c at frame i; the default is a sine on every channel.
using SampleFunction = std::function<double(int64_t frame, int channel)>;

bool writeTone(const QString& path, const ToneSpec& spec, const SampleFunction& sample = {});
// A frame counter ramp: frame i holds ((i % 100000) - 50000) / 100000, which makes any
// dropped, repeated or shifted frame visible.
double rampSample(int64_t frame);
// Goertzel power of frequency in samples at rate, normalised so that a full-scale sine of
// that frequency gives its amplitude.
double toneAmplitude(const float* samples, int64_t count, int stride, double rate,
                     double frequency);
